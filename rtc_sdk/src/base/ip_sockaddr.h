// Socket address of the RTC core's network code, and the conversions to and
// from literal address texts (no name is ever resolved here).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace tavro {
namespace commons {
namespace ip {

union sockaddr_t {
  sockaddr sa;
  sockaddr_in sin;
  sockaddr_in6 sin6;
};

// ':' -> IPv6 literal (all zero but the family when it does not parse);
// a dotted IPv4 literal other than "0.0.0.0" -> IPv4; anything else -> all zero.
sockaddr_t to_address(const std::string& ip, unsigned short port);
// "a.b.c.d:port", "[v6]:port", or empty for another family.
std::string to_string(const sockaddr_t& addr);
// 16 for IPv4, 28 for IPv6, 0 otherwise.
socklen_t length_of(const sockaddr_t& addr);
// The port in host order; 0 for another family.
unsigned short port_of(const sockaddr_t& addr);
// Same family and, for IPv4, address and port; for IPv6 also the flow
// information; other families always compare equal.
bool same_address(const sockaddr_t& a, const sockaddr_t& b);

}  // namespace ip
}  // namespace commons
}  // namespace tavro
