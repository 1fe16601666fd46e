#include "rtc_sdk/src/call/stream_continuity.h"

#include <algorithm>

namespace tavro {
namespace rtc {

StreamContinuity::Step StreamContinuity::step(const Place& from, uint16_t seq, uint32_t ts, int64_t recvMs) const {
  const int d = static_cast<int16_t>(static_cast<uint16_t>(seq - from.seq));
  const int32_t td = static_cast<int32_t>(ts - from.ts);
  if (d == 0) return kSame;
  // Forward, the time stamp moves no further than the time since the place
  // was heard allows. A record at the time stamp the place was taken with
  // is a copy of it damaged in its number, also once a second copy moved
  // the place's time stamp back.
  const int64_t mostAhead = (std::max<int64_t>(recvMs - from.ms, 0) + kClockSlackMs) * kMostTicksPerMs;
  if (d > 0 && d < kAheadLimit && (!timeStamped_ || (td > 0 && td <= mostAhead && ts != from.takenTs)))
    return kAhead;
  if (d < 0 && d > -kBehindLimit && (!timeStamped_ || td < 0)) return kBehind;
  return kLeap;
}

bool StreamContinuity::take(uint16_t seq, uint32_t ts, int64_t recvMs) {
  const Place here{seq, ts, ts, recvMs, true};
  leapt_ = false;
  if (!base_.set) {
    base_ = here;
    return true;
  }
  const Step s = step(base_, seq, ts, recvMs);
  if (s != kLeap) {
    // Only the stream's front says it is alive: a sender that restarted
    // just behind it sends late-looking records until it leaps.
    if (s == kAhead) {
      base_ = here;
    } else if (s == kSame) {
      base_.ms = recvMs;
      // Two copies of the front record: the stream goes on from the earlier
      // time stamp, so a copy ahead of the real one with a later one (its
      // time stamp damaged) does not make the real records after it leaps.
      // Never further back than a copy ahead could have moved it.
      const int32_t back = static_cast<int32_t>(base_.ts - ts);
      if (timeStamped_ && back > 0 && back <= kClockSlackMs * kMostTicksPerMs) base_.ts = ts;
    }
    agreeing_ = 0;
    return true;
  }
  ++refused_;
  const Step c = agreeing_ > 0 ? step(candidate_, seq, ts, recvMs) : kLeap;
  if (c == kSame || c == kBehind) return false;
  if (c == kAhead) {
    ++agreeing_;
  } else {
    agreeing_ = 1;
  }
  candidate_ = here;
  if (agreeing_ < kAgreeing || recvMs - base_.ms < kQuietMs) return false;
  --refused_;
  base_ = here;
  agreeing_ = 0;
  leapt_ = true;
  return true;
}

}  // namespace rtc
}  // namespace tavro
