// Counts received audio timestamps that lie far behind the playout
// position (a sender restart or a timestamp jump back); from the 11th in a
// row on, each one asks for a jitter-buffer flush.
#pragma once

#include <cstdint>

namespace TavroRTC {
namespace acm2 {

class LateTimestampGuard {
 public:
  static constexpr int kFlushAfter = 10;

  // True when the jitter buffer should be flushed before this packet.
  // Without a playout timestamp the count stays as it is.
  bool Check(uint32_t timestamp, bool have_playout, uint32_t playout, int rate_hz);
  int count() const { return late_ts_counter_; }

 private:
  int late_ts_counter_ = 0;
};

}  // namespace acm2
}  // namespace TavroRTC
