#include "late_timestamp_guard.h"

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

bool LateTimestampGuard::Check(uint32_t timestamp, bool have_playout, uint32_t playout,
                               int rate_hz) {
  if (!have_playout) return false;
  const uint32_t rate = static_cast<uint32_t>(rate_hz > 0 ? rate_hz : 0);
  const uint32_t behind = playout - timestamp;
  const bool far_behind =
      static_cast<uint32_t>(timestamp - playout) >= 0x7FFFFFFFu && playout > 4 * rate &&
      ((behind > 2 * rate && timestamp < rate) || behind > 10 * rate);
  if (!far_behind) {
    late_ts_counter_ = 0;
    return false;
  }
  if (++late_ts_counter_ <= kFlushAfter) return false;
  Trace::Add(kTraceStateInfo, kTraceAudioCoding, -1,
             "IncomingAudioPayload: timestamp %u far behind playout %u, jitter buffer flushed",
             timestamp, playout);
  return true;
}

}  // namespace acm2
}  // namespace TavroRTC
