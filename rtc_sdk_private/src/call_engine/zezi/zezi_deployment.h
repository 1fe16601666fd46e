// Deployment values of the channel-allocation servers. They are the
// network's, not ours: empty here, so nothing is reached unless configured.
#pragma once

#include <string>
#include <vector>

namespace tavro {
namespace rtc {
namespace zezi_deployment {

// The eight built-in server addresses (six IPv4, two IPv6 literals).
inline std::vector<std::string> builtinAddresses() { return {}; }

}  // namespace zezi_deployment
}  // namespace rtc
}  // namespace tavro
