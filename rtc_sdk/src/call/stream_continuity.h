// Whether a media record of a known user continues that user's stream. A
// copy damaged in its sequence number or time stamp, or an old one played
// again, lands far from where the stream is: it is refused before it takes
// the slot of a record still to come or starts a frame of its own. A stream
// that really moved (its sender restarted, or a long loss) is followed once
// a few records in a row agree on the new place while the old one is quiet.
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

class StreamContinuity {
 public:
  // Sequence numbers ahead of the stream by this many or more are leaps: the
  // resend requests treat such a gap as no loss of their own either.
  static constexpr int kAheadLimit = 50;
  // Late and resent records come at most this far behind.
  static constexpr int kBehindLimit = 1024;
  // Records in a row that agree on a new place before it is taken, and how
  // long the old place must have been quiet by then.
  static constexpr int kAgreeing = 3;
  static constexpr int64_t kQuietMs = 200;
  // An audio time stamp runs at most this many ticks a millisecond (the
  // highest audio clock), and a record comes at most this much earlier than
  // its time stamp says after the one before: a time stamp further ahead was
  // damaged.
  static constexpr int64_t kMostTicksPerMs = 48;
  static constexpr int64_t kClockSlackMs = 500;

  // `timeStamped`: each sequence step forward steps the time stamp forward
  // too (audio frames), so a record that moves one without the other does
  // not hold together.
  explicit StreamContinuity(bool timeStamped) : timeStamped_(timeStamped) {}

  // True when the record (its sequence number, time stamp and local receive
  // time in ms) is to be taken; a refused one is counted.
  bool take(uint16_t seq, uint32_t ts, int64_t recvMs);

  bool timeStamped() const { return timeStamped_; }
  uint16_t lastSeq() const { return base_.seq; }
  uint32_t lastTs() const { return base_.ts; }
  uint64_t refused() const { return refused_; }
  // The last record taken moved the stream to a new place.
  bool leapt() const { return leapt_; }

 private:
  struct Place {
    uint16_t seq = 0;
    uint32_t ts = 0;
    // The time stamp it was taken with: a second copy may have moved `ts`
    // back from it.
    uint32_t takenTs = 0;
    int64_t ms = 0;  // when a record in line with it came last
    bool set = false;
  };
  enum Step { kSame, kAhead, kBehind, kLeap };
  Step step(const Place& from, uint16_t seq, uint32_t ts, int64_t recvMs) const;

  bool timeStamped_;
  Place base_;
  Place candidate_;
  int agreeing_ = 0;
  uint64_t refused_ = 0;
  bool leapt_ = false;
};

}  // namespace rtc
}  // namespace tavro
