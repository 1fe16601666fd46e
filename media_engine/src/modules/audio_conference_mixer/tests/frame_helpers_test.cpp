#include <gtest/gtest.h>

#include <memory>

#include "media_engine/manual_media_clock.h"
#include "modules/audio_conference_mixer/interface/audio_frame_manipulator.h"
#include "modules/audio_conference_mixer/interface/process_scheduler.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;

int32_t TimeToNext(const ProcessScheduler& scheduler) {
  int32_t ms = -1;
  EXPECT_EQ(0, scheduler.TimeToNextUpdate(&ms));
  return ms;
}

TEST(ProcessSchedulerTest, LateUpdateKeepsTheGridAndCountsMissedPeriods) {
  ManualMediaClock clock;
  ProcessScheduler scheduler(10);
  EXPECT_EQ(0, scheduler.AdvanceSchedule());  // marks now
  EXPECT_EQ(10, TimeToNext(scheduler));
  clock.AdvanceMs(35);
  EXPECT_EQ(0, scheduler.AdvanceSchedule());  // mark + 30 ms, 2 missed
  EXPECT_EQ(0, TimeToNext(scheduler));
  scheduler.AdvanceSchedule();
  EXPECT_EQ(0, TimeToNext(scheduler));
  scheduler.AdvanceSchedule();
  // Back on the grid: 5 ms into the period that started at mark + 30.
  EXPECT_EQ(5, TimeToNext(scheduler));
  clock.AdvanceMs(5);
  scheduler.AdvanceSchedule();
  EXPECT_EQ(10, TimeToNext(scheduler));
  clock.AdvanceMs(25);
  EXPECT_EQ(0, TimeToNext(scheduler));  // late: never below 0
}

TEST(ProcessSchedulerTest, EarlyUpdateStillAdvancesOnePeriod) {
  ManualMediaClock clock;
  ProcessScheduler scheduler(10);
  scheduler.AdvanceSchedule();
  scheduler.AdvanceSchedule();  // same instant: the mark moves 10 ms ahead
  EXPECT_EQ(20, TimeToNext(scheduler));
}

std::unique_ptr<AudioFrame> Frame(int samples, int channels, int16_t value) {
  auto frame = std::make_unique<AudioFrame>();
  frame->samples_per_channel_ = samples;
  frame->num_channels_ = channels;
  for (int i = 0; i < samples * channels; ++i) frame->data_[i] = value;
  return frame;
}

TEST(FrameHelpersTest, EnergyCountsTheFirstChannelAfterDividingByTen) {
  auto small = Frame(160, 1, 9);
  for (int i = 0; i < 160; i += 2) small->data_[i] = -9;
  UpdateFrameEnergy(*small);
  EXPECT_EQ(0u, small->energy_);

  auto stereo = Frame(4, 2, 0);
  const int16_t samples[] = {100, 30000, -25, 30000, 19, 30000, -32768, 30000};
  for (int i = 0; i < 8; ++i) stereo->data_[i] = samples[i];
  UpdateFrameEnergy(*stereo);
  EXPECT_EQ(100u + 4u + 1u + 3276u * 3276u, stereo->energy_);

  // Wraps modulo 2^32.
  auto loud = Frame(3840, 1, 32767);
  UpdateFrameEnergy(*loud);
  EXPECT_EQ(static_cast<uint32_t>(3840ull * 3276 * 3276), loud->energy_);
}

TEST(FrameHelpersTest, RampInFadesTheFirst80Samples) {
  auto short_frame = Frame(60, 1, 1000);
  RampInFrame(*short_frame);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(1000, short_frame->data_[i]);

  auto stereo = Frame(80, 2, 1000);
  RampInFrame(*stereo);
  EXPECT_EQ(0, stereo->data_[0]);
  EXPECT_EQ(0, stereo->data_[1]);
  EXPECT_EQ(12, stereo->data_[2]);  // 0.0127 * 1000 truncated
  EXPECT_EQ(1000, stereo->data_[158]);
  EXPECT_EQ(1000, stereo->data_[159]);
  for (int j = 1; j < 80; ++j) EXPECT_GE(stereo->data_[2 * j], stereo->data_[2 * j - 2]);

  auto negative = Frame(80, 1, -1000);
  RampInFrame(*negative);
  EXPECT_EQ(-12, negative->data_[1]);  // toward zero
}

TEST(FrameHelpersTest, RampOutFadesAndSilencesTheRest) {
  auto stereo = Frame(160, 2, 1000);
  RampOut(*stereo);
  EXPECT_EQ(1000, stereo->data_[0]);
  EXPECT_EQ(1000, stereo->data_[1]);
  EXPECT_EQ(12, stereo->data_[2 * 78]);
  EXPECT_EQ(0, stereo->data_[2 * 79]);
  for (int i = 160; i < 320; ++i) ASSERT_EQ(0, stereo->data_[i]) << i;

  auto short_frame = Frame(60, 1, 1000);
  RampOut(*short_frame);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(1000, short_frame->data_[i]);
}

}  // namespace
}  // namespace TavroRTC
