#include "rtc_sdk/src/net_test/network_tester.h"

#include <netinet/in.h>

#include <utility>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/tcp_client.h"
#include "rtc_sdk/src/common/dns_parser.h"
#include "rtc_sdk/src/net_test/network_test_manager.h"

namespace tavro {
namespace base {

NetTesterParameterCollection::NetTesterParameterCollection(ConfigEngine* registry)
    : apPort(registry, "nt.et.ap_port", 0),
      etPortList(registry, "nt.et.et_port_list"),
      apList(registry, "nt.et.ap_list"),
      etList(registry, "nt.et.et_list"),
      publicDomainList(registry, "nt.pt.public_domain_list") {}

NetworkTester::NetworkTester(BaseContext& context, const std::string& appId, IRtcClock* clock,
                             std::vector<uint16_t> domainProbePorts)
    : context_(context), app_id_(appId), probe_ports_(std::move(domainProbePorts)) {
  params_.reset(new NetTesterParameterCollection(&registry_));
  if (NetworkMonitor* monitor = context.networkMonitor()) {
    dns_servers_ = monitor->networkInfo().dns_servers;
    family_ = monitor->isIpv6Only() ? AF_INET6 : AF_INET;
  }
  dns_manager_.reset(new commons::dns_parser_manager());
  if (const commons::io_engine_factory* f = context.ioEngineFactory())
    dns_manager_->set_parser_creator(f->dns_parser_creator);
  if (NetworkMonitor* monitor = context.networkMonitor())
    monitor->networkDnsChangedSignal.connect(this, &NetworkTester::onNetworkDnsChanged);
  if (context.createWorker(kWorkerName, 4, [this] { startTester(); }, [this] { stopTester(); }))
    worker_ = context.acquireWorker(kWorkerName);
  if (clock) {
    clock_ = clock;
  } else {
    own_clock_.reset(new WorkerRtcClock(worker_.get()));
    clock_ = own_clock_.get();
  }
}

NetworkTester::~NetworkTester() {
  if (worker_) worker_->stop();
  disconnect_all();
  params_.reset();
  observers_.clear();
  manager_.reset();
  dns_manager_.reset();
  signals_.reset();
}

void NetworkTester::startTester() {
  signals_.reset(new NetworkTestSignals());
  manager_.reset(new net::test::NetworkTestManager(*this, probe_ports_));
}

void NetworkTester::stopTester() {
  if (worker_ && worker_->getIoEngine()) worker_->getIoEngine()->break_loop();
  manager_.reset();
  dns_manager_.reset();
  signals_.reset();
}

void NetworkTester::post(std::function<void()> task, bool withoutWorker) {
  // A queue already closed by the stop drops the task.
  if (worker_) {
    worker_->async_call(std::move(task));
    return;
  }
  if (withoutWorker) task();
}

void NetworkTester::startNetworkTest() {
  if (!worker_) return;
  post([this] {
    if (manager_) manager_->startTest();
  }, false);
}

void NetworkTester::stopNetworkTest() {
  if (!worker_) return;
  post([this] {
    if (manager_) manager_->stopTest();
  }, false);
}

void NetworkTester::setAppId(const std::string& appId) {
  post([this, appId] { app_id_ = appId; }, true);
}

void NetworkTester::setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) {
  std::shared_ptr<commons::port_allocator> copy = allocator;
  const bool threaded = worker_ != nullptr;
  post([this, copy, threaded]() mutable {
    allocator_ = copy;
    if (threaded && signals_) signals_->portAllocatorSet(allocator_);
  }, true);
}

void NetworkTester::setProxyServer(const commons::ip::sockaddr_t* address) {
  std::unique_ptr<commons::socks5_client> copy;
  if (address) {
    copy.reset(new commons::socks5_client());
    copy->relay_address = *address;
  }
  auto shared = std::make_shared<std::unique_ptr<commons::socks5_client>>(std::move(copy));
  const bool threaded = worker_ != nullptr;
  post([this, shared, threaded] {
    proxy_ = std::move(*shared);
    if (threaded && signals_) signals_->proxySet(getProxyServer());
  }, true);
}

void NetworkTester::setParameters(const char* json) {
  if (!json) return;
  std::string text(json);
  post([this, text] { registry_.onSetParameters(nullptr, text, false, true, std::string()); }, true);
}

std::list<std::weak_ptr<INetworkTestObserver>>::iterator NetworkTester::findObserver(
    std::weak_ptr<INetworkTestObserver>& o) {
  std::shared_ptr<INetworkTestObserver> wanted = o.lock();
  if (!wanted) return observers_.end();
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    std::shared_ptr<INetworkTestObserver> listed = it->lock();
    if (listed && listed == wanted) return it;
  }
  return observers_.end();
}

