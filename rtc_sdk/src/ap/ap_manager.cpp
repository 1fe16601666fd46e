#include "rtc_sdk/src/ap/ap_manager.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "rtc_sdk/src/ap/ap_address.h"
#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/common/dns_parser.h"

namespace tavro {
namespace base {

using commons::ip::sockaddr_t;

APManager::DefaultConfig::DefaultConfig()
    : hostList(ap_deployment::hostList()),
      ipv6HostList(ap_deployment::ipv6HostList()),
      fallbackIpList(ap_deployment::fallbackIpList()),
      portList(ap_deployment::portList()) {}

APManager::APManager(BaseContext& context, DefaultConfig* config) : context_(&context) {
  setConfig(config);
}

APManager::APManager(APEnvironment environment, DefaultConfig* config) : env_(std::move(environment)) {
  setConfig(config);
}

APManager::~APManager() {
  dns_timer_.reset();
  pending_dns_.clear();
  dns_parser_manager_.reset();
  setNetworkChangedSignal(nullptr);
  setDns64ResponsedSignal(nullptr);
}

void APManager::environmentFromContext() {
  if (!context_) return;
  env_.engine = worker_ ? worker_->getIoEngine() : nullptr;
  env_.factory = worker_ ? worker_->getIoEngineFactory() : nullptr;
  own_clock_.reset(new WorkerRtcClock(worker_.get()));
  env_.clock = own_clock_.get();
  env_.monitor = context_->networkMonitor();
  env_.random = [] { return static_cast<uint32_t>(rand()); };
  BaseContext* context = context_;
  env_.queryDns = [this, context](const std::string& host, APEnvironment::dns_callback callback) {
    commons::dns_parser_manager* m = dns_parser_manager_ ? dns_parser_manager_.get() : context->dnsManager();
    std::unique_ptr<commons::dns_parser> q = context->queryDns(worker_.get(), host, std::move(callback), true, m);
    return std::shared_ptr<void>(std::move(q));
  };
}

uint32_t APManager::random() { return env_.random ? env_.random() : static_cast<uint32_t>(rand()); }

template <class T>
void APManager::shuffle(std::vector<T>& v) {
  for (size_t p = 1; p < v.size(); ++p) std::swap(v[p], v[random() % (p + 1)]);
}

void APManager::setConfig(DefaultConfig* config) {
  if (config) config_ = *config;
  if (config && config_.worker) {
    worker_ = config_.worker;
    dns_parser_manager_.reset(new commons::dns_parser_manager);
    if (worker_->getIoEngineFactory())
      dns_parser_manager_->set_parser_creator(worker_->getIoEngineFactory()->dns_parser_creator);
    environmentFromContext();
  } else if (context_) {
    worker_ = context_->acquireDefaultWorker();
    environmentFromContext();
  }
  customized_ap_port_ = config_.customizedApPort;
  // A later configuration replaces the list instead of adding to it.
  customized_ap_list_.clear();
  for (const std::string& a : config_.customizedApList)
    if (commons::ip::is_address_literal(a)) customized_ap_list_.push_back(a);
  reinitialize();
}

void APManager::updateDefaultAPList(const std::list<std::string>& addresses, uint16_t port) {
  customized_ap_list_.clear();
  for (const std::string& a : addresses)
    if (commons::ip::is_address_literal(a)) customized_ap_list_.push_back(a);
  customized_ap_port_ = port;
  reinitialize();
}

std::unique_ptr<APClient> APManager::createAPClient() { return std::unique_ptr<APClient>(new APClient(*this)); }

std::unique_ptr<APClient> APManager::prepareCallClient(CallClientSettings settings) {
  std::unique_ptr<APClient> client = createAPClient();
  client->setCallbacks(makeCallCallbacks(std::move(settings)));
  return client;
}

APClientCallbacks APManager::makeCallCallbacks(CallClientSettings settings) {
  APClientCallbacks callbacks;
  auto shared = std::make_shared<CallClientSettings>(std::move(settings));
  callbacks.configuredAddresses = [shared](uint32_t flag, std::list<std::string>& addresses, uint16_t& port) {
    std::function<std::vector<std::string>()>* list = nullptr;
    std::function<uint16_t()>* list_port = nullptr;
    if (flag == kApFlagVur) {
      list = &shared->vurList;
      list_port = &shared->vurPort;
    } else if (flag == kApFlagStun) {
      list = &shared->stunList;
      list_port = &shared->stunPort;
    }
    if (!list || !*list) return false;
    const std::vector<std::string> v = (*list)();
    if (v.empty()) return false;
    addresses.assign(v.begin(), v.end());
    port = *list_port ? (*list_port)() : 0;
    return true;
  };
  if (shared->loginStrategy) callbacks.loginStrategy = [shared] { return shared->loginStrategy(); };
  return callbacks;
}

void APManager::registerClient(APClient* client) {
  if (!client || findClient(client)) return;
  clients_.push_back(client);
}

void APManager::unregisterClient(APClient* client) { clients_.remove(client); }

APClient* APManager::findClient(APClient* client) const {
  if (!client) return nullptr;
  for (APClient* c : clients_)
    if (c == client) return c;
  return nullptr;
}

void APManager::setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) {
  port_allocator_ = allocator;
  for (APClient* c : clients_) c->setPortAllocator(allocator);
}

void APManager::setProxyServer(const commons::socks5_client* proxy) {
  proxy_ = proxy;
  for (APClient* c : clients_) c->setProxyServer(proxy);
}

void APManager::updateWanIp(const std::string& ip, WAN_IP_TYPE type) {
  // An empty text is no address: counting it would report a second one.
  if (ip.empty()) return;
  std::list<std::string>& list = wan_ips_[type];
  list.remove(ip);
  if (list.size() >= 3) list.pop_back();
  list.push_front(ip);
  all_wan_ips_.clear();
  for (const auto& l : wan_ips_) all_wan_ips_.insert(l.second.begin(), l.second.end());
}

void APManager::setNetworkChangedSignal(sigslot::signal3<bool, int, int>* signal) {
  if (network_changed_signal_) network_changed_signal_->disconnect(this);
  network_changed_signal_ = signal;
  if (signal) signal->connect(this, &APManager::onNetworkChanged);
}

void APManager::setDns64ResponsedSignal(sigslot::signal0<>* signal) {
  if (dns64_signal_) dns64_signal_->disconnect(this);
  dns64_signal_ = signal;
  if (signal) signal->connect(this, [this] { onNetworkChanged(true, 0, 0); });
}

void APManager::onNetworkChanged(bool ipv6Changed, int, int) {
  if (ipv6Changed)
    for (APClient* c : clients_) c->shutDownChannels();
  reinitialize();
  for (APClient* c : clients_) c->doWork();
}

// ---- the list ------------------------------------------------------------

void APManager::clearAPList() {
  for (APClient* c : clients_) c->clearAPList();
  ap_list_.clear();
}

void APManager::reinitialize() {
  clearAPList();
  dns_timer_.reset();
  pending_dns_.clear();
  if (!customized_ap_list_.empty()) {
    loadAPFromConfig();
    return;
  }
  if (config_.fallbackIpList.empty() && config_.hostList.empty() && config_.ipv6HostList.empty()) {
    if (!logged_unconfigured_) commons::log(commons::LOG_FILTER_WARN, "[ap] no access point configured");
    logged_unconfigured_ = true;
    return;
  }
  std::list<std::string> fallback;
  for (const std::string& a : config_.fallbackIpList) {
    if (commons::ip::is_ipv4_literal(a))
      fallback.push_back(a);
    else if (a.find(':') != std::string::npos)
      fallback.push_back(a.substr(0, a.find('%')));
    else
      fallback.push_back(std::string());
  }
  updateAPList(fallback);
  makeDnsParseRequest();
}

void APManager::loadAPFromConfig() {
  if (customized_ap_port_ == 0) {
    updateAPList(customized_ap_list_);
    return;
  }
  std::list<APServer> servers;
  for (const std::string& a : customized_ap_list_) servers.push_back(APServer{a, customized_ap_port_});
  updateAPServerList(servers);
}

void APManager::updateAPList(const std::list<std::string>& addresses) {
  std::list<std::string> chosen;
  filterAPList(addresses, chosen);
  std::list<APServer> servers;
  generateAPServerList(chosen, servers);
  updateAPServerList(servers);
}

void APManager::filterAPList(const std::list<std::string>& in, std::list<std::string>& out) {
  std::vector<std::string> candidates;
  std::set<std::string> seen;
  for (const std::string& text : in) {
    const std::string t = commons::ip::address_text(commons::ip::to_address(text, 0));
    if (!commons::ip::is_address_literal(t) || seen.count(t)) continue;
    candidates.push_back(t);
    seen.insert(t);
  }
  fillInServerListCustomized(3, candidates, seen, out,
                             [](const sockaddr_t& a) { return a.sa.sa_family == AF_INET; });
  fillInServerListCustomized(3, candidates, seen, out,
                             [](const sockaddr_t& a) { return a.sa.sa_family == AF_INET6; });
  ap_list_.clear();
}

void APManager::fillInServerListCustomized(size_t count, std::vector<std::string>& candidates,
                                           std::set<std::string>& seen, std::list<std::string>& out,
                                           const std::function<bool(const sockaddr_t&)>& filter) {
  std::vector<std::string> selected;
  for (const std::string& c : candidates)
    if (filter(commons::ip::to_address(c, 0))) selected.push_back(c);
  if (selected.size() >= count) {
    shuffle(selected);
    out.insert(out.end(), selected.begin(), selected.begin() + count);
    return;
  }
  out.insert(out.end(), selected.begin(), selected.end());
  std::vector<std::string> extras;
  for (const sockaddr_t& a : ap_list_) {
    if (!filter(a)) continue;
    const std::string t = commons::ip::address_text(a);
    if (!commons::ip::is_address_literal(t) || seen.count(t)) continue;
    seen.insert(t);
    extras.push_back(t);
  }
  shuffle(extras);
  const size_t want = count - selected.size();
  for (size_t i = 0; i < extras.size() && i < want; ++i) out.push_back(extras[i]);
}

void APManager::generateAPServerList(const std::list<std::string>& addresses, std::list<APServer>& servers) const {
  const std::vector<uint16_t>& ports = config_.portList;
  const size_t P = ports.size();
  for (size_t i = 0; i < P; ++i) {
    size_t k = 0;
    for (const std::string& a : addresses) servers.push_back(APServer{a, ports[(i + k++) % P]});
  }
}

void APManager::addAPServerToFront(const std::string& address, uint16_t port) {
  ap_list_.push_front(commons::ip::to_address(address, port));
}

void APManager::updateAPServerList(const std::list<APServer>& servers) {
  clearAPList();
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
    addAPServerToFront(it->address, it->port);
    const sockaddr_t a = ap_list_.front();
    sockaddr_t twin;
    memset(&twin, 0, sizeof(twin));
    if (a.sa.sa_family == AF_INET) {
      // The reported DNS64 prefix, else 64:ff9b::/96, then the IPv4 bytes.
      ap_list_.push_front(commons::ip::to_ipv6_address(a));
    } else if (a.sa.sa_family == AF_INET6 && commons::ip::is_ipv4_compatible(a)) {
      twin.sin.sin_family = AF_INET;
      twin.sin.sin_port = a.sin6.sin6_port;
      memcpy(&twin.sin.sin_addr, a.sin6.sin6_addr.s6_addr + 12, 4);
      ap_list_.push_front(twin);
    }
  }
  for (APClient* c : clients_) c->updateAPList(ap_list_);
}

