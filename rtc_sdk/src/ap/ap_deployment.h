// Deployment values of the network's access points and channel-allocation
// servers, shared with the loopback stand-ins. Host names and literal addresses are
// settings: empty here, so nothing unconfigured is ever contacted.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace tavro {
namespace base {
namespace ap_deployment {

// Access-point host names of the network's domain (none built in).
inline std::vector<std::string> hostList() { return {}; }
// IPv6 access-point host names, asked on IPv6-only networks (none built in).
inline std::vector<std::string> ipv6HostList() { return {}; }
// Literal fall-back access points (none built in).
inline std::list<std::string> fallbackIpList() { return {}; }
// The fixed access-point ports, in rotation order.
inline std::vector<uint16_t> portList() { return {8000, 1080, 25000}; }

// Channel-allocation (ZEZI) servers: the five numbered host names, the
// fall-back host name, two IPv6 access-point host names and the eight
// built-in addresses (none built in).
inline std::vector<std::string> zeziHostList() { return {}; }
inline std::string zeziFallbackHost() { return {}; }
inline std::vector<std::string> zeziIpv6HostList() { return {}; }
inline std::vector<std::string> zeziBuiltinAddresses() { return {}; }

// Reporting: the two report server addresses, the report host, the six
// IPv4 and two IPv6 report load-balancer addresses, the five IPv4 and two
// IPv6 access-point host names the load-balancer client resolves, and the
// log upload host (none built in).
inline std::vector<std::string> reportServerList() { return {"", ""}; }
inline std::string reportHost() { return std::string(); }
inline std::vector<std::string> reportLbsList() { return {"", "", "", "", "", "", "", ""}; }
inline std::vector<std::string> reportApHostList() { return {"", "", "", "", ""}; }
inline std::vector<std::string> reportApIpv6HostList() { return {"", ""}; }
inline std::string logUploadHost() { return std::string(); }

// Network tests: the five access-point host names asked for echo-test
// servers (numbered 1 to 5), the four literal fall-back access points and
// the two public web sites probed (none built in); the fixed ports stay.
inline std::vector<std::string> networkTestApHostList() { return {}; }
inline std::vector<std::string> networkTestApAddresses() { return {}; }
inline std::vector<std::string> networkTestPublicDomains() { return {}; }
inline std::vector<uint16_t> networkTestApPorts() { return {8000, 1080, 25000}; }
constexpr uint16_t kNetworkTestEchoPort = 5888;
constexpr uint16_t kNetworkTestDomainPort = 80;

// Mask XORed over every byte of a compressed configuration in the cache.
constexpr unsigned char kConfigCacheMask = 0xA5;

// Key of the configuration de-scrambler; the access points use the same.
constexpr const char kDescramblerKey[] = "tv7Ap#q";
static_assert(sizeof(kDescramblerKey) == 8, "the key has 7 characters");

}  // namespace ap_deployment
}  // namespace base
}  // namespace tavro
