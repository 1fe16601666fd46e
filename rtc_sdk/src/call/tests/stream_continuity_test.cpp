// Which records of a user's stream are taken: copies damaged in their
// sequence number or time stamp and old ones played again are refused; a
// stream that restarts or comes back after a long loss is followed.
#include "rtc_sdk/src/call/stream_continuity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavro {
namespace rtc {
namespace {

struct Record {
  uint16_t seq;
  uint32_t ts;
  int64_t afterMs;  // since the record before
  bool taken;
};

struct Case {
  const char* name;
  bool timeStamped;
  std::vector<Record> records;
};

// Audio: 20 ms frames at 48 kHz from sequence 100, time stamp 96000.
constexpr uint32_t T = 96000;
constexpr uint32_t F = 960;

TEST(StreamContinuity, TakesTheStreamAndRefusesWhatLeapsFromIt) {
  const Case cases[] = {
      {"steady_then_wrap", true, {{65533, T, 0, true}, {65534, T + F, 20, true}, {65535, T + 2 * F, 20, true},
                                  {0, T + 3 * F, 20, true}, {1, T + 4 * F, 20, true}}},
      // A copy flipped in bit 6 of its number would take the slot of the
      // record 64 on, one flipped in bit 5 that of the record 32 on, though
      // its time stamp did not move with it; the records are taken when
      // they come.
      {"flipped_sequence_far_ahead", true, {{100, T, 0, true}, {164, T, 1, false}, {101, T + F, 19, true}}},
      {"flipped_sequence_near_ahead", true, {{100, T, 0, true}, {132, T, 1, false}, {101, T + F, 19, true},
                                             {132, T + 32 * F, 620, true}}},
      {"flipped_sequence_behind", true, {{100, T, 0, true}, {68, T, 1, false}, {101, T + F, 19, true}}},
      // Without time stamps only the distance counts.
      {"video_near_ahead_is_taken", false, {{100, 0, 0, true}, {102, 0, 1, true}, {101, 0, 1, true}}},
      {"video_far_ahead_and_behind", false, {{100, 0, 0, true}, {356, 0, 1, false}, {40000, 0, 1, false},
                                             {101, 0, 1, true}}},
      // The same number goes on to the duplicate screening, whatever its
      // time stamp says.
      {"same_sequence", true, {{100, T, 0, true}, {100, T ^ 0x40000000u, 1, true}}},
      // Copies with a damaged time stamp ahead of the real records: one
      // further ahead than the time since allows, one within it.
      {"time_stamp_damaged_far_ahead", true,
       {{100, T, 0, true}, {101, T + F + 0x10000, 19, false}, {101, T + F, 1, true}, {102, T + 2 * F, 19, true}}},
      {"time_stamp_damaged_ahead_of_the_real_copy", true,
       {{100, T, 0, true}, {101, T + F + 0x1000, 19, true}, {101, T + F, 1, true}, {102, T + 2 * F, 19, true},
        {103, T + 3 * F, 20, true}}},
      // After the real record, a copy far behind it in time stamp alone.
      {"time_stamp_damaged_far_behind_after_the_real_copy", true,
       {{100, T, 0, true}, {101, T + F, 20, true}, {101, T + F - 0x10000, 1, true}, {102, T + 2 * F, 19, true},
        {103, T + 3 * F, 20, true}}},
      // A copy damaged in its time stamp moved the place back from the real
      // record's; copies of the real one damaged in their number (bit 4,
      // bit 1) are still no step ahead of it, and the records after it are
      // taken when they come.
      {"sequence_damaged_after_the_time_stamp_moved_back", true,
       {{100, T, 0, true}, {101, T + F, 20, true}, {101, T + F - 0x1000, 1, true}, {117, T + F, 1, false},
        {103, T + F, 1, false}, {102, T + 2 * F, 17, true}, {103, T + 3 * F, 20, true}, {104, T + 4 * F, 20, true}}},
      {"late_and_resent", true, {{100, T, 0, true}, {105, T + 5 * F, 100, true}, {102, T + 2 * F, 5, true},
                                 {65236, T - 400 * F, 5, true}}},
      {"time_stamp_behind_sequence_ahead", true, {{100, T, 0, true}, {101, T - F, 20, false}}},
      // Silence between talk spurts: one step, seconds of time stamp.
      {"talk_spurts", true, {{100, T, 0, true}, {101, T + 250 * F, 5000, true}, {102, T + 251 * F, 20, true}}},
      // A sender that restarts: the new place is taken with its third
      // record; one that restarts just behind is passed on as late records.
      {"restart", true, {{100, T, 0, true}, {30000, 5000, 300, false}, {30001, 5000 + F, 20, false},
                         {30002, 5000 + 2 * F, 20, true}, {30003, 5000 + 3 * F, 20, true},
                         {101, T + F, 20, false}}},
      {"restart_behind", true, {{100, T, 0, true}, {7, 5000, 300, true}, {8, 5000 + F, 20, true}}},
      // A long loss: the same once the old place was quiet long enough.
      {"long_loss_video", false, {{100, 0, 0, true}, {400, 0, 5, false}, {401, 0, 5, false}, {402, 0, 5, false},
                                  {403, 0, 200, true}, {300, 0, 5, true}}},
      // Records that agree but interleave with the live stream never take it.
      {"replayed_stretch_beside_the_stream", true,
       {{100, T, 0, true}, {5000, 7000, 1, false}, {5001, 7000 + F, 1, false}, {5002, 7000 + 2 * F, 1, false},
        {101, T + F, 17, true}, {5003, 7000 + 3 * F, 300, false}, {102, T + 2 * F, 1, true}}},
      // Damaged copies that do not agree with each other never make a place.
      {"scattered_leaps", true, {{100, T, 0, true}, {1124, T, 300, false}, {4196, T, 1, false},
                                 {8292, T, 1, false}, {16484, T, 1, false}, {101, T + F, 1, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamContinuity stream(c.timeStamped);
    int64_t now = 1000;
    uint64_t refused = 0;
    for (size_t i = 0; i < c.records.size(); ++i) {
      const Record& r = c.records[i];
      now += r.afterMs;
      EXPECT_EQ(stream.take(r.seq, r.ts, now), r.taken) << "record " << i << " (sequence " << r.seq << ")";
      if (!r.taken) ++refused;
    }
    EXPECT_EQ(stream.refused(), refused);
  }
}

// A sender's records, as they come: `rate` a second evenly spaced; video in
// frames at 30 a second (each of rate / 30 records), audio frames of 20 or
// 10 ms at 48 kHz.
class Sender {
 public:
  Sender(bool video, int rate) : video_(video), rate_(rate), perFrame_(std::max(1, rate / 30)) {}
  // Offers the next record, `lost` true when it never comes; whether taken.
  bool next(StreamContinuity& stream, bool lost = false) {
    const uint16_t seq = seq_++;
    const int64_t ms = 1000 + n_ * 1000 / rate_;
    StreamContinuity::Frame frame;
    frame.id = static_cast<uint32_t>(n_ / perFrame_);
    frame.index = static_cast<uint16_t>(n_ % perFrame_);
    frame.count = static_cast<uint16_t>(perFrame_);
    const uint32_t ts = static_cast<uint32_t>(T + n_ * (48000 / rate_));
    ++n_;
    if (lost) return false;
    last_ = {seq, ts, ms, frame};
    return video_ ? stream.take(seq, frame, ms) : stream.take(seq, ts, ms);
  }
  struct Sent {
    uint16_t seq;
    uint32_t ts;
    int64_t ms;
    StreamContinuity::Frame frame;
  };
  const Sent& last() const { return last_; }
  int64_t nowMs() const { return 1000 + n_ * 1000 / rate_; }

 private:
  const bool video_;
  const int rate_;
  const int perFrame_;
  uint16_t seq_ = 65000;  // wraps within the longer runs
  int64_t n_ = 0;
  Sent last_{};
};

// A loss of any length leaves a gap ahead that the records after it
// explain: their frames (video) or time stamps (audio) moved with their
// numbers. Every record that comes is taken at once.
TEST(StreamContinuity, TakesEveryRecordAfterALossOfAnyLength) {
  struct Burst {
    bool video;
    int rate;  // records a second
    int lost;
  };
  const Burst bursts[] = {
      {true, 500, 49},   {true, 500, 50},  {true, 500, 55},  {true, 500, 60},  {true, 100, 50},
      {true, 100, 200},  {true, 100, 500}, {true, 250, 120}, {true, 1000, 50}, {true, 1000, 100},
      {true, 1000, 300}, {true, 1000, 500}, {true, 600, 64}, {true, 600, 128},
      // Audio at 50 and 100 frames a second.
      {false, 50, 50},   {false, 50, 120}, {false, 100, 60}, {false, 100, 500},
  };
  for (const Burst& b : bursts) {
    SCOPED_TRACE(::testing::Message() << (b.video ? "video" : "audio") << " at " << b.rate << "/s, " << b.lost
                                    << " lost");
    StreamContinuity stream(!b.video);
    Sender sender(b.video, b.rate);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(sender.next(stream)) << "record " << i;
    for (int i = 0; i < b.lost; ++i) sender.next(stream, true);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(sender.next(stream)) << "record " << i << " after the loss";
    EXPECT_EQ(stream.refused(), 0u);
  }
}

// While a video stream flows, copies of its records damaged in their
// number (and now and then in their frame number too) are still refused,
// wherever they land ahead: before or after the record they copy, or that
// of the next frame (a forger faster than the server).
TEST(StreamContinuity, RefusesCopiesDamagedInTheirNumbersWhileAVideoStreamFlows) {
  struct Copy {
    const char* name;
    int flipSeq;    // the bit of the sequence number flipped, from 0 to 1
    int flipFrame;  // the bit of the frame number flipped, -1 none
    bool ofTheNext;  // a copy of the record to come, sent before it
  };
  const Copy copies[] = {
      {"bit_6", 6, -1, false},           {"bit_7", 7, -1, false},           {"bit_10", 10, -1, false},
      {"bit_14", 14, -1, false},         {"bit_6_of_the_next", 6, -1, true}, {"bit_8_of_the_next", 8, -1, true},
      {"bit_7_and_frame_bit_9", 7, 9, false}, {"bit_9_and_frame_bit_20", 9, 20, true},
  };
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.name);
    StreamContinuity stream(false);
    Sender sender(true, 500);
    Sender ahead(true, 500);  // the same records, each offered before the stream's
    StreamContinuity unused(false);
    uint64_t copiesRefused = 0;
    for (int i = 0; i < 300; ++i) {
      ahead.next(unused);
      const Sender::Sent& of = c.ofTheNext ? ahead.last() : sender.last();
      const bool before = c.ofTheNext;
      auto sendCopy = [&] {
        StreamContinuity::Frame frame = of.frame;
        if (c.flipFrame >= 0) frame.id ^= 1u << c.flipFrame;
        // The bit was clear: a flip that lands ahead (one behind is a late
        // record's place, which the video stream screens).
        EXPECT_FALSE(stream.take(static_cast<uint16_t>(of.seq + (1u << c.flipSeq)), frame, sender.nowMs()))
            << "copy " << i;
        ++copiesRefused;
      };
      if (before && i > 0) sendCopy();
      ASSERT_TRUE(sender.next(stream)) << "record " << i;
      if (!before) sendCopy();
    }
    EXPECT_EQ(stream.refused(), copiesRefused);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
