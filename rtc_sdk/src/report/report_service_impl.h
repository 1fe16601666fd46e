// The report client of one service context: every report goes out as one
// UDP datagram through the link manager, is resent until a server
// acknowledges it, moves into the persistent report cache when its retries
// run out or it grows one hour old, and is sent again from the cache (also
// by a later run). Report servers come from the deployment's addresses, DNS
// of the report host and the report load balancer. Everything runs on one
// worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/report/report_environment.h"
#include "rtc_sdk/src/report/report_lbs_client.h"
#include "rtc_sdk/src/report/report_link_manager.h"
#include "rtc_sdk/src/report/report_service.h"

namespace tavro {
namespace commons {
class udp_server_base;
class unpacker;
class timer_base;
}  // namespace commons

namespace base {

class CacheManager;
class NetworkMonitor;
struct ReportCacheItem;

// The deployment's report servers (empty in this build: a setting).
struct ReportServiceConfig {
  ReportServiceConfig();
  std::vector<std::string> builtinServers;  // two literals
  std::string reportHost;
  ReportLbsConfig lbs;
};

// What the service context lends the report service.
struct ReportServiceHooks {
  // The persistent report cache; null keeps nothing across runs.
  CacheManager* cache = nullptr;
  // The network monitor's type (3 is 2G); empty reads as unknown.
  std::function<int()> networkType;
  // Its change signal is followed when given.
  NetworkMonitor* monitor = nullptr;
  // Whatever the environment's clock and engine live in; released last.
  std::shared_ptr<void> keepAlive;
};

class ReportServiceImpl : public ReportService, public sigslot::has_slots<> {
 public:
  static constexpr unsigned long kRetryTimerMs = 5000;
  static constexpr unsigned long kCacheTimerMs = 10000;
  static constexpr unsigned long kDnsRetryMs = 15000;
  static constexpr size_t kMaxRetryItems = 400;
  static constexpr size_t kMaxCacheItems = 10000;
  static constexpr size_t kMaxDatagram = 1500;
  static constexpr uint64_t kHashSeed = 17;

  struct ReportRetryItem {
    int retriesLeft = 0;
    int64_t firstSendMs = 0;
    ReportLevel level = REPORT_LEVEL_0;
    uint32_t extra0 = 0;
    uint32_t extra1 = 0;
    std::string payload;
    ReportType type = ReportType::REPORT_TYPE_ALL;
    uint64_t payloadHash = 0;
  };

  ReportServiceImpl(const ReportEnvironment& env, const ReportServiceHooks& hooks, const ReportServiceConfig& config);
  ~ReportServiceImpl() override;
  ReportServiceImpl(const ReportServiceImpl&) = delete;
  ReportServiceImpl& operator=(const ReportServiceImpl&) = delete;

  int sendReport(const void* data, std::size_t length, int level, int type, int retry,
                 const ExtraReportData* extra) override;
  void resetStat() override;
  void sendDeferredReportStats(std::function<void(ReportService&)> build, unsigned delayMs) override;
  bool getReportStat(ReportType type, ReportStat& out) override { return links_->getReportStat(type, out); }
  void printStats() const override;
  uint32_t sentBytes() const override { return sentBytes_.load(); }
  int32_t longestDnsTime() const override { return longestDnsMs_; }
  void setDebugReportServer(const std::string& address, int port) override;
  void setReportType(int type) override;
  void setPortAllocator(std::shared_ptr<commons::port_allocator> allocator) override;
  void setProxyServer(const commons::socks5_client* proxy) override;

  void onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType);

  // Views for tests.
  uint32_t sequence() const { return sequence_; }
  size_t retryCount() const { return retries_.size(); }
  size_t cachedSendCount() const { return cachedSends_.size(); }
  bool retryTimerRunning() const { return retryTimer_ != nullptr; }
  bool cacheTimerRunning() const { return cacheTimer_ != nullptr; }
  bool dnsTimerRunning() const { return dnsTimer_ != nullptr; }
  bool hasLbsClient() const { return lbs_ != nullptr; }
  int dnsRetries() const { return dnsRetries_; }
  ReportLinkManager& links() { return *links_; }

 private:
  int send(const std::string& datagram, ReportType type, uint64_t hash, uint32_t seq);
  void resend(uint32_t seq, const ReportRetryItem& item);
  void onPacket(const commons::ip::sockaddr_t& from, commons::unpacker& u);
  void onTimer();
  void resendReports();
  void moveToCache(const ReportRetryItem& item);
  bool shouldReport(const ReportCacheItem& item);
  void sendReportCache();
  void onCacheReportTimer();
  void flushCache();
  void onDeferredReportStatsTimer();
  void runDeferredBuilder();
  void makeDnsParseRequest();
  void onDnsParseTimer();
  void onParsedDns(int code, const std::vector<std::string>& addresses);
  void queryReportHost();
  void initializeLbs();
  void onLbsAnswer(const std::vector<commons::address_info_v2>& list);
  bool hasServerSource() const;
  bool is2G() const { return hooks_.networkType && hooks_.networkType() == 3; }
  int64_t wallMs() const { return static_cast<int64_t>(env_.clock->wallMs()); }
  int64_t steadyMs() const { return static_cast<int64_t>(env_.clock->steadyMs()); }

  ReportEnvironment env_;
  ReportServiceHooks hooks_;
  ReportServiceConfig config_;
  std::unique_ptr<commons::udp_server_base> socket_;
  std::unique_ptr<commons::timer_base> retryTimer_;
  std::unique_ptr<commons::timer_base> cacheTimer_;
  std::unique_ptr<commons::timer_base> dnsTimer_;
  std::unique_ptr<commons::timer_base> deferredTimer_;
  std::unique_ptr<ReportLoadBalancerClient> lbs_;
  std::unique_ptr<ReportLinkManager> links_;
  std::shared_ptr<void> dnsQuery_;
  std::vector<std::string> builtin_;
  uint32_t sequence_ = 0;
  uint32_t cacheChanges_ = 0;
  int64_t lastCacheWriteMs_ = 0;
  std::unordered_map<uint32_t, ReportRetryItem> retries_;
  std::map<uint32_t, int64_t> cachedSends_;
  // Read by the call statistics on the RTC worker.
  std::atomic<uint32_t> sentBytes_{0};
  uint32_t receivedBytes_ = 0;
  int dnsRetries_ = 0;
  int64_t dnsStartMs_ = 0;
  int32_t longestDnsMs_ = -1;
  int64_t lastStatsLineMs_ = 0;
  std::function<void(ReportService&)> deferred_;
  int reportType_ = 0;
  // Some deployment value names a server (fixed at construction).
  bool deployed_ = false;
  bool debugServer_ = false;
  bool loggedNoServer_ = false;
};

}  // namespace base
}  // namespace tavro
