#include "rtc_sdk/src/report/report_service_impl.h"

#include <cerrno>
#include <list>

#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/city_hash.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/report/report_datagram.h"

namespace tavro {
namespace base {

using commons::log;
using commons::ip::sockaddr_t;

namespace {

constexpr int64_t kMaxRetryAgeMs = 3599999;
constexpr int64_t kResendAfterMs = 4000;
constexpr int kResendsPerPass = 20;
constexpr size_t kCachedPerPass = 10;
constexpr uint64_t kMaxCacheAgeMs = 604800000ULL;
constexpr uint32_t kCachedSendWindow = 110;
constexpr int64_t kStatsLineMs = 30000;
constexpr int64_t kMinCacheWriteMs = 10000;
constexpr int kDnsRetries = 3;
constexpr uint32_t kAckOverhead = 28;

bool anyNonEmpty(const std::vector<std::string>& texts) {
  for (const std::string& t : texts)
    if (!t.empty()) return true;
  return false;
}

}  // namespace

ReportServiceConfig::ReportServiceConfig()
    : builtinServers(ap_deployment::reportServerList()), reportHost(ap_deployment::reportHost()) {}

ReportServiceImpl::ReportServiceImpl(const ReportEnvironment& env, const ReportServiceHooks& hooks,
                                     const ReportServiceConfig& config)
    : env_(env), hooks_(hooks), config_(config) {
  if (env_.factory && env_.engine && env_.factory->udp_server_creator) {
    commons::udp_server_callbacks cb;
    cb.datagram_handler = commons::default_udp_packet_handler(
        [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& u, uint16_t, uint16_t) {
          onPacket(from, u);
        });
    socket_.reset(env_.factory->udp_server_creator(env_.engine, std::move(cb)));
  }
  for (const std::string& text : config_.builtinServers) {
    const std::string a = commons::ip::from_string(text);
    if (!a.empty()) builtin_.push_back(a);
  }
  deployed_ = !builtin_.empty() || !config_.reportHost.empty() || anyNonEmpty(config_.lbs.lbsList) ||
              anyNonEmpty(config_.lbs.ipv4Hosts) || anyNonEmpty(config_.lbs.ipv6Hosts);
  if (hooks_.monitor) hooks_.monitor->networkChangedSignal.connect(this, &ReportServiceImpl::onNetworkChanged);
  links_.reset(new ReportLinkManager(env_));
  links_->updateServers(builtin_, SERVER_PRIORITY_DEFAULT);
  initializeLbs();
  makeDnsParseRequest();
}

ReportServiceImpl::~ReportServiceImpl() {
  runDeferredBuilder();
  printStats();
  // Unacknowledged reports would otherwise have gone out once only; they
  // reach the cache before the cache manager's last write.
  std::map<uint32_t, const ReportRetryItem*> ordered;
  for (const auto& r : retries_) ordered.emplace(r.first, &r.second);
  for (const auto& r : ordered) moveToCache(*r.second);
  retries_.clear();
  cachedSends_.clear();
  dnsQuery_.reset();
  links_.reset();
  lbs_.reset();
  retryTimer_.reset();
  cacheTimer_.reset();
  dnsTimer_.reset();
  deferredTimer_.reset();
  socket_.reset();
}

bool ReportServiceImpl::hasServerSource() const {
  return deployed_ || debugServer_ || !links_->servers().empty();
}

int ReportServiceImpl::sendReport(const void* data, std::size_t size, int level, int type, int retries,
                                  const ExtraReportData* extra) {
  if (!data || size == 0) return -2;
  const size_t header = kReportHeaderSize + (reportType_ == 2 ? 2 : 0);
  if (size > kMaxDatagram - header) {
    log(commons::LOG_FILTER_WARN, "[rs] report of %zu bytes refused: a datagram holds at most %zu", size,
        kMaxDatagram);
    return -2;
  }
  if (!hasServerSource()) {
    if (!loggedNoServer_) log(commons::LOG_FILTER_WARN, "[rs] no report server configured");
    loggedNoServer_ = true;
    return -4;
  }
  if (is2G()) retries = 0;
  const int64_t now = wallMs();
  const uint64_t hash = CityHash64WithSeed(static_cast<const char*>(data), size, kHashSeed);
  const uint32_t seq = ++sequence_;
  bool kept = false;
  if (retries > 0) {
    if (retries_.size() >= kMaxRetryItems) {
      log(commons::LOG_FILTER_WARN, "[rs] too many report items: %u", static_cast<unsigned>(retries_.size()));
    } else {
      ReportRetryItem& item = retries_[seq];
      item.retriesLeft = retries - 1;
      item.firstSendMs = now;
      item.level = static_cast<ReportLevel>(level);
      item.extra0 = extra ? extra->extra0 : 0;
      item.extra1 = extra ? extra->extra1 : 0;
      item.payload.assign(static_cast<const char*>(data), size);
      item.type = static_cast<ReportType>(type);
      item.payloadHash = hash;
      kept = true;
    }
  }
  ReportDatagramFields f;
  f.reportTypeSetting = reportType_;
  f.kept = kept;
  f.level = static_cast<ReportLevel>(level);
  f.sequence = seq;
  f.timeSec = static_cast<uint32_t>(now / 1000);
  f.extra = extra;
  const int result = send(buildReportDatagram(f, data, size), static_cast<ReportType>(type), hash, seq);
  if (!retries_.empty() && !retryTimer_) retryTimer_ = env_.clock->createTimer([this] { onTimer(); }, kRetryTimerMs, true);
  if (!cacheTimer_) {
    sendReportCache();
    cacheTimer_ = env_.clock->createTimer([this] { onCacheReportTimer(); }, kCacheTimerMs, true);
  }
  return result;
}

int ReportServiceImpl::send(const std::string& datagram, ReportType type, uint64_t hash, uint32_t seq) {
  if (!socket_) return -13;
  if (!socket_->binded() && !socket_->bind(env_.isIpv6Only() ? AF_INET6 : AF_INET, std::string(), 0, 1)) {
    log(commons::LOG_FILTER_ERROR, "[rs] cannot bind to socket, err=%d", errno);
    return -13;
  }
  const unsigned long bytes = links_->sendReportPacket(socket_, datagram.data(), datagram.size(), type, hash, seq);
  if (bytes == 0) return -4;
  sentBytes_ += static_cast<uint32_t>(bytes);
  return 0;
}

void ReportServiceImpl::resend(uint32_t seq, const ReportRetryItem& item) {
  ReportDatagramFields f;
  f.reportTypeSetting = reportType_;
  f.kept = true;
  f.level = item.level;
  f.sequence = seq;
  f.timeSec = static_cast<uint32_t>(wallMs() / 1000);
  ExtraReportData extra;
  extra.extra0 = item.extra0;
  extra.extra1 = item.extra1;
  f.extra = &extra;
  send(buildReportDatagram(f, item.payload.data(), item.payload.size()), item.type, item.payloadHash, seq);
}

void ReportServiceImpl::onPacket(const sockaddr_t& from, commons::unpacker& u) {
  ReportDatagramHeader h;
  if (!readReportAck(u, h) || !links_->qos().hasLink(from)) return;
  links_->onRecvReportPacket(from, h.sequence);
  retries_.erase(h.sequence);
  auto cached = cachedSends_.find(h.sequence);
  if (cached != cachedSends_.end()) {
    if (hooks_.cache) hooks_.cache->reportCache().erase(cached->second);
    cachedSends_.erase(cached);
    flushCache();
  }
  receivedBytes_ += static_cast<uint32_t>(u.length()) + kAckOverhead;
}

void ReportServiceImpl::onTimer() {
  if (steadyMs() - lastStatsLineMs_ > kStatsLineMs) {
    printStats();
    lastStatsLineMs_ = steadyMs();
  }
  resendReports();
  if (retries_.empty()) retryTimer_.reset();
}

void ReportServiceImpl::resendReports() {
  log(commons::LOG_FILTER_DEBUG, "[rs] resend report list size: %u", static_cast<unsigned>(retries_.size()));
  if (retries_.empty()) return;
  const int64_t now = wallMs();
  int resends = 0;
  for (auto it = retries_.begin(); it != retries_.end();) {
    ReportRetryItem& item = it->second;
    const int64_t age = now - item.firstSendMs;
    if (item.retriesLeft >= 1 && age <= kMaxRetryAgeMs) {
      if (age > kResendAfterMs) {
        if (++resends > kResendsPerPass) return;
        resend(it->first, item);
        --item.retriesLeft;
      }
      ++it;
    } else {
      moveToCache(item);
      it = retries_.erase(it);
    }
  }
}

void ReportServiceImpl::moveToCache(const ReportRetryItem& r) {
  if (!hooks_.cache) return;
  auto& cache = hooks_.cache->reportCache();
  if (cache.size() >= kMaxCacheItems) {
    log(commons::LOG_FILTER_WARN, "[rs] cached report too many, cached list size %u",
        static_cast<unsigned>(cache.size()));
    return;
  }
  ReportCacheItem item;
  item.payloadHash = r.payloadHash;
  item.firstSendMs = static_cast<uint64_t>(r.firstSendMs);
  item.payload = r.payload;
  item.level = static_cast<uint32_t>(r.level);
  item.extra0 = r.extra0;
  item.extra1 = r.extra1;
  item.type = static_cast<uint32_t>(r.type);
  cache[static_cast<int64_t>(r.payloadHash)] = std::move(item);
  flushCache();
}

bool ReportServiceImpl::shouldReport(const ReportCacheItem& item) {
  if (item.payload.empty()) return false;
  if (static_cast<uint64_t>(wallMs()) - item.firstSendMs > kMaxCacheAgeMs) return false;
  if (static_cast<int32_t>(item.level) > 20) return false;
  if (item.type > 2) {
    log(commons::LOG_FILTER_WARN, "[rs] Invalid cache report type: %d", static_cast<int>(item.type));
    return false;
  }
  return true;
}

void ReportServiceImpl::sendReportCache() {
  if (is2G() || !hooks_.cache) return;
  auto& cache = hooks_.cache->reportCache();
  log(commons::LOG_FILTER_DEBUG, "[rs] start to tx cached report, items count: %u",
      static_cast<unsigned>(cache.size()));
  // Below the window there is nothing old enough to drop (and no wrap).
  if (sequence_ >= kCachedSendWindow)
    cachedSends_.erase(cachedSends_.begin(), cachedSends_.lower_bound(sequence_ - kCachedSendWindow));
  size_t sent = 0;
  for (auto it = cache.begin(); it != cache.end() && sent < kCachedPerPass;) {
    if (!shouldReport(it->second)) {
      it = cache.erase(it);
      continue;
    }
    const ReportCacheItem& c = it->second;
    ReportRetryItem r;
    r.level = static_cast<ReportLevel>(c.level);
    r.firstSendMs = static_cast<int64_t>(c.firstSendMs);
    r.payload = c.payload;
    r.type = static_cast<ReportType>(c.type);
    r.payloadHash = static_cast<uint64_t>(it->first);
    r.extra0 = c.extra0;
    r.extra1 = c.extra1;
    const uint32_t seq = ++sequence_;
    resend(seq, r);
    cachedSends_[seq] = it->first;
    ++sent;
    ++it;
  }
}

void ReportServiceImpl::onCacheReportTimer() {
  sendReportCache();
  if (cachedSends_.empty()) {
    cacheTimer_.reset();
    log(commons::LOG_FILTER_DEBUG, "[rs] cache report empty!");
  }
}

void ReportServiceImpl::flushCache() {
  ++cacheChanges_;
  const bool empty = !hooks_.cache || hooks_.cache->reportCache().empty();
  if (cacheChanges_ != 20 && cacheChanges_ % 300 != 0 && !empty) return;
  const int64_t now = wallMs();
  if (now - lastCacheWriteMs_ <= kMinCacheWriteMs) return;
  log(commons::LOG_FILTER_DEBUG, "[rs] flush cache flush to file, change count: %d", static_cast<int>(cacheChanges_));
  if (hooks_.cache) hooks_.cache->flushReportCache();
  lastCacheWriteMs_ = now;
}

void ReportServiceImpl::runDeferredBuilder() {
  if (!deferred_) return;
  std::function<void(ReportService&)> build = std::move(deferred_);
  deferred_ = nullptr;
  build(*this);
}

void ReportServiceImpl::sendDeferredReportStats(std::function<void(ReportService&)> build, unsigned delayMs) {
  runDeferredBuilder();
  deferred_ = std::move(build);
  deferredTimer_ = env_.clock->createTimer([this] { onDeferredReportStatsTimer(); }, delayMs, true);
}

void ReportServiceImpl::onDeferredReportStatsTimer() {
  deferredTimer_.reset();
  runDeferredBuilder();
}

void ReportServiceImpl::resetStat() {
  runDeferredBuilder();
  links_->resetStat();
}

void ReportServiceImpl::printStats() const {
  const unsigned cached = hooks_.cache ? static_cast<unsigned>(hooks_.cache->reportCache().size()) : 0u;
  log(commons::LOG_FILTER_INFO, "[rs] **report stats: seq: %d, report list size %u, tx/rx: %d/%d, cache size: %u",
      static_cast<int>(sequence_), static_cast<unsigned>(retries_.size()), static_cast<int>(sentBytes_),
      static_cast<int>(receivedBytes_), cached);
  links_->printServers();
}

void ReportServiceImpl::makeDnsParseRequest() {
  // An unconfigured host is never asked for.
  if (config_.reportHost.empty()) return;
  if (!dnsTimer_) {
    dnsTimer_ = env_.clock->createTimer([this] { onDnsParseTimer(); }, kDnsRetryMs, true);
    dnsRetries_ = 0;
  }
  dnsStartMs_ = steadyMs();
  queryReportHost();
}

void ReportServiceImpl::queryReportHost() {
  if (!env_.queryDns) return;
  dnsQuery_.reset();
  dnsQuery_ = env_.queryDns(config_.reportHost, [this](int code, const std::vector<std::string>& addresses) {
    onParsedDns(code, addresses);
  });
}

void ReportServiceImpl::onDnsParseTimer() {
  if (dnsRetries_ < kDnsRetries) {
    queryReportHost();
    ++dnsRetries_;
    log(commons::LOG_FILTER_INFO, "[rs] dns parse retry time: %d", dnsRetries_);
    return;
  }
  dnsQuery_.reset();
  dnsTimer_.reset();
}

void ReportServiceImpl::onParsedDns(int code, const std::vector<std::string>& addresses) {
  log(commons::LOG_FILTER_INFO, "[rs] dns parse result code: %d, servers size: %u", code,
      static_cast<unsigned>(addresses.size()));
  if (code != 0 || addresses.empty()) return;
  links_->updateServers(addresses, SERVER_PRIORITY_DNS);
  dnsTimer_.reset();
  const int32_t elapsed = static_cast<int32_t>(steadyMs() - dnsStartMs_);
  if (elapsed > longestDnsMs_) longestDnsMs_ = elapsed;
}

void ReportServiceImpl::initializeLbs() {
  if (lbs_) return;
  lbs_.reset(new ReportLoadBalancerClient(env_, config_.lbs,
                                          [this](const std::vector<commons::address_info_v2>& list) {
                                            onLbsAnswer(list);
                                          }));
  if (hooks_.monitor) lbs_->attach(*hooks_.monitor);
}

void ReportServiceImpl::onLbsAnswer(const std::vector<commons::address_info_v2>& list) {
  std::list<sockaddr_t> addrs;
  for (const commons::address_info_v2& a : list) {
    const unsigned short port = a.ports.empty() ? 0 : a.ports.front();
    sockaddr_t s = commons::ip::to_address(std::string(), 0);
    if (commons::ip::is_ipv4_literal(a.ip) || a.ip.find(':') != std::string::npos)
      s = commons::ip::to_address(a.ip, port);
    addrs.push_back(s);
  }
  links_->updateServers(addrs, SERVER_PRIORITY_LBS);
  // The client hands its answer over from a timer of its own, so it may go here.
  lbs_.reset();
}

void ReportServiceImpl::onNetworkChanged(bool ipv6OnlyChanged, int, int) {
  if (ipv6OnlyChanged && socket_) socket_->close();
  links_->clearServers();
  links_->updateServers(builtin_, SERVER_PRIORITY_DEFAULT);
  initializeLbs();
  makeDnsParseRequest();
}

void ReportServiceImpl::setDebugReportServer(const std::string& address, int port) {
  links_->setDebugReportServer(address, port);
  debugServer_ = !address.empty() && port != 0;
}

void ReportServiceImpl::setReportType(int type) {
  if (static_cast<unsigned>(type) <= 2) reportType_ = type;
}

void ReportServiceImpl::setPortAllocator(std::shared_ptr<commons::port_allocator> allocator) {
  if (socket_) {
    if (socket_->binded()) socket_->close();
    socket_->set_port_allocator(allocator);
  }
  if (lbs_) lbs_->setPortAllocator(allocator);
}

void ReportServiceImpl::setProxyServer(const commons::socks5_client* proxy) {
  if (socket_) {
    if (socket_->binded()) socket_->close();
    socket_->set_proxy_server(proxy);
  }
  if (lbs_) lbs_->setProxyServer(proxy);
}

}  // namespace base
}  // namespace tavro
