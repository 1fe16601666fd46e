#include "rtc_sdk/src/call/audio_cadence.h"

#include <utility>

namespace tavro {
namespace rtc {

namespace {

int seqStep(uint16_t from, uint16_t to) { return static_cast<int16_t>(static_cast<uint16_t>(to - from)); }

}  // namespace

// Before two single steps agreed on a frame length every record fits; a
// second single step of a new length in a row is the stream's new length.
bool AudioCadence::fits(const Mark& from, const SAudioFrame& frame) const {
  if (step_ == 0) return true;
  const int d = seqStep(from.seq, frame.seq);
  const uint32_t td = frame.mediaTs - from.ts;
  if (td == static_cast<uint32_t>(static_cast<int64_t>(d) * step_)) return true;
  return d == 1 && lastUnit_ != 0 && td == lastUnit_;
}

void AudioCadence::note(uint16_t seq, uint32_t ts) {
  if (ref_ && seqStep(ref_->seq, seq) <= 0) return;
  if (ref_ && seqStep(ref_->seq, seq) == 1) {
    const uint32_t td = ts - ref_->ts;
    if (static_cast<int32_t>(td) > 0 && td == lastUnit_) step_ = td;
    lastUnit_ = static_cast<int32_t>(td) > 0 ? td : 0;
  } else {
    lastUnit_ = 0;
  }
  ref_ = Mark{seq, ts};
}

// `follow`: no later record vouched for the stream's place, so the held
// one, going on, is where the stream now is.
void AudioCadence::releaseHeld(const Release& release, bool follow) {
  SAudioFrame frame = std::move(*held_);
  held_.reset();
  if (follow) note(frame.seq, frame.mediaTs);
  release(frame);
}

AudioCadence::Verdict AudioCadence::offer(const SAudioFrame& frame, int64_t nowMs, bool moved,
                                          const Release& release) {
  if (moved) {
    if (held_) releaseHeld(release, false);
    ref_.reset();
    lastUnit_ = 0;
  }
  if (!ref_) {
    note(frame.seq, frame.mediaTs);
    return kPass;
  }
  if (held_) {
    const int fromHeld = seqStep(held_->seq, frame.seq);
    if (fromHeld == 0) {
      if (!fits(*ref_, frame)) return kRefused;
      held_.reset();
      note(frame.seq, frame.mediaTs);
      return kPassReplacing;
    }
    // A later record: no copy of the held number comes any more.
    if (fromHeld > 0) releaseHeld(release, !fits(*ref_, frame));
  }
  const int d = seqStep(ref_->seq, frame.seq);
  // Late records, resends and copies of one that went on are the duplicate
  // screen's; an earlier record than the held one is not held in its place.
  if (d <= 0 || held_ || fits(*ref_, frame)) {
    note(frame.seq, frame.mediaTs);
    return kPass;
  }
  held_ = frame;
  heldAtMs_ = nowMs;
  return kHeld;
}

void AudioCadence::expire(int64_t nowMs, const Release& release) {
  if (held_ && nowMs - heldAtMs_ >= kHoldMs) releaseHeld(release, true);
}

}  // namespace rtc
}  // namespace tavro
