#include "rtc_sdk/src/base/ip_sockaddr.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "rtc_sdk/src/base/ip_address.h"

namespace tavro {
namespace commons {
namespace ip {

sockaddr_t to_address(const std::string& ip, unsigned short port) {
  sockaddr_t a;
  memset(&a, 0, sizeof(a));
  if (ip.find(':') != std::string::npos) {
    a.sin6.sin6_family = AF_INET6;
    a.sin6.sin6_port = htons(port);
    if (inet_pton(AF_INET6, ip.c_str(), &a.sin6.sin6_addr) != 1) memset(&a.sin6.sin6_addr, 0, sizeof(in6_addr));
  } else if (is_ipv4_literal(ip)) {
    a.sin.sin_family = AF_INET;
    a.sin.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &a.sin.sin_addr) != 1) memset(&a.sin.sin_addr, 0, sizeof(in_addr));
  }
  return a;
}

std::string to_string(const sockaddr_t& addr) {
  char text[INET6_ADDRSTRLEN] = {0};
  char out[INET6_ADDRSTRLEN + 16];
  if (addr.sa.sa_family == AF_INET) {
    inet_ntop(AF_INET, &addr.sin.sin_addr, text, sizeof(text));
    snprintf(out, sizeof(out), "%s:%u", text, static_cast<unsigned>(ntohs(addr.sin.sin_port)));
    return out;
  }
  if (addr.sa.sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &addr.sin6.sin6_addr, text, sizeof(text));
    snprintf(out, sizeof(out), "[%s]:%u", text, static_cast<unsigned>(ntohs(addr.sin6.sin6_port)));
    return out;
  }
  return std::string();
}

unsigned short port_of(const sockaddr_t& addr) {
  if (addr.sa.sa_family == AF_INET) return ntohs(addr.sin.sin_port);
  if (addr.sa.sa_family == AF_INET6) return ntohs(addr.sin6.sin6_port);
  return 0;
}

socklen_t length_of(const sockaddr_t& addr) {
  if (addr.sa.sa_family == AF_INET) return sizeof(sockaddr_in);
  if (addr.sa.sa_family == AF_INET6) return sizeof(sockaddr_in6);
  return 0;
}

bool same_address(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.sa.sa_family != b.sa.sa_family) return false;
  if (a.sa.sa_family == AF_INET)
    return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr && a.sin.sin_port == b.sin.sin_port;
  if (a.sa.sa_family == AF_INET6)
    return a.sin6.sin6_flowinfo == b.sin6.sin6_flowinfo &&
           std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, 16) == 0 && a.sin6.sin6_port == b.sin6.sin6_port;
  return true;
}

}  // namespace ip
}  // namespace commons
}  // namespace tavro
