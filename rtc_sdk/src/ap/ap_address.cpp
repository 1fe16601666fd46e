#include "rtc_sdk/src/ap/ap_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "rtc_sdk/src/base/ip_address.h"

namespace tavro {
namespace commons {
namespace ip {

std::string address_text(const sockaddr_t& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.sa.sa_family == AF_INET) {
    if (address.sin.sin_addr.s_addr == 0) return std::string();
    inet_ntop(AF_INET, &address.sin.sin_addr, text, sizeof(text));
    return text;
  }
  if (address.sa.sa_family == AF_INET6) {
    static const unsigned char zero[16] = {0};
    const unsigned char* b = address.sin6.sin6_addr.s6_addr;
    if (memcmp(b, zero, 16) == 0) return std::string();
    if (is_ipv4_compatible(address)) {
      inet_ntop(AF_INET, b + 12, text, sizeof(text));
      return text;
    }
    inet_ntop(AF_INET6, b, text, sizeof(text));
    return text;
  }
  return std::string();
}

bool is_address_literal(const std::string& text) {
  return is_ipv4_literal(text) || text.find(':') != std::string::npos;
}

}  // namespace ip
}  // namespace commons
}  // namespace tavro