void NetworkTester::registerObserver(std::weak_ptr<INetworkTestObserver>& observer) {
  std::weak_ptr<INetworkTestObserver> copy = observer;
  post([this, copy]() mutable {
    if (findObserver(copy) == observers_.end() && copy.lock()) observers_.push_back(copy);
  }, true);
}

void NetworkTester::unregisterObserver(std::weak_ptr<INetworkTestObserver>& observer) {
  std::weak_ptr<INetworkTestObserver> copy = observer;
  post([this, copy]() mutable {
    auto it = findObserver(copy);
    if (it != observers_.end()) observers_.erase(it);
  }, true);
}

void NetworkTester::onNetworkDnsChanged(const std::vector<std::string>& servers, bool ipv6Only) {
  // The monitor speaks on the default worker; the tests live on this thread.
  std::vector<std::string> copy = servers;
  post([this, copy, ipv6Only] {
    dns_servers_ = copy;
    family_ = ipv6Only ? AF_INET6 : AF_INET;
    if (signals_) signals_->networkChanged();
  }, true);
}

std::unique_ptr<commons::dns_parser> NetworkTester::queryDns(const std::string& host, dns_callback&& done) {
  commons::io_engine_base* engine = worker_ ? worker_->getIoEngine() : nullptr;
  if (!dns_manager_ || !engine) {
    if (done) done(-1, std::vector<std::string>());
    return nullptr;
  }
  auto finished = std::make_shared<bool>(false);
  auto callback = std::make_shared<dns_callback>(std::move(done));
  const unsigned id = dns_manager_->create_parser(
      [finished, callback](int err, const std::vector<std::string>& addresses) {
        *finished = true;
        if (*callback) (*callback)(err, addresses);
      },
      engine, host, &dns_servers_, family_, 1, 6, 0);
  if (id == 0) {
    // A refused query answers at once, so the test moves on instead of
    // waiting for a completion that never comes.
    if (*callback) (*callback)(-1, std::vector<std::string>());
    return nullptr;
  }
  if (*finished) return nullptr;
  return std::unique_ptr<commons::dns_parser>(new commons::dns_parser(dns_manager_.get(), id));
}

std::unique_ptr<commons::timer_base> NetworkTester::createTimer(std::function<void()>&& fn, unsigned long ms) {
  if (!worker_) return nullptr;
  return clock_->createTimer(std::move(fn), ms, true);
}

std::unique_ptr<commons::udp_server_base> NetworkTester::createUdpServer(commons::udp_server_callbacks&& callbacks) {
  if (!worker_) return nullptr;
  const commons::io_engine_factory* f = worker_->getIoEngineFactory();
  commons::io_engine_base* engine = worker_->getIoEngine();
  if (!f || !engine || !f->udp_server_creator) return nullptr;
  return std::unique_ptr<commons::udp_server_base>(f->udp_server_creator(engine, std::move(callbacks)));
}

std::unique_ptr<commons::tcp_client_base> NetworkTester::createTcpClient(const commons::ip::sockaddr_t& address,
                                                                         commons::tcp_client_callbacks&& callbacks) {
  if (!worker_) return nullptr;
  const commons::io_engine_factory* f = worker_->getIoEngineFactory();
  commons::io_engine_base* engine = worker_->getIoEngine();
  if (!f || !engine || !f->tcp_client_creator) return nullptr;
  return std::unique_ptr<commons::tcp_client_base>(f->tcp_client_creator(engine, address, std::move(callbacks), true));
}

NetTesterParameters NetworkTester::parameters() const {
  NetTesterParameters p;
  p.apPort = params_->apPort.value();
  p.etPortList.assign(params_->etPortList.values().begin(), params_->etPortList.values().end());
  p.apList.assign(params_->apList.values().begin(), params_->apList.values().end());
  p.etList.assign(params_->etList.values().begin(), params_->etList.values().end());
  p.publicDomainList.assign(params_->publicDomainList.values().begin(), params_->publicDomainList.values().end());
  return p;
}

void NetworkTester::onNetworkTestReport(const NetTestReportStat& stat) {
  if (!default_worker_) default_worker_ = context_.acquireDefaultWorker();
  if (!default_worker_) return;
  std::list<std::weak_ptr<INetworkTestObserver>> observers = observers_;
  NetTestReportStat copy = stat;
  default_worker_->async_call([observers, copy] {
    for (const auto& o : observers)
      if (std::shared_ptr<INetworkTestObserver> live = o.lock()) live->onNetworkTestReport(copy);
  });
}

}  // namespace base
}  // namespace tavro
