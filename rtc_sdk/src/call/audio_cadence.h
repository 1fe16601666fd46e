// Whether an audio record keeps its stream's cadence: each sequence step
// forward moves the time stamp by that many frame lengths. A copy damaged
// in its time stamp alone (a field the cipher may leave open) still
// continues the stream, but would take its number's slot from the real
// record right behind it and play at the wrong time. Such a record is held
// a short while: a copy of its number that keeps the cadence replaces it;
// otherwise it goes on (a frame-length change, the end of a pause, a
// sender that restarted), only later. Regular records are never held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "rtc_sdk/src/common/media_records.h"

namespace tavro {
namespace rtc {

struct AudioCadenceBase {
  // How long a held record waits for a copy that keeps the cadence: about
  // one frame, when the stream's next record would come anyway.
  static constexpr int64_t kHoldMs = 20;

  enum Verdict {
    kPass,           // goes on now
    kPassReplacing,  // goes on now; the held copy of its number is dropped
    kHeld,           // taken into the hold
    kRefused,        // a second copy of the held number, off the cadence too
  };
};

// `Record`: an audio frame or an audio packet (its number and time stamp).
template <typename Record>
class AudioCadenceOf : public AudioCadenceBase {
 public:
  using Release = std::function<void(Record&)>;

  // Decides on a record that continues its stream; a held record that is to
  // go on before it is handed to `release` first. `moved`: the stream was
  // followed to a new place with this record, so the cadence starts there.
  // A held record this one replaces is handed to `replaced`.
  Verdict offer(const Record& record, int64_t nowMs, bool moved, const Release& release,
                const Release& replaced = nullptr);
  // Gives up a held record (its stream ended) to `dropped`.
  void drop(const Release& dropped);
  // Hands on a record held kHoldMs or longer.
  void expire(int64_t nowMs, const Release& release);

  bool holding() const { return held_.has_value(); }
  uint32_t heldTs() const { return held_ ? held_->mediaTs : 0; }
  // The frame length the last regular steps showed, in ticks; 0 unknown.
  uint32_t frameTicks() const { return step_; }

 private:
  struct Mark {
    uint16_t seq = 0;
    uint32_t ts = 0;
  };
  bool fits(const Mark& from, const Record& record) const;
  // The record went on ahead of the last: the cadence follows from it.
  void note(uint16_t seq, uint32_t ts);
  void releaseHeld(const Release& release, bool follow);

  std::optional<Mark> ref_;  // the last record that went on ahead
  uint32_t step_ = 0;
  uint32_t lastUnit_ = 0;  // the time-stamp step of the last single sequence step
  std::optional<Record> held_;
  int64_t heldAtMs_ = 0;
};

using AudioCadence = AudioCadenceOf<SAudioFrame>;
using AudioPacketCadence = AudioCadenceOf<audio_packet_t>;

}  // namespace rtc
}  // namespace tavro
