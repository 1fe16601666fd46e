// Whether a media record of a known user continues that user's stream. A
// copy damaged in its sequence number or time stamp, or an old one played
// again, lands far from where the stream is: it is refused before it takes
// the slot of a record still to come or starts a frame of its own. A gap
// ahead that loss alone explains (the records' frames or time stamps moved
// with it) is no leap, however long: the lost records stay asked for. A
// stream that really moved (its sender restarted) is followed once a few
// records in a row agree on the new place while the old one is quiet.
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

class StreamContinuity {
 public:
  // Sequence numbers ahead of the stream by this many or more are leaps
  // unless the record's frame or time stamp says the records between were
  // lost.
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
  // A video stream has at most this many frames a second.
  static constexpr int64_t kMostFramesPerSecond = 120;

  // Where a video record sits in its frame: the frame's number, the
  // record's index and the frame's record count (a frame of one record:
  // index 0, count 1).
  struct Frame {
    uint32_t id = 0;
    uint16_t index = 0;
    uint16_t count = 1;
  };

  // `timeStamped`: each sequence step forward steps the time stamp forward
  // too (audio frames), so a record that moves one without the other does
  // not hold together.
  explicit StreamContinuity(bool timeStamped) : timeStamped_(timeStamped) {}

  // True when the record (its sequence number, time stamp and local receive
  // time in ms) is to be taken; a refused one is counted.
  bool take(uint16_t seq, uint32_t ts, int64_t recvMs);
  // A video record with its place in its frame.
  bool take(uint16_t seq, const Frame& frame, int64_t recvMs);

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
    Frame frame;
    bool framed = false;
  };
  enum Step { kSame, kAhead, kBehind, kLeap };
  bool takePlace(const Place& here);
  Step step(const Place& from, const Place& to) const;
  // A gap of `d` ahead of `from` that the records lost between explain.
  bool lostBetween(const Place& from, const Place& to, int d) const;

  bool timeStamped_;
  Place base_;
  Place candidate_;
  int agreeing_ = 0;
  // The shortest time stamp step of one record that came twice in a row
  // (0: none yet), and the last step of one record.
  uint32_t stepTicks_ = 0;
  uint32_t lastStepTicks_ = 0;
  uint64_t refused_ = 0;
  bool leapt_ = false;
};

}  // namespace rtc
}  // namespace tavro
