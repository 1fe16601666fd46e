// Round-trip time of a media-server link from the send times its pongs
// echo: the mean of the smallest of the latest samples.
#pragma once

#include <cstdint>
#include <list>

#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace rtc {

class RttUnit {
 public:
  RttUnit(const base::IRtcClock& clock, int32_t linkId, uint64_t sampleLimit, uint64_t averageCount);

  // sentMs: steady-clock ms the pong echoes; false (nothing changes) for a
  // time that is not in the past.
  bool Calculate(uint64_t sentMs);
  // The newest sample, 0 without one.
  uint16_t RttNow() const { return samples_.empty() ? 0 : samples_.front(); }
  uint16_t Rtt() const { return rtt_; }
  void Reset();

 private:
  const base::IRtcClock& clock_;
  int32_t linkId_;
  uint64_t sampleLimit_;
  uint64_t averageCount_;
  uint16_t rtt_ = 0;
  std::list<uint16_t> samples_;  // newest first
};

}  // namespace rtc
}  // namespace tavro
