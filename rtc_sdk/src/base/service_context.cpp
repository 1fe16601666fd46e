#include "rtc_sdk/src/base/service_context.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "rtc_sdk/src/base/city_hash.h"
#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/utils.h"

namespace tavro {
namespace base {

std::string udidFromHash(const std::pair<uint64_t, uint64_t>& hash) {
  char buf[40];
  std::snprintf(buf, sizeof(buf), "l0%llx%llx", static_cast<unsigned long long>(hash.first),
                static_cast<unsigned long long>(hash.second));
  return buf;
}

// ---- context --------------------------------------------------------------

BaseContext::BaseContext(const BaseContextConfig& config, std::unique_ptr<ServiceComponents> components,
                         ITavroServiceEx* service)
    : device_id_(config.device_id.empty() ? commons::device_id() : config.device_id),
      device_info_(config.device_info.empty() ? commons::device_info() : config.device_info),
      system_info_(config.system_info.empty() ? commons::system_info() : config.system_info),
      data_dir_(config.data_dir),
      config_dir_(config.config_dir),
      plugin_dir_(config.plugin_dir),
      cache_manager_(config.data_dir),
      components_(std::move(components)),
      service_(service) {
  workers_.reserve(10);
  workers_.max_load_factor(1.0f);

  NetworkMonitorHost host;
  host.post_to_default_worker = [this](std::function<void()> task) {
    std::shared_ptr<BaseServiceWorker> worker;
    {
      std::lock_guard<std::mutex> guard(default_worker_lock_);
      worker = default_worker_;
    }
    return worker && worker->async_call(std::move(task)) == 0;
  };
  host.defer_on_default_worker = [this](std::function<void()> task, unsigned long delay_ms) {
    // Only called on the default worker, so the pointer cannot change under us.
    if (default_worker_) default_worker_->createDeferredTask(std::move(task), delay_ms);
  };
  host.query_dns = [this](const std::string& name,
                          std::function<void(int, const std::vector<std::string>&)> done) -> std::shared_ptr<void> {
    return std::shared_ptr<commons::dns_parser>(queryDns(nullptr, name, std::move(done), false, nullptr));
  };
  network_monitor_.reset(new NetworkMonitor(std::move(host)));
  network_monitor_->setDns64ProbeHost(config.dns64_probe_host);
  network_monitor_->networkDnsChangedSignal.connect(this, &BaseContext::onNetworkDnsChanged);

  CacheManager::DnsHost dns;
  dns.network_uuid = [this] { return network_monitor_ ? network_monitor_->currentNetworkId() : std::string(); };
  dns.network_type = [this] { return network_monitor_ ? network_monitor_->networkInfo().network_type : -1; };
  dns.bssid = [this] { return network_monitor_ ? network_monitor_->networkInfo().bssid : std::string(); };
  dns.query = [this](BaseServiceWorker* worker, commons::dns_parser_manager* manager, const std::string& name,
                     DnsAddressCache::callback_type&& done) {
    return queryDns(worker, name, std::move(done), false, manager);
  };
  cache_manager_.setDnsHost(std::move(dns));
  cache_manager_.initialize();
  createNetworkEngineFactory(commons::io_engine_factory::kEventEngine);
  setState(kConstructed);
  setUdid(config);
}

BaseContext::~BaseContext() {
  std::shared_ptr<BaseServiceWorker> default_worker;
  {
    std::lock_guard<std::mutex> guard(default_worker_lock_);
    default_worker = default_worker_;
  }
  // The default worker's start makes workers of its own: it ends before they
  // are listed, not while.
  if (default_worker) default_worker->await_async_call([] { return commons::cjson::JsonWrapper(); }, nullptr, -1);
  for (auto& w : workers_)
    if (w.second) w.second->stop();
  if (default_worker) default_worker->stop();
  components_.reset();
  network_monitor_.reset();
  dns_manager_.reset();
  workers_.clear();
  default_worker.reset();
  {
    std::lock_guard<std::mutex> guard(default_worker_lock_);
    default_worker_.reset();
  }
  factory_.reset();
  retired_factories_.clear();
  // The cache writes its file once more when it goes, after the monitor.
  cache_manager_.setDnsHost(CacheManager::DnsHost());
}

void BaseContext::setState(State s) {
  state_.store(s);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void BaseContext::createNetworkEngineFactory(commons::io_engine_factory::EngineType type) {
  const bool event = type == commons::io_engine_factory::kEventEngine;
  commons::log(commons::LOG_FILTER_INFO, "use %s engine", event ? "event" : "uv");
  // Workers keep a pointer to the factory they were made from, so a replaced
  // factory stays alive until the context goes.
  if (factory_) retired_factories_.push_back(std::move(factory_));
  factory_.reset(new commons::io_engine_factory(
      commons::create_io_engine_factory(type, [this] { return httpDnsServers(); })));
}

void BaseContext::onNetworkDnsChanged(const std::vector<std::string>& servers, bool) {
  std::lock_guard<std::mutex> guard(dns_servers_lock_);
  dns_servers_ = servers;
}

std::vector<std::string> BaseContext::httpDnsServers() const {
  std::lock_guard<std::mutex> guard(dns_servers_lock_);
  return dns_servers_;
}

void BaseContext::setUdid(const BaseContextConfig&) {
  std::string* udid = cache_manager_.document().getString("udid");
  if (!udid || !udid->empty()) return;
  std::string source = commons::mac_address();
  if (source.empty()) source = commons::uuid();
  *udid = udidFromHash(cityHash128(source));
  cache_manager_.flush();
}

std::shared_ptr<BaseServiceWorker> BaseContext::acquireDefaultWorker() {
  std::lock_guard<std::mutex> guard(default_worker_lock_);
  if (default_worker_) return default_worker_;
  auto worker = std::make_shared<BaseServiceWorker>(
      factory_.get(), kDefaultWorkerName, 4, [this] { startService(); }, [this] { stopService(); });
  if (!worker->getIoEngine() || !worker->getIoEngineFactory()) return nullptr;
  // A worker without queue has no thread either; it is not kept.
  if (worker->async_call([] {}) != 0) return nullptr;
  default_worker_ = worker;
  return default_worker_;
}

bool BaseContext::createWorker(const std::string& name, int priorities, BaseServiceWorker::task_type&& start_task,
                               BaseServiceWorker::task_type&& cleanup_task) {
  if (workers_.count(name)) return false;
  workers_.emplace(name, std::make_shared<BaseServiceWorker>(factory_.get(), name, priorities, std::move(start_task),
                                                             std::move(cleanup_task)));
  return true;
}

std::shared_ptr<BaseServiceWorker> BaseContext::acquireWorker(const std::string& name) {
  auto it = workers_.find(name);
  return it == workers_.end() ? nullptr : it->second;
}

void BaseContext::startService() {
  // The worker reads the media sockets: at the ordinary policy the media
  // engine's real-time threads, or a busy machine, left it unscheduled for
  // up to a second and its socket overflowed. Level with the engine's
  // decode threads, below its clocks.
  commons::set_thread_priority(commons::kHighestPriority);
  dns_manager_.reset(new commons::dns_parser_manager());
  if (factory_) dns_manager_->set_parser_creator(factory_->dns_parser_creator);
  if (network_monitor_) network_monitor_->updateNetworkInfo();
  if (components_) {
    components_->start(*this);
    components_->setAppId(appId());
  }
  setState(kStarted);
}

void BaseContext::stopService() {
  if (components_) components_->stopBeforeLoopBreak(*this);
  std::shared_ptr<BaseServiceWorker> worker = default_worker_;
  if (worker && worker->getIoEngine()) worker->getIoEngine()->break_loop();
  if (components_) components_->stopAfterLoopBreak(*this);
  // Detached first, so code running during a destruction finds it absent.
  std::unique_ptr<NetworkMonitor> monitor = std::move(network_monitor_);
  monitor.reset();
  std::unique_ptr<commons::dns_parser_manager> dns = std::move(dns_manager_);
  dns.reset();
  setState(kStopped);
}

void BaseContext::setAppId(const std::string& app_id) {
  {
    std::lock_guard<std::mutex> guard(app_id_lock_);
    app_id_ = app_id;
  }
  if (components_) components_->setAppId(app_id);
}

std::string BaseContext::appId() const {
  std::lock_guard<std::mutex> guard(app_id_lock_);
  return app_id_;
}

ReportService* BaseContext::getReportService() { return components_ ? components_->reportService(*this) : nullptr; }

ApiTracer* BaseContext::getApiTracer() { return components_ ? components_->apiTracer(*this) : nullptr; }

void BaseContext::initializeAPManager() {
  if (ap_manager_initialized_ || !components_) return;
  ap_manager_initialized_ = components_->createAPManager(*this, network_monitor_.get());
}

APClient* BaseContext::createAPClient() {
  return ap_manager_initialized_ && components_ ? components_->createAPClient() : nullptr;
}

std::unique_ptr<commons::dns_parser> BaseContext::queryDns(BaseServiceWorker* worker, const std::string& host,
                                                           commons::dns_parser_manager::callback_type&& callback,
                                                           bool use_cache, commons::dns_parser_manager* manager) {
  if (!manager) manager = dns_manager_.get();
  if (use_cache)
    return cache_manager_.getDnsAddress(worker, manager, host, std::move(callback),
                                        [manager](const std::string& h, const std::vector<std::string>& addresses) {
                                          if (manager) manager->notifyParseDnsByCache(h, addresses);
                                        });
  if (!manager) return nullptr;
  commons::io_engine_base* engine = nullptr;
  if (worker) {
    engine = worker->getIoEngine();
  } else {
    std::lock_guard<std::mutex> guard(default_worker_lock_);
    if (default_worker_) engine = default_worker_->getIoEngine();
  }
  if (!engine) return nullptr;
  auto answered = std::make_shared<bool>(false);
  const bool ipv6_only = network_monitor_ && network_monitor_->isIpv6Only();
  static const std::vector<std::string> kNoServers;
  const std::vector<std::string>& servers = network_monitor_ ? network_monitor_->networkInfo().dns_servers : kNoServers;
  const unsigned id = manager->create_parser(
      [answered, cb = std::move(callback)](int err, const std::vector<std::string>& addresses) {
        *answered = true;
        if (cb) cb(err, addresses);
      },
      engine, host, &servers, ipv6_only ? AF_INET6 : AF_INET, SOCK_STREAM, 6, 0);
  if (id == 0 || *answered) return nullptr;
  return std::unique_ptr<commons::dns_parser>(new commons::dns_parser(manager, id));
}

void BaseContext::registerDnsParserObserver(std::shared_ptr<commons::IDnsParserObserver>& observer) {
  if (dns_manager_) dns_manager_->registerObserver(observer);
}

void BaseContext::unregisterDnsParserObserver(std::shared_ptr<commons::IDnsParserObserver>& observer) {
  if (dns_manager_) dns_manager_->unregisterObserver(observer);
}

}  // namespace base
}  // namespace tavro
