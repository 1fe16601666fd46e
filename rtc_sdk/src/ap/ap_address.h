// Address rules of the access-point code: address to text and the literal
// checks the manager and the answers share (IPv4 compatibility and NAT64
// forms are the network layer's, ip_nat64.h).
#pragma once

#include <string>

#include "rtc_sdk/src/base/ip_nat64.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace commons {
namespace ip {

// IPv4 dotted text, IPv6 colon text, the dotted last four bytes of an
// IPv4-compatible IPv6 address, empty for an all-zero address or family 0.
std::string address_text(const sockaddr_t& address);
// Digits and exactly three dots, not "0.0.0.0".
bool is_dotted_ipv4(const std::string& text);
// A dotted IPv4 literal, or any text holding ':'.
bool is_address_literal(const std::string& text);
// The WAN-address rule: a dotted IPv4 literal as it is, a text with ':' up
// to its first '%', anything else empty.
std::string wan_ip_text(const std::string& text);

}  // namespace ip
}  // namespace commons
}  // namespace tavro
