#include "rtc_sdk/src/call/stream_continuity.h"

#include <algorithm>

namespace tavro {
namespace rtc {

bool StreamContinuity::lostBetween(const Place& from, const Place& to, int d) const {
  const int64_t elapsed = std::max<int64_t>(to.ms - from.ms, 0);
  if (timeStamped_) {
    // Every record lost between stepped the time stamp on by at least one
    // record's step; a copy damaged in its number kept its own time stamp.
    const int32_t td = static_cast<int32_t>(to.ts - from.ts);
    const int64_t mostAhead = (elapsed + kClockSlackMs) * kMostTicksPerMs;
    return stepTicks_ > 0 && td > 0 && td <= mostAhead && to.ts != from.takenTs &&
           static_cast<int64_t>(td) >= static_cast<int64_t>(d) * stepTicks_;
  }
  if (!from.framed || !to.framed) return false;
  const Frame& a = from.frame;
  const Frame& b = to.frame;
  if (a.index >= a.count || b.index >= b.count) return false;
  const int64_t frames = static_cast<int32_t>(b.id - a.id);
  if (frames < 0 || frames > 1 + (elapsed + kClockSlackMs) * kMostFramesPerSecond / 1000) return false;
  const int restOfFrom = a.count - a.index;
  // The same frame: it starts where the stream's record says. The next one
  // starts right after it. Past that, each frame between held a record at
  // least. A copy damaged in its number breaks these: its frame fields are
  // those of a record taken.
  if (frames == 0)
    return b.count == a.count && static_cast<uint16_t>(to.seq - b.index) == static_cast<uint16_t>(from.seq - a.index);
  if (frames == 1) return d == restOfFrom + b.index;
  return d >= restOfFrom + (frames - 1) + b.index;
}

StreamContinuity::Step StreamContinuity::step(const Place& from, const Place& to) const {
  const int d = static_cast<int16_t>(static_cast<uint16_t>(to.seq - from.seq));
  const int32_t td = static_cast<int32_t>(to.ts - from.ts);
  if (d == 0) return kSame;
  // Forward, the time stamp moves no further than the time since the place
  // was heard allows. A record at the time stamp the place was taken with
  // is a copy of it damaged in its number, also once a second copy moved
  // the place's time stamp back.
  const int64_t mostAhead = (std::max<int64_t>(to.ms - from.ms, 0) + kClockSlackMs) * kMostTicksPerMs;
  if (d > 0 && d < kAheadLimit && (!timeStamped_ || (td > 0 && td <= mostAhead && to.ts != from.takenTs)))
    return kAhead;
  if (d >= kAheadLimit && lostBetween(from, to, d)) return kAhead;
  if (d < 0 && d > -kBehindLimit && (!timeStamped_ || td < 0)) return kBehind;
  return kLeap;
}

bool StreamContinuity::take(uint16_t seq, uint32_t ts, int64_t recvMs) {
  Place here;
  here.seq = seq;
  here.ts = here.takenTs = ts;
  here.ms = recvMs;
  here.set = true;
  return takePlace(here);
}

bool StreamContinuity::take(uint16_t seq, const Frame& frame, int64_t recvMs) {
  Place here;
  here.seq = seq;
  here.ms = recvMs;
  here.set = true;
  here.frame = frame;
  here.framed = true;
  return takePlace(here);
}

bool StreamContinuity::takePlace(const Place& here) {
  const uint16_t seq = here.seq;
  const uint32_t ts = here.ts;
  const int64_t recvMs = here.ms;
  leapt_ = false;
  if (!base_.set) {
    base_ = here;
    return true;
  }
  const Step s = step(base_, here);
  if (s != kLeap) {
    // Only the stream's front says it is alive: a sender that restarted
    // just behind it sends late-looking records until it leaps.
    if (s == kAhead) {
      const uint32_t td = ts - base_.ts;
      if (timeStamped_ && static_cast<uint16_t>(seq - base_.seq) == 1 && static_cast<int32_t>(td) > 0) {
        // A step seen twice in a row is the stream's own, not a damaged
        // copy's.
        if (td == lastStepTicks_) stepTicks_ = stepTicks_ == 0 ? td : std::min(stepTicks_, td);
        lastStepTicks_ = td;
      }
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
  const Step c = agreeing_ > 0 ? step(candidate_, here) : kLeap;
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
