// A module driven by a process thread: it tells how long until it wants
// Process (0 or less: due now).
#pragma once

#include <cstdint>

namespace TavroRTC {

class Module {
 public:
  // The module's id slot (the device module's ReplaceId, the coding
  // modules' SetId).
  virtual int32_t ChangeId(const int32_t id) = 0;
  virtual int32_t TimeUntilNextProcess() = 0;
  virtual int32_t Process() = 0;

 protected:
  virtual ~Module() = default;
};

}  // namespace TavroRTC
