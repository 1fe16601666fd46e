#include "rtc_sdk/src/base/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tavro {
namespace commons {

namespace ip {

std::string from_address(const sockaddr& addr) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    if (in.sin_addr.s_addr == 0) return std::string();
    if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text))) return std::string();
    return text;
  }
  if (addr.sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    static const in6_addr zero = IN6ADDR_ANY_INIT;
    if (std::memcmp(&in6.sin6_addr, &zero, sizeof(zero)) == 0) return std::string();
    if (!inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text))) return std::string();
    return text;
  }
  return std::string();
}

bool is_ipv4_literal(const std::string& text) {
  if (text.empty() || text == "0.0.0.0") return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

bool is_ip_literal(const std::string& text) {
  return is_ipv4_literal(text) || text.find(':') != std::string::npos;
}

bool fits_network(const std::string& text, bool ipv6_only) {
  return ipv6_only ? text.find(':') != std::string::npos : is_ipv4_literal(text);
}

std::string from_string(const std::string& text) {
  if (is_ipv4_literal(text)) return text;
  if (text.find(':') != std::string::npos) return text.substr(0, text.find('%'));
  return std::string();
}

bool is_global_ipv6(const std::string& text) {
  in6_addr a;
  if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
  return a.s6_addr[0] >= 0x20 && a.s6_addr[0] <= 0x3F;
}

}  // namespace ip

namespace network {

bool is_public_ipv4(const std::string& address) {
  in_addr a;
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  const uint32_t v = ntohl(a.s_addr);
  struct range {
    uint32_t net, mask;
  };
  static const range kPrivate[] = {
      {0x0A000000u, 0xFF000000u},  // 10/8
      {0x7F000000u, 0xFF000000u},  // 127/8
      {0xAC100000u, 0xFFF00000u},  // 172.16/12
      {0xA9FE0000u, 0xFFFF0000u},  // 169.254/16
      {0xC0A80000u, 0xFFFF0000u},  // 192.168/16
      {0x64400000u, 0xFFC00000u},  // 100.64/10
  };
  for (const auto& r : kPrivate)
    if ((v & r.mask) == r.net) return false;
  return true;
}

std::string local_ipv4() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string();
  struct ifreq req;
  std::memset(&req, 0, sizeof(req));
  std::strncpy(req.ifr_name, "eth0", IFNAMSIZ - 1);
  req.ifr_addr.sa_family = AF_INET;
  std::string text;
  if (::ioctl(fd, SIOCGIFADDR, &req) == 0) text = ip::from_address(req.ifr_addr);
  ::close(fd);
  return text;
}

bool ipv6_only(const std::string& ipv4, const std::string& ipv4_gateway,
               const std::string& ipv6, const std::string& ipv6_gateway,
               int network_type) {
  auto starts = [&](const char* prefix) { return ipv4.rfind(prefix, 0) == 0; };
  if (ip::is_ipv4_literal(ipv4) && !starts("127.0.0.") && !starts("169.254.")) {
    bool is_private = starts("192.168.") || starts("10.0.0.");
    if (starts("172.16.")) is_private = std::atoi(ipv4.c_str() + 7) <= 15;
    if (!is_private) return false;
    if (ip::is_ipv4_literal(ipv4_gateway)) return false;
  }
  const bool lan_or_wifi = network_type == 1 || network_type == 2;
  return ip::is_global_ipv6(ipv6) && lan_or_wifi &&
         (ipv4.empty() || !ipv6_gateway.empty());
}

}  // namespace network

}  // namespace commons
}  // namespace tavro
