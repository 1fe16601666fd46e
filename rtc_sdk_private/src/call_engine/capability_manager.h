// The local capability-set text built once from the media engine's
// capability lists, and received texts turned back into lists.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "rtc_sdk/src/call/capability_manager_interface.h"

namespace tavro {
namespace rtc {

class CapabilityManager : public ICapabilityManager {
 public:
  typedef std::bitset<256> CapabilitySet;
  typedef std::map<uint8_t, CapabilitySet> CapabilitySets;
  typedef std::function<bool(capability::Capabilities&)> LocalCapabilities;
  typedef std::function<void(const capability::Capabilities&)> RemoteCapabilities;

  CapabilityManager(LocalCapabilities local, RemoteCapabilities remote);

  std::string CapabilitiesString() override;
  // A text whose length field or an entry runs past its bytes is refused
  // with one log line; the remote function is then not called.
  void OnRemoteCapabilitySetChanged(const std::string& text) override;

  // Byte k holds items 8k to 8k + 7; at most 32 bytes, trailing zeros left out.
  static void ParseCapabilitiesFromString(const std::string& bytes, CapabilitySet* set);
  static void GenerateCapabilitiesToString(const CapabilitySet& set, std::string* bytes);
  static void ConvertCapabilitiesToCapabilitySet(const capability::Capabilities& lists, CapabilitySets* sets);
  static void ConvertCapabilitySetToCapabilities(const CapabilitySets& sets, capability::Capabilities* lists);

 private:
  LocalCapabilities local_;
  RemoteCapabilities remote_;
  CapabilitySets localSets_;
  std::string text_;
};

}  // namespace rtc
}  // namespace tavro
