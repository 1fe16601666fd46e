#include "rtc_sdk/src/call/stream_continuity.h"

namespace tavro {
namespace rtc {

StreamContinuity::Step StreamContinuity::step(const Place& from, uint16_t seq, uint32_t ts) const {
  const int d = static_cast<int16_t>(static_cast<uint16_t>(seq - from.seq));
  const int32_t td = static_cast<int32_t>(ts - from.ts);
  if (d == 0) return kSame;
  if (d > 0 && d < kAheadLimit && (!timeStamped_ || td > 0)) return kAhead;
  if (d < 0 && d > -kBehindLimit && (!timeStamped_ || td < 0)) return kBehind;
  return kLeap;
}

bool StreamContinuity::take(uint16_t seq, uint32_t ts, int64_t recvMs) {
  const Place here{seq, ts, recvMs, true};
  if (!base_.set) {
    base_ = here;
    return true;
  }
  const Step s = step(base_, seq, ts);
  if (s != kLeap) {
    // Only the stream's front says it is alive: a sender that restarted
    // just behind it sends late-looking records until it leaps.
    if (s == kAhead)
      base_ = here;
    else if (s == kSame)
      base_.ms = recvMs;
    agreeing_ = 0;
    return true;
  }
  ++refused_;
  const Step c = agreeing_ > 0 ? step(candidate_, seq, ts) : kLeap;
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
  return true;
}

}  // namespace rtc
}  // namespace tavro
