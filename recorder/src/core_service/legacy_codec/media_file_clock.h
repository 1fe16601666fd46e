// Everything the per-user writers read of time, behind one object so tests
// can drive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavro {
namespace recording {

class IMediaFileClock {
 public:
  virtual ~IMediaFileClock() = default;
  // Monotonic milliseconds.
  virtual uint64_t tickMs() = 0;
  // UTC milliseconds since the epoch, on the monotonic clock anchored to UTC.
  virtual int64_t utcMs() = 0;
  // The session's common origin: the first value given since the last reset.
  virtual uint64_t fetchTimeLog(uint64_t now_ms) = 0;
  // The process's fixed base time.
  virtual uint64_t baseTime() = 0;
};

// The process clocks and the service's session time base.
std::shared_ptr<IMediaFileClock> systemMediaFileClock();

// 17 digits, YYYYMMDDhhmmssmmm.
std::string utcStampOf(int64_t utc_ms);

}  // namespace recording
}  // namespace tavro
