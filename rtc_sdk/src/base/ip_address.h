// Address texts and network classification helpers of the RTC core.
#pragma once

#include <string>

struct sockaddr;

namespace tavro {
namespace commons {

namespace ip {
// Address part of an IPv4 or IPv6 socket address; empty for the all-zero
// address and for other families. `addr` must be backed by storage of its
// family's size.
std::string from_address(const sockaddr& addr);
// A dotted IPv4 literal other than "0.0.0.0" as it is; an IPv6 text without
// its zone; anything else (host names) empty.
std::string from_string(const std::string& text);
// Only digits and exactly three dots, and not "0.0.0.0".
bool is_ipv4_literal(const std::string& text);
// An address literal a server list may carry: an IPv4 literal as above, or
// any text with a ':' (IPv6). Host names do not fit.
bool is_ip_literal(const std::string& text);
// Whether a server address suits the current network: on an IPv6-only
// network only texts with a ':', otherwise only IPv4 literals.
bool fits_network(const std::string& text, bool ipv6_only);
// 2000::/3; text that does not parse is not global.
bool is_global_ipv6(const std::string& text);
}  // namespace ip

namespace network {
// False inside 10/8, 127/8, 172.16/12, 169.254/16, 192.168/16, 100.64/10 and
// for text that is no IPv4 address.
bool is_public_ipv4(const std::string& address);
// IPv4 address of "eth0", empty when it has none.
std::string local_ipv4();
// Whether a network with these addresses and type offers IPv6 only; the
// network record's ipv6_only() applies this rule.
bool ipv6_only(const std::string& ipv4, const std::string& ipv4_gateway,
               const std::string& ipv6, const std::string& ipv6_gateway,
               int network_type);
}  // namespace network

}  // namespace commons
}  // namespace tavro
