// The RTC core's picture of the local network: type, addresses, DNS servers
// and whether only IPv6 is usable, which every socket user asks before it
// opens a socket. Lives on the default worker; nothing here is locked but
// the IP type, which socket users read on their own workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace commons {
namespace network {

enum NetworkType {
  NETWORK_UNKNOWN = -1,
  NETWORK_DISCONNECTED = 0,
  NETWORK_LAN = 1,
  NETWORK_WIFI = 2,
  NETWORK_MOBILE_2G = 3,
  NETWORK_MOBILE_3G = 4,
  NETWORK_MOBILE_4G = 5,
};

struct network_info_t {
  std::string ipv4;
  std::string ipv4_gateway;
  std::string ipv6;
  std::vector<std::string> aux_list;
  std::vector<std::string> dns_servers;
  std::string ipv6_gateway;
  int32_t network_type = NETWORK_UNKNOWN;
  int32_t subtype = 0;
  int32_t level = 0;
  int32_t rssi = 0;
  int32_t asu = 0;
  std::string ssid;
  std::string bssid;
  std::string network_id;

  // The IPv6-only rule without any preference.
  bool ipv6_only() const;
};

// Only states that the network is a LAN on this platform.
bool get_network_info(network_info_t& info);
// Interface addresses of the host, loopback interfaces and addresses left out,
// in the order the system lists them. The argument is not used.
std::vector<std::string> local_addresses(NetworkType type = NETWORK_UNKNOWN);
// No platform NAT64 prefix here: always null.
const char* getIpv6Prefix();

}  // namespace network
}  // namespace commons

namespace base {

// What the monitor needs of its service context; filled by the context.
struct NetworkMonitorHost {
  // Posts a task to the default worker; false when there is none.
  std::function<bool(std::function<void()>)> post_to_default_worker;
  // Runs a task on the default worker's loop after the delay (0: next turn).
  std::function<void(std::function<void()>, unsigned long delay_ms)> defer_on_default_worker;
  // Starts a lookup of `host`; the returned handle cancels it when released.
  // Null when no DNS service is available.
  std::function<std::shared_ptr<void>(const std::string& host,
                                      std::function<void(int, const std::vector<std::string>&)>)>
      query_dns;
};

class NetworkMonitor {
 public:
  enum IpType { kIpv4 = 0, kIpv6Unclassified = 1, kIpv6Nat64 = 2, kIpv6Pure = 3 };

  explicit NetworkMonitor(NetworkMonitorHost host);
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  void updateNetworkInfo();
  void onNetworkChange(commons::network::network_info_t&& info);
  // Any thread: copies the record and posts it to the default worker.
  void onAsyncNetworkChange(commons::network::network_info_t& info);

  bool isIpv6Only() const;
  void setPreferIpv6(bool prefer);
  bool preferIpv6() const { return prefer_ipv6_; }
  void decideIpType(const std::string& address);
  bool updateIpv6Prefix(const std::string& address);
  bool do_updateIpv6Prefix(const std::string& address);
  void requestDns64Prefix();
  void onParsedDns(int error, const std::vector<std::string>& addresses);
  void updateOnActive(bool) {}

  // Host queried for the NAT64 prefix; one with IPv4 addresses only.
  void setDns64ProbeHost(const std::string& host) { dns64_probe_host_ = host; }

  const commons::network::network_info_t& networkInfo() const { return network_info_; }
  const std::string& currentNetworkId() const { return current_network_id_; }
  const std::string& nat64Prefix() const { return nat64_prefix_; }
  int ipType() const { return ip_type_; }

  // (IP layer changed, old type, new type)
  sigslot::signal3<bool, int, int> networkChangedSignal;
  // (DNS servers, IPv6 only)
  sigslot::signal2<const std::vector<std::string>&, bool> networkDnsChangedSignal;
  sigslot::signal0<> dns64ResponsedSignal;

  // A failed DNS64 answer is asked again no sooner than this.
  static constexpr unsigned long kDns64RetryMs = 1000;

  static const char* networkTypeName(int type);
  static const char* ipTypeName(int type);
  // Masking used in the change line.
  static std::string maskMiddle(const std::string& text, size_t keep_head, size_t keep_tail);
  static std::string maskSsid(const std::string& ssid);

 private:
  NetworkMonitorHost host_;
  std::shared_ptr<void> dns_query_;
  commons::network::network_info_t network_info_;
  std::string nat64_prefix_;  // 12 raw bytes or empty
  std::string current_network_id_;
  // Read by every socket user on its own worker, so a whole value each time.
  std::atomic<int> ip_type_{kIpv4};
  bool prefer_ipv6_ = false;
  std::string dns64_probe_host_;
};

}  // namespace base
}  // namespace tavro
