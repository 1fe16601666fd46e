#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavro {
namespace recording {

// Everything the information file reads of time, behind one object so tests
// can drive it.
class IFileInfoClock {
 public:
  virtual ~IFileInfoClock() = default;
  // Monotonic milliseconds (tavro::base::tick_ms).
  virtual uint64_t tickMs() = 0;
  // The current UTC time as 17 digits, YYYYMMDDhhmmssmmm.
  virtual std::string utcStamp() = 0;
  // The session's time log: the first caller after a reset fixes it to now.
  virtual uint64_t fetchTimeLog(uint64_t now_ms) = 0;
};

// The process clocks and the service's session time base.
std::shared_ptr<IFileInfoClock> systemFileInfoClock();

}  // namespace recording
}  // namespace tavro
