// The capability manager's face towards the call context, which holds one.
#pragma once

#include <string>

#include "rtc_sdk/src/call/call_capability_records.h"

namespace tavro {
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