// ---- DNS -----------------------------------------------------------------

void APManager::makeDnsParseRequest() {
  if (dns_timer_) {
    ++dns_retry_count_;
  } else if (env_.clock) {
    dns_timer_ = env_.clock->createTimer([this] { onDnsParseTimer(); }, kDnsRetryMs, true);
    dns_retry_count_ = 0;
  }
  pending_dns_.clear();
  std::vector<std::string> names;
  if (!config_.hostList.empty()) names.push_back(config_.hostList[random() % config_.hostList.size()]);
  if (env_.monitor && env_.monitor->isIpv6Only() && !config_.ipv6HostList.empty())
    names.push_back(config_.ipv6HostList[random() % config_.ipv6HostList.size()]);
  if (!env_.queryDns) return;
  for (const std::string& name : names) {
    std::shared_ptr<void> q =
        env_.queryDns(name, [this](int error, const std::vector<std::string>& addresses) {
          onParsedDns(error, addresses);
        });
    if (q) pending_dns_.push_back(std::move(q));
  }
}

void APManager::onDnsParseTimer() {
  if (dns_retry_count_ < kDnsRetries) {
    makeDnsParseRequest();
    commons::log(commons::LOG_FILTER_INFO, "[ap] dns parse retry time: %u", dns_retry_count_);
  } else {
    // Destroying the timer from its own task is safe.
    dns_timer_.reset();
  }
}

void APManager::onParsedDns(int error, const std::vector<std::string>& addresses) {
  std::string text;
  if (error == 0)
    for (const std::string& a : addresses) text += a + ", ";
  commons::log(commons::LOG_FILTER_INFO, "[ap] onParsedDns with err %d, %s", error, text.c_str());
  if (error != 0) return;
  updateAPList(std::list<std::string>(addresses.begin(), addresses.end()));
  dns_timer_.reset();
}

}  // namespace base
}  // namespace tavro
