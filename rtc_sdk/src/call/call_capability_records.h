// Capability lists: what the media engine can do, in the form the media
// engine adapter gives and takes them and the call's capabilities-changed
// signal carries. One declaration for the whole call layer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavro {
namespace capability {

// The adapter defines the types and the meaning of their items.
typedef uint8_t CapabilityType;

// Type 0 lists the engine modes (0 communication, 1 live broadcasting, ...).
constexpr CapabilityType kCapabilityCommunication = 0;

struct CapabilityItem {
  uint8_t id = 0;
  std::string name;
};

typedef std::map<CapabilityType, std::vector<CapabilityItem>> Capabilities;

}  // namespace capability

namespace rtc {

using CapabilityMap = capability::Capabilities;

}  // namespace rtc
}  // namespace tavro
