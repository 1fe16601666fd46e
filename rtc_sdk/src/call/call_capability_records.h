// Capability records carried by the call's capabilities-changed signal.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavro {
namespace rtc {
namespace capability {

// Type 0 lists the communication capabilities of the channel's users.
enum CapabilityType : int { kCapabilityCommunication = 0 };

struct CapabilityItem {
  int32_t id = 0;
  std::string name;
};

}  // namespace capability

using CapabilityMap = std::map<capability::CapabilityType, std::vector<capability::CapabilityItem>>;

}  // namespace rtc
}  // namespace tavro
