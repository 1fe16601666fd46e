#include "rtc_sdk/src/base/network_monitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/ip_nat64.h"
#include "rtc_sdk/src/base/utils.h"

namespace tavro {
namespace commons {
namespace network {

bool network_info_t::ipv6_only() const {
  return network::ipv6_only(ipv4, ipv4_gateway, ipv6, ipv6_gateway, network_type);
}

bool get_network_info(network_info_t& info) {
  info.network_type = NETWORK_LAN;
  return true;
}

std::vector<std::string> local_addresses(NetworkType) {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    if (it->ifa_name && std::strncmp(it->ifa_name, "lo", 2) == 0) continue;
    const int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const std::string text = ip::from_address(*it->ifa_addr);
    if (text.empty()) continue;
    if (text.find(':') != std::string::npos) {
      if (text == "::1" || text == "0:0:0:0:0:0:0:1") continue;
    } else {
      if (text == "0.0.0.0" || text.rfind("127.0.0.", 0) == 0) continue;
    }
    out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

const char* getIpv6Prefix() { return nullptr; }

}  // namespace network
}  // namespace commons

namespace base {

using commons::network::network_info_t;

namespace {

bool parse_ipv6(const std::string& text, unsigned char out[16]) {
  std::string t = text;
  const size_t zone = t.find('%');
  if (zone != std::string::npos) t.resize(zone);
  return inet_pton(AF_INET6, t.c_str(), out) == 1;
}

bool is_nat64_address(const unsigned char a[16], const char* platform_prefix) {
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const unsigned char kWellKnown[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a, kMapped, 12) == 0 || std::memcmp(a, kWellKnown, 12) == 0) return true;
  if (platform_prefix) {
    unsigned char p[16];
    if (parse_ipv6(platform_prefix, p) && std::memcmp(a, p, 12) == 0) return true;
  }
  return false;
}

}  // namespace

NetworkMonitor::NetworkMonitor(NetworkMonitorHost host)
    : host_(std::move(host)), current_network_id_(commons::uuid()) {}

NetworkMonitor::~NetworkMonitor() {
  dns_query_.reset();
  networkChangedSignal.disconnect_all();
  networkDnsChangedSignal.disconnect_all();
  dns64ResponsedSignal.disconnect_all();
}

const char* NetworkMonitor::networkTypeName(int type) {
  switch (type) {
    case 0: return "DISCONNECTED";
    case 1: return "LAN";
    case 2: return "WIFI";
    case 3: return "2G";
    case 4: return "3G";
    case 5: return "4G";
    default: return "NETWORK_UNKOWN";
  }
}

const char* NetworkMonitor::ipTypeName(int type) {
  switch (type) {
    case kIpv4: return "Ipv4";
    case kIpv6Nat64: return "Ipv6-Nat64";
    case kIpv6Pure: return "Ipv6-Pure";
    default: return "IpType Unknown";
  }
}

std::string NetworkMonitor::maskMiddle(const std::string& text, size_t keep_head, size_t keep_tail) {
  std::string out = text;
  // Positions p with keep_head < p < length - keep_tail are hidden.
  for (size_t p = keep_head + 1; p + keep_tail < out.size(); ++p) out[p] = '*';
  return out;
}

std::string NetworkMonitor::maskSsid(const std::string& ssid) {
  if (ssid.size() < 3) return "****";
  return std::string(1, ssid.front()) + "****" + ssid.back();
}

void NetworkMonitor::updateNetworkInfo() {
  network_info_t info;
  commons::network::get_network_info(info);
  if (info.ipv4.empty()) {
    const std::vector<std::string> addresses = commons::network::local_addresses();
    if (!addresses.empty() && commons::ip::is_ipv4_literal(addresses.front())) info.ipv4 = addresses.front();
  }
  onNetworkChange(std::move(info));
}

bool NetworkMonitor::isIpv6Only() const {
  if (prefer_ipv6_) return commons::ip::is_global_ipv6(network_info_.ipv6);
  return network_info_.ipv6_only();
}

void NetworkMonitor::onNetworkChange(network_info_t&& info) {
  nat64_prefix_.clear();
  const int old_type = network_info_.network_type;
  const bool old_only = isIpv6Only();
  network_info_ = std::move(info);
  network_info_.network_id = current_network_id_;
  const bool new_only = isIpv6Only();
  const bool changed = old_only != new_only;
  if (old_type == network_info_.network_type && !changed) return;

  current_network_id_ = commons::uuid();
  network_info_.network_id = current_network_id_;
  const network_info_t& n = network_info_;
  commons::log(commons::LOG_FILTER_INFO,
               "network: '%s' -> '%s' ipv4/v6 '%s'/'%s' gw '%s'/'%s' subtype %d level %d ssid '%s' bssid '%s' "
               "rssi %d asu %d",
               networkTypeName(old_type), networkTypeName(n.network_type), maskMiddle(n.ipv4, 45, 46).c_str(),
               maskMiddle(n.ipv6, 57, 58).c_str(), maskMiddle(n.ipv4_gateway, 45, 46).c_str(),
               maskMiddle(n.ipv6_gateway, 57, 58).c_str(), n.subtype, n.level, maskSsid(n.ssid).c_str(),
               maskMiddle(n.bssid, 57, 58).c_str(), n.rssi, n.asu);
  ip_type_ = new_only ? kIpv6Unclassified : kIpv4;
  networkChangedSignal.emit(changed, old_type, n.network_type);
  // Subscribers may replace the record while handling the first signal.
  const std::vector<std::string> dns = network_info_.dns_servers;
  networkDnsChangedSignal.emit(dns, network_info_.ipv6_only());
}

void NetworkMonitor::onAsyncNetworkChange(network_info_t& info) {
  if (!host_.post_to_default_worker) return;
  network_info_t copy = info;
  host_.post_to_default_worker([this, copy]() mutable { onNetworkChange(std::move(copy)); });
}

void NetworkMonitor::setPreferIpv6(bool prefer) {
  commons::log(commons::LOG_FILTER_INFO, "network: setPreferIpv6 %s", prefer ? "true" : "false");
  prefer_ipv6_ = prefer;
  ip_type_ = isIpv6Only() ? kIpv6Unclassified : kIpv4;
}

void NetworkMonitor::decideIpType(const std::string& address) {
  if (ip_type_ != kIpv6Unclassified) {
    commons::log(commons::LOG_FILTER_INFO, "network: no need to decideIpType: currently is %s", ipTypeName(ip_type_));
    return;
  }
  int result = kIpv6Pure;
  in_addr v4;
  unsigned char v6[16];
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    result = kIpv6Nat64;
  } else if (parse_ipv6(address, v6)) {
    result = is_nat64_address(v6, commons::network::getIpv6Prefix()) ? kIpv6Nat64 : kIpv6Pure;
  }
  ip_type_ = result;
  commons::log(commons::LOG_FILTER_INFO, "network: decideIpType %s", ipTypeName(result));
}

bool NetworkMonitor::updateIpv6Prefix(const std::string& address) {
  if (!nat64_prefix_.empty()) return false;
  return do_updateIpv6Prefix(address);
}

bool NetworkMonitor::do_updateIpv6Prefix(const std::string& address) {
  if (address.find(':') == std::string::npos) return false;
  commons::log(commons::LOG_FILTER_INFO, "ipv6 from dns %s", address.c_str());
  unsigned char a[16] = {0};
  if (!parse_ipv6(address, a)) std::memset(a, 0, sizeof(a));
  nat64_prefix_.assign(reinterpret_cast<const char*>(a), 12);
  return true;
}

void NetworkMonitor::requestDns64Prefix() {
  if (!host_.query_dns || dns64_probe_host_.empty()) return;
  // Releasing the previous handle cancels its query if it is still pending.
  dns_query_.reset();
  dns_query_ = host_.query_dns(dns64_probe_host_, [this](int error, const std::vector<std::string>& addresses) {
    onParsedDns(error, addresses);
  });
}

void NetworkMonitor::onParsedDns(int error, const std::vector<std::string>& addresses) {
  if (!isIpv6Only()) {
    // Released outside the query's own completion call stack.
    if (host_.defer_on_default_worker) {
      std::shared_ptr<void> done = std::move(dns_query_);
      host_.defer_on_default_worker([done]() {}, 0);
    } else {
      dns_query_.reset();
    }
    return;
  }
  if (error == 0) {
    for (const auto& a : addresses) {
      if (do_updateIpv6Prefix(a)) {
        dns64ResponsedSignal.emit();
        return;
      }
    }
  }
  if (!nat64_prefix_.empty()) return;
  // Spaced out: a resolver that fails at once must not spin the worker.
  if (host_.defer_on_default_worker)
    host_.defer_on_default_worker([this]() { requestDns64Prefix(); }, kDns64RetryMs);
}

}  // namespace base
namespace commons {
namespace ip {

bool is_ipv4_compatible(const sockaddr_t& address) {
  if (address.sa.sa_family == AF_INET) return true;
  if (address.sa.sa_family != AF_INET6) return false;
  return base::is_nat64_address(reinterpret_cast<const unsigned char*>(&address.sin6.sin6_addr),
                                network::getIpv6Prefix());
}

sockaddr_t to_ipv6_address(const sockaddr_t& address) {
  if (address.sa.sa_family == AF_INET6) return address;
  sockaddr_t out;
  std::memset(&out, 0, sizeof(out));
  if (address.sa.sa_family != AF_INET) return out;
  unsigned char bytes[16] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const char* prefix = network::getIpv6Prefix();
  unsigned char reported[16];
  if (prefix && base::parse_ipv6(prefix, reported)) std::memcpy(bytes, reported, 12);
  std::memcpy(bytes + 12, &address.sin.sin_addr, 4);
  out.sin6.sin6_family = AF_INET6;
  out.sin6.sin6_port = address.sin.sin_port;
  std::memcpy(&out.sin6.sin6_addr, bytes, 16);
  return out;
}

sockaddr_t to_ipv4_address(const sockaddr_t& address) {
  sockaddr_t v4;
  std::memset(&v4, 0, sizeof(v4));
  v4.sin.sin_family = AF_INET;
  v4.sin.sin_port = address.sin6.sin6_port;
  std::memcpy(&v4.sin.sin_addr, reinterpret_cast<const char*>(&address.sin6.sin6_addr) + 12, 4);
  return v4;
}

}  // namespace ip
}  // namespace commons

}  // namespace tavro
