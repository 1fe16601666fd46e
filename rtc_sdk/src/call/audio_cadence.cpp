#include "rtc_sdk/src/call/audio_cadence.h"

#include <utility>

namespace tavro {
namespace rtc {

namespace {

int seqStep(uint16_t from, uint16_t to) { return static_cast<int16_t>(static_cast<uint16_t>(to - from)); }

}  // namespace

// Before two single steps agreed on a frame length every record fits; a
// second single step of a new length in a row is the stream's new length.
template <typename Record>
bool AudioCadenceOf<Record>::fits(const Mark& from, const Record& record) const {
  if (step_ == 0) return true;
  const int d = seqStep(from.seq, static_cast<uint16_t>(record.seq));
  const uint32_t td = record.mediaTs - from.ts;
  if (td == static_cast<uint32_t>(static_cast<int64_t>(d) * step_)) return true;
  return d == 1 && lastUnit_ != 0 && td == lastUnit_;
}

template <typename Record>
void AudioCadenceOf<Record>::note(uint16_t seq, uint32_t ts) {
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
template <typename Record>
void AudioCadenceOf<Record>::releaseHeld(const Release& release, bool follow) {
  Record record = std::move(*held_);
  held_.reset();
  if (follow) note(static_cast<uint16_t>(record.seq), record.mediaTs);
  release(record);
}

template <typename Record>
AudioCadenceBase::Verdict AudioCadenceOf<Record>::offer(const Record& record, int64_t nowMs, bool moved,
                                                        const Release& release, const Release& replaced) {
  const uint16_t seq = static_cast<uint16_t>(record.seq);
  if (moved) {
    if (held_) releaseHeld(release, false);
    ref_.reset();
    lastUnit_ = 0;
  }
  if (!ref_) {
    note(seq, record.mediaTs);
    return kPass;
  }
  if (held_) {
    const int fromHeld = seqStep(static_cast<uint16_t>(held_->seq), seq);
    if (fromHeld == 0) {
      if (!fits(*ref_, record)) return kRefused;
      drop(replaced);
      note(seq, record.mediaTs);
      return kPassReplacing;
    }
    // A later record: no copy of the held number comes any more.
    if (fromHeld > 0) releaseHeld(release, !fits(*ref_, record));
  }
  const int d = seqStep(ref_->seq, seq);
  // Late records, resends and copies of one that went on are the duplicate
  // screen's; an earlier record than the held one is not held in its place.
  if (d <= 0 || held_ || fits(*ref_, record)) {
    note(seq, record.mediaTs);
    return kPass;
  }
  held_ = record;
  heldAtMs_ = nowMs;
  return kHeld;
}

template <typename Record>
void AudioCadenceOf<Record>::drop(const Release& dropped) {
  if (!held_) return;
  Record record = std::move(*held_);
  held_.reset();
  if (dropped) dropped(record);
}

template <typename Record>
void AudioCadenceOf<Record>::expire(int64_t nowMs, const Release& release) {
  if (held_ && nowMs - heldAtMs_ >= kHoldMs) releaseHeld(release, true);
}

template class AudioCadenceOf<SAudioFrame>;
template class AudioCadenceOf<audio_packet_t>;

}  // namespace rtc
}  // namespace tavro
