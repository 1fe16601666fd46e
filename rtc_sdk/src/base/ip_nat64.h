// IPv4 servers seen from IPv6-only networks: which addresses carry an IPv4
// address, and the NAT64 form of an IPv4 address.
#pragma once

#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace commons {
namespace ip {

// True for IPv4; for IPv6 when the first 12 bytes are the IPv4-mapped
// prefix, 64:ff9b::/96 or the DNS64 prefix the network layer reports.
bool is_ipv4_compatible(const sockaddr_t& address);
// IPv6 unchanged; IPv4 as its NAT64 form (the reported DNS64 prefix, else
// 64:ff9b::/96) with the same port; anything else all zero.
sockaddr_t to_ipv6_address(const sockaddr_t& address);
// The IPv4 address in the last 4 bytes of an IPv6 one, with its port.
sockaddr_t to_ipv4_address(const sockaddr_t& address);

}  // namespace ip
}  // namespace commons
}  // namespace tavro
