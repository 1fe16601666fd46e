// Address rules of the access-point code: address to text and the literal
// checks the manager and the answers share (IPv4 compatibility and NAT64
// forms are the network layer's, ip_nat64.h; the literal and WAN-address
// rules are the foundation's, ip_address.h).
#pragma once

#include <string>

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/ip_nat64.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace commons {
namespace ip {

// IPv4 dotted text, IPv6 colon text, the dotted last four bytes of an
// IPv4-compatible IPv6 address, empty for an all-zero address or family 0.
std::string address_text(const sockaddr_t& address);
// A dotted IPv4 literal, or any text holding ':'.
bool is_address_literal(const std::string& text);

}  // namespace ip
}  // namespace commons
}  // namespace tavro
