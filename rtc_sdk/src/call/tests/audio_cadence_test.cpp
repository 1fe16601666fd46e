// Which audio records go on at once and which wait: a record whose time
// stamp breaks its stream's cadence waits for a copy of its number that
// keeps it, and goes on itself when none comes, later but never lost.
#include "rtc_sdk/src/call/audio_cadence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace rtc {
// Named: the tests of this directory are compiled in one unity batch.
namespace audio_cadence_test {

// A record arriving `afterMs` after the step before, or (seq < 0) only
// time passing, the hold's timer looking at it.
struct Step {
  int seq;
  uint32_t ts;
  int64_t afterMs;
  bool moved = false;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // What went on, in order: "seq@ts+ms", ms since the first step.
  std::vector<std::string> onward;
};

// 20 ms frames at 48 kHz: sequence 100 at time stamp 96000.
constexpr uint32_t T = 96000;
constexpr uint32_t F = 960;
constexpr int64_t H = AudioCadence::kHoldMs;

std::string out(int seq, uint32_t ts, int64_t ms) {
  return std::to_string(seq) + "@" + std::to_string(ts) + "+" + std::to_string(ms);
}

// Three records in step: the frame length is known after them.
std::vector<Step> steady(std::vector<Step> more) {
  std::vector<Step> steps{{100, T, 0}, {101, T + F, 20}, {102, T + 2 * F, 20}};
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

std::vector<std::string> steadyOut(std::vector<std::string> more) {
  std::vector<std::string> onward{out(100, T, 0), out(101, T + F, 20), out(102, T + 2 * F, 40)};
  onward.insert(onward.end(), more.begin(), more.end());
  return onward;
}

TEST(AudioCadence, AnOffCadenceRecordWaitsForACopyThatKeepsIt) {
  const uint32_t raised = T + 3 * F + 0x1000, lowered = T + 3 * F - 32;
  const Case cases[] = {
      {"regular_stream", steady({{103, T + 3 * F, 20}, {105, T + 5 * F, 40}, {104, T + 4 * F, 5}}),
       steadyOut({out(103, T + 3 * F, 60), out(105, T + 5 * F, 100), out(104, T + 4 * F, 105)})},
      // A copy with a raised time stamp right ahead of the real record: the
      // real one goes on, the copy never.
      {"raised_copy_then_the_real_one", steady({{103, raised, 20}, {103, T + 3 * F, 0}, {104, T + 4 * F, 20}}),
       steadyOut({out(103, T + 3 * F, 60), out(104, T + 4 * F, 80)})},
      {"lowered_copy_and_a_second_damaged_copy_then_the_real_one",
       steady({{103, lowered, 20}, {103, raised, 0}, {103, T + 3 * F, 0}, {104, T + 4 * F, 20}}),
       steadyOut({out(103, T + 3 * F, 60), out(104, T + 4 * F, 80)})},
      // After the real one a copy goes on to the duplicate screen, as before.
      {"real_one_then_the_copy", steady({{103, T + 3 * F, 20}, {103, raised, 0}, {104, T + 4 * F, 20}}),
       steadyOut({out(103, T + 3 * F, 60), out(103, raised, 60), out(104, T + 4 * F, 80)})},
      // 20 ms frames become 10 ms ones: the first short step waits for the
      // next record, which shows the new length; the rest go on at once.
      {"frame_length_change",
       steady({{103, T + 3 * F, 20}, {104, T + 3 * F + F / 2, 10}, {105, T + 4 * F, 10}, {106, T + 4 * F + F / 2, 10},
               {107, T + 5 * F, 10}}),
       steadyOut({out(103, T + 3 * F, 60), out(104, T + 3 * F + F / 2, 80), out(105, T + 4 * F, 80),
                  out(106, T + 4 * F + F / 2, 90), out(107, T + 5 * F, 100)})},
      // A pause of 1 s without records: the first after it waits for the
      // next one, which follows it in step.
      {"end_of_a_pause", steady({{103, T + 53 * F, 1000}, {104, T + 54 * F, 20}, {105, T + 55 * F, 20}}),
       steadyOut({out(103, T + 53 * F, 1060), out(104, T + 54 * F, 1060), out(105, T + 55 * F, 1080)})},
      // Alone, it goes on when the wait is over, and the stream goes on
      // from it.
      {"lone_irregular_record_by_the_timer",
       steady({{103, T + 53 * F, 1000}, {-1, 0, H - 1}, {-1, 0, 1}, {104, T + 54 * F, 20 - H}}),
       steadyOut({out(103, T + 53 * F, 1040 + H), out(104, T + 54 * F, 1060)})},
      // The real record was lost: the copy goes on before the next record,
      // and the stream's cadence stays where the real records put it.
      {"lone_damaged_copy_by_the_next_record", steady({{103, raised, 20}, {104, T + 4 * F, 20}, {105, T + 5 * F, 20}}),
       steadyOut({out(103, raised, 80), out(104, T + 4 * F, 80), out(105, T + 5 * F, 100)})},
      // A sender that restarted, followed to its new place: nothing waits.
      {"followed_to_a_new_place", steady({{7, 5000, 20, true}, {8, 5000 + F, 20}, {9, 5000 + 2 * F, 20}}),
       steadyOut({out(7, 5000, 60), out(8, 5000 + F, 80), out(9, 5000 + 2 * F, 100)})},
      // Until two single steps agree, no frame length is known.
      {"nothing_waits_before_the_length_is_known", {{100, T, 0}, {101, T + 0x1000, 20}, {102, T + 0x1000 + F, 20}},
       {out(100, T, 0), out(101, T + 0x1000, 20), out(102, T + 0x1000 + F, 40)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioCadence cadence;
    std::vector<std::string> onward;
    int64_t ms = 0;
    bool first = true;
    const AudioCadence::Release release = [&](SAudioFrame& f) { onward.push_back(out(f.seq, f.mediaTs, ms)); };
    for (const Step& s : c.steps) {
      ms += first ? 0 : s.afterMs;
      first = false;
      if (s.seq < 0) {
        cadence.expire(ms, release);
        continue;
      }
      SAudioFrame frame;
      frame.seq = static_cast<uint16_t>(s.seq);
      frame.mediaTs = s.ts;
      const AudioCadence::Verdict v = cadence.offer(frame, ms, s.moved, release);
      if (v == AudioCadence::kPass || v == AudioCadence::kPassReplacing) onward.push_back(out(s.seq, s.ts, ms));
    }
    EXPECT_EQ(onward, c.onward);
  }
}

}  // namespace audio_cadence_test
}  // namespace rtc
}  // namespace tavro
