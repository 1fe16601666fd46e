// Capability lists as the media engine adapter gives and takes them, and the
// capability manager's face towards the call context, which holds one.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace tavro {
namespace capability {

// The adapter defines the types and the meaning of their items.
typedef uint8_t CapabilityType;

struct CapabilityItem {
  uint8_t id = 0;
  std::string name;
};

typedef std::map<CapabilityType, std::list<CapabilityItem>> Capabilities;

}  // namespace capability

namespace rtc {

class ICapabilityManager {
 public:
  virtual ~ICapabilityManager() {}
  // A capability-set text received from another participant.
  virtual void OnRemoteCapabilitySetChanged(const std::string& text) = 0;
  // The local capability-set text, built on first demand.
  virtual std::string CapabilitiesString() = 0;
};

}  // namespace rtc
}  // namespace tavro
