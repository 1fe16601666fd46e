// Asks the access points (UDP port 9700) for report server addresses and
// hands the answer to its owner. Its access points come from the selector,
// fed by a DNS lookup of the deployment's access-point host names. One
// request per IP type is outstanding at a time; a 5000 ms tick gives up on
// requests older than 2000 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/common/address_info.h"
#include "rtc_sdk/src/report/report_environment.h"
#include "rtc_sdk/src/report/report_lbs_protocol.h"
#include "rtc_sdk/src/report/report_server_selector.h"

namespace tavro {
namespace commons {
class udp_server_base;
class unpacker;
class timer_base;
class port_allocator;
struct socks5_client;
}  // namespace commons

namespace base {

class NetworkMonitor;

// The deployment's values (ap_deployment.h in the product).
struct ReportLbsConfig {
  ReportLbsConfig();
  std::vector<std::string> lbsList;       // 6 IPv4 + 2 IPv6 literals
  std::vector<std::string> ipv4Hosts;     // 5 names
  std::vector<std::string> ipv6Hosts;     // 2 names
};

class ReportLoadBalancerClient : public sigslot::has_slots<> {
 public:
  typedef std::function<void(const std::vector<commons::address_info_v2>&)> callback_type;
  static constexpr unsigned long kTimerMs = 5000;
  static constexpr int kAnswerTimeoutMs = 2000;

  ReportLoadBalancerClient(ReportEnvironment& env, const ReportLbsConfig& config, callback_type&& callback);
  ~ReportLoadBalancerClient() override;
  ReportLoadBalancerClient(const ReportLoadBalancerClient&) = delete;
  ReportLoadBalancerClient& operator=(const ReportLoadBalancerClient&) = delete;

  // Follows the monitor's network-change and DNS64 signals.
  void attach(NetworkMonitor& monitor);
  void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator);
  void setProxyServer(const commons::socks5_client* proxy);
  void reconnect();
  void onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType);
  void onDns64Responsed() { onNetworkChanged(true, 0, 0); }

  // Views for tests.
  const ReportServerSelector& selector() const { return m_selector; }
  bool hasTimer() const { return m_timer != nullptr; }
  size_t pendingLookups() const { return m_dnsParsers.size(); }

 private:
  typedef std::function<void(commons::unpacker&, const commons::ip::sockaddr_t*, bool)> handler_type;

  void initializeServerList();
  void onParsedDns(int code, const std::vector<std::string>& addresses);
  int refreshServerList();
  int createServerWithType(int type, unsigned long count);
  int sendRequest(int type);
  int selectServer(commons::ip::sockaddr_t& out, int type);
  void onTimer();
  void onPacket(commons::udp_server_base* socket, const commons::ip::sockaddr_t& from, commons::unpacker& u,
                uint16_t service, uint16_t uri);
  void onFindReportServerRes(protocol::PGetReportAPAddrsRes& res, const commons::ip::sockaddr_t* from, bool udp);
  bool configured() const;

  ReportEnvironment& env_;
  ReportLbsConfig config_;
  callback_type m_callback;
  ReportServerSelector m_selector;
  std::unordered_map<uint16_t, handler_type> m_handlers;
  std::unique_ptr<commons::udp_server_base> m_socket;
  std::unique_ptr<commons::timer_base> m_timer;
  std::list<std::shared_ptr<void>> m_dnsParsers;
  // The result waits for a zero-delay timer, so the owner may destroy the
  // client from the callback without tearing down a socket mid-receive.
  std::unique_ptr<commons::timer_base> m_deliverTimer;
  std::vector<commons::address_info_v2> m_result;
  bool m_loggedUnconfigured = false;
  commons::drop_log cutReplies_;  // a line a second
  commons::drop_log unknownUris_;
};

}  // namespace base
}  // namespace tavro
