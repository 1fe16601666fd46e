// When something periodic is due next, on the media engine's clock.
#pragma once

#include <cstdint>

namespace TavroRTC {

class PeriodicTimer {
 public:
  explicit PeriodicTimer(uint32_t period_ms);
  uint32_t TimeUntilDue() const;
  void MarkProcessed();
  uint32_t Period() const { return period_ms_; }

 private:
  uint32_t period_ms_;
  int64_t last_ms_;
};

}  // namespace TavroRTC
