// Which records of a user's stream are taken: copies damaged in their
// sequence number or time stamp and old ones played again are refused; a
// stream that restarts or comes back after a long loss is followed.
#include "rtc_sdk/src/call/stream_continuity.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace rtc
}  // namespace tavro
