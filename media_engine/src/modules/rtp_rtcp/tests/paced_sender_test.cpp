#include "modules/rtp_rtcp/source/paced_sender.h"

#include <gtest/gtest.h>

#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_pacer_callback.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;
using tavro::me_test::RecordingPacerCallback;

constexpr uint32_t kSsrc = 0x1234;

class PacedSenderTest : public ::testing::Test {
 protected:
  PacedSenderTest() : pacer_(&callback_, 2000, 1.6f) {}

  // Rate control on, at the constructor's multiplier.
  void EnablePacing() {
    pacer_.SetStatus(true);
    pacer_.SetMode(true);
  }
  void RunFor(int ms, int step_ms = 5) {
    for (int t = 0; t < ms; t += step_ms) {
      clock_.AdvanceMs(step_ms);
      pacer_.Process();
    }
  }
  int ReleasedCount() const { return static_cast<int>(callback_.released().size()); }

  ManualMediaClock clock_;
  RecordingPacerCallback callback_;
  PacedSender pacer_;
};

TEST_F(PacedSenderTest, DisabledOrWithoutRateControlEveryPacketGoesAtOnce) {
  EXPECT_TRUE(pacer_.SendPacket(2, kSsrc, 1, clock_.NowMs(), 1000));  // disabled
  pacer_.SetStatus(true);
  EXPECT_TRUE(pacer_.SendPacket(2, kSsrc, 2, clock_.NowMs(), 1000));  // rate control off
  pacer_.SetMode(true);
  EXPECT_FALSE(pacer_.SendPacket(2, kSsrc, 3, clock_.NowMs(), 1000));
  EXPECT_EQ(1000, pacer_.PendingBytes());
}

TEST_F(PacedSenderTest, ReleasesTargetTimesMultiplierBytesPerMillisecond) {
  EnablePacing();
  pacer_.UpdateBitrate(2000, 0, 0);
  EXPECT_EQ(3200, pacer_.MediaBudgetTargetKbps());
  for (int i = 0; i < 600; ++i) pacer_.SendPacket(2, kSsrc, static_cast<uint16_t>(i), clock_.NowMs(), 1000);
  RunFor(1000);
  const int released_bytes = ReleasedCount() * 1000;
  EXPECT_NEAR(400000, released_bytes, 8000);
}

TEST_F(PacedSenderTest, DebtStopsAtOneHundredMillisecondsOfTarget) {
  EnablePacing();
  pacer_.UpdateBitrate(2000, 0, 0);
  pacer_.SendPacket(2, kSsrc, 1, clock_.NowMs(), 100000);
  RunFor(5);
  ASSERT_EQ(1, ReleasedCount());
  EXPECT_EQ(3200 * -100 / 8, pacer_.MediaBytesRemaining());
}

TEST_F(PacedSenderTest, BudgetHoldsAtMostOneRefill) {
  EnablePacing();
  pacer_.UpdateBitrate(2000, 0, 0);
  RunFor(100, 10);
  EXPECT_EQ(10 * 3200 / 8, pacer_.MediaBytesRemaining());
  clock_.AdvanceMs(200);  // a late pass refills 30 ms at most
  pacer_.Process();
  EXPECT_EQ(30 * 3200 / 8, pacer_.MediaBytesRemaining());
}

TEST_F(PacedSenderTest, WithoutBudgetOneHighOrNormalPacketPer31MsAndLowWaits) {
  EnablePacing();
  pacer_.UpdateBitrate(0, 0, 0);
  pacer_.SendPacket(3, kSsrc, 10, clock_.NowMs(), 10);
  pacer_.SendPacket(2, kSsrc, 1, clock_.NowMs(), 10);
  pacer_.SendPacket(0, kSsrc, 2, clock_.NowMs(), 10);
  pacer_.SendPacket(2, kSsrc, 3, clock_.NowMs(), 10);
  std::vector<int64_t> release_times;
  for (int ms = 0; ms < 120; ++ms) {
    clock_.AdvanceMs(1);
    const size_t before = callback_.released().size();
    pacer_.Process();
    if (callback_.released().size() > before) release_times.push_back(clock_.NowMs());
  }
  const auto released = callback_.released();
  ASSERT_EQ(3u, released.size());
  EXPECT_EQ(2, released[0].sequence_number);  // high first
  EXPECT_EQ(1, released[1].sequence_number);
  EXPECT_EQ(3, released[2].sequence_number);
  ASSERT_EQ(3u, release_times.size());
  EXPECT_EQ(31, release_times[1] - release_times[0]);
  EXPECT_EQ(31, release_times[2] - release_times[1]);
}

TEST_F(PacedSenderTest, SecondPacketBeforeAnyBitrateStartsRapidFlushing) {
  EnablePacing();
  pacer_.SendPacket(2, kSsrc, 1, clock_.NowMs(), 1000);
  EXPECT_FALSE(pacer_.RapidFlushing());
  pacer_.SendPacket(2, kSsrc, 2, clock_.NowMs(), 1000);
  EXPECT_TRUE(pacer_.RapidFlushing());
  // 1000 queued bytes: 4 kbit/s, times 1.6.
  EXPECT_EQ(6, pacer_.MediaBudgetTargetKbps());
  pacer_.UpdateBitrate(3, 0, 0);  // not higher: kept
  EXPECT_EQ(6, pacer_.MediaBudgetTargetKbps());
  pacer_.UpdateBitrate(100, 0, 0);
  EXPECT_EQ(160, pacer_.MediaBudgetTargetKbps());
  RunFor(200);
  EXPECT_EQ(2, ReleasedCount());
  EXPECT_FALSE(pacer_.RapidFlushing());
}

TEST_F(PacedSenderTest, RateControlGoesOffAfterThirtySecondsIdleAboveMultiplier9_5) {
  pacer_.SetStatus(true);
  pacer_.SetRateMultiplier(2.0f);  // off -> on
  ASSERT_TRUE(pacer_.RateControlOn());
  pacer_.SetRateMultiplier(10.0f);
  clock_.AdvanceMs(30000);
  pacer_.Process();
  EXPECT_TRUE(pacer_.RateControlOn());
  clock_.AdvanceMs(1);
  pacer_.Process();
  EXPECT_FALSE(pacer_.RateControlOn());
  EXPECT_TRUE(pacer_.SendPacket(2, kSsrc, 1, clock_.NowMs(), 100));
}

// Idle with rate control on at a high multiplier, the pacer is asked once:
// when rate control is due to go off.
TEST_F(PacedSenderTest, AnIdlePacerIsAskedWhenItsRateControlIsDueToGoOff) {
  int wakes = 0;
  pacer_.SetWakeUp([&wakes] { ++wakes; });
  pacer_.SetStatus(true);
  pacer_.SetRateMultiplier(2.0f);  // off -> on
  EXPECT_EQ(PacedSender::kIdleProcessIntervalMs, pacer_.TimeUntilNextProcess());
  EXPECT_EQ(0, wakes);
  pacer_.SetRateMultiplier(10.0f);
  EXPECT_EQ(1, wakes) << "a switch off is now ahead";
  EXPECT_EQ(30001, pacer_.TimeUntilNextProcess());
  clock_.AdvanceMs(30000);
  EXPECT_EQ(1, pacer_.TimeUntilNextProcess());
  clock_.AdvanceMs(1);
  EXPECT_EQ(0, pacer_.TimeUntilNextProcess());
  pacer_.Process();
  EXPECT_FALSE(pacer_.RateControlOn());
  EXPECT_EQ(PacedSender::kIdleProcessIntervalMs, pacer_.TimeUntilNextProcess());
  EXPECT_EQ(1, wakes);
}

TEST_F(PacedSenderTest, RateControlStaysOnAtLowMultiplierOrInFixedMode) {
  pacer_.SetStatus(true);
  pacer_.SetRateMultiplier(2.0f);
  pacer_.SetRateMultiplier(9.0f);
  clock_.AdvanceMs(40000);
  pacer_.Process();
  EXPECT_TRUE(pacer_.RateControlOn());

  pacer_.SetMode(true);
  pacer_.SetRateMultiplier(15.0f);  // fixed mode: multiplier pinned
  EXPECT_FLOAT_EQ(1.6f, pacer_.RateMultiplier());
  clock_.AdvanceMs(40000);
  pacer_.Process();
  EXPECT_TRUE(pacer_.RateControlOn());
}

TEST_F(PacedSenderTest, TimeUntilNextProcess) {
  pacer_.Process();
  EXPECT_EQ(5, pacer_.TimeUntilNextProcess());
  clock_.AdvanceMs(3);
  EXPECT_EQ(2, pacer_.TimeUntilNextProcess());
  clock_.AdvanceMs(4);
  EXPECT_EQ(0, pacer_.TimeUntilNextProcess());
}

// With a wake-up the pacer idles while a pass would do nothing, and calls
// the wake-up once for each change that gives it work.
TEST_F(PacedSenderTest, AnIdlePacerIsNotAskedUntilWorkComes) {
  int wakes = 0;
  pacer_.SetWakeUp([&wakes] { ++wakes; });
  EXPECT_EQ(PacedSender::kIdleProcessIntervalMs, pacer_.TimeUntilNextProcess()) << "off";
  EnablePacing();
  pacer_.UpdateBitrate(1000, 0, 0);
  pacer_.Process();
  EXPECT_EQ(PacedSender::kIdleProcessIntervalMs, pacer_.TimeUntilNextProcess()) << "empty";
  EXPECT_EQ(0, wakes);
  pacer_.SendPacket(2, kSsrc, 1, clock_.NowMs(), 500);
  EXPECT_EQ(1, wakes);
  EXPECT_EQ(5, pacer_.TimeUntilNextProcess());
  pacer_.SendPacket(2, kSsrc, 2, clock_.NowMs(), 500);
  EXPECT_EQ(1, wakes) << "already awake";
  RunFor(100);
  EXPECT_EQ(2, ReleasedCount());
  EXPECT_EQ(PacedSender::kIdleProcessIntervalMs, pacer_.TimeUntilNextProcess());
  pacer_.UpdateBitrate(1000, 100, 100);  // padding wanted
  EXPECT_EQ(2, wakes);
  pacer_.UpdateBitrate(1000, 0, 0);
  pacer_.Pause();
  pacer_.Process();
  EXPECT_EQ(PacedSender::kIdleProcessIntervalMs, pacer_.TimeUntilNextProcess());
  pacer_.Resume();
  EXPECT_EQ(2, wakes) << "resumed with nothing queued: still idle";
}

TEST_F(PacedSenderTest, SetRateMultiplierClampsAndSwitchesRateControl) {
  struct Case {
    float value;
    float multiplier;
    bool on_after;  // starting from rate control off
  };
  const Case cases[] = {
      {0.5f, 1.0f, true}, {25.0f, 20.0f, false}, {2.5f, 2.5f, true}, {5.0f, 5.0f, false}};
  for (const Case& c : cases) {
    RecordingPacerCallback callback;
    PacedSender pacer(&callback, 2000, 1.6f);
    pacer.SetRateMultiplier(c.value);
    EXPECT_FLOAT_EQ(c.multiplier, pacer.RateMultiplier()) << c.value;
    EXPECT_EQ(c.on_after, pacer.RateControlOn()) << c.value;
  }
}

TEST_F(PacedSenderTest, FailedSendKeepsThePacketFirstAndChargesAgain) {
  EnablePacing();
  pacer_.UpdateBitrate(2000, 0, 0);
  pacer_.SendPacket(2, kSsrc, 1, clock_.NowMs(), 500);
  pacer_.SendPacket(2, kSsrc, 2, clock_.NowMs(), 500);
  callback_.set_answer(false);
  RunFor(5);
  RunFor(5);
  callback_.set_answer(true);
  RunFor(5);
  const auto released = callback_.released();
  ASSERT_EQ(4u, released.size());
  EXPECT_EQ(1, released[0].sequence_number);
  EXPECT_EQ(1, released[1].sequence_number);
  EXPECT_EQ(1, released[2].sequence_number);
  EXPECT_EQ(2, released[3].sequence_number);
  EXPECT_EQ(0, pacer_.PendingBytes());
}

TEST_F(PacedSenderTest, DuplicateSequenceNumberInOneListIsQueuedOnce) {
  EnablePacing();
  pacer_.UpdateBitrate(2000, 0, 0);
  EXPECT_FALSE(pacer_.SendPacket(2, kSsrc, 7, clock_.NowMs(), 100));
  EXPECT_FALSE(pacer_.SendPacket(2, kSsrc, 7, clock_.NowMs(), 100));
  EXPECT_FALSE(pacer_.SendPacket(0, kSsrc, 7, clock_.NowMs(), 100));  // another list
  EXPECT_EQ(200, pacer_.PendingBytes());
  // An unknown priority joins the normal list.
  EXPECT_FALSE(pacer_.SendPacket(9, kSsrc, 7, clock_.NowMs(), 100));
  EXPECT_EQ(200, pacer_.PendingBytes());
}

TEST_F(PacedSenderTest, SwitchingOffEmptiesTheQueues) {
  EnablePacing();
  pacer_.UpdateBitrate(2000, 0, 0);
  pacer_.SendPacket(2, kSsrc, 1, clock_.NowMs(), 100);
  pacer_.SendPacket(3, kSsrc, 2, clock_.NowMs(), 100);
  pacer_.SetStatus(false);
  pacer_.SetStatus(true);
  EXPECT_EQ(0, pacer_.PendingBytes());
  RunFor(20);
  EXPECT_EQ(0, ReleasedCount());
}

TEST_F(PacedSenderTest, QueueAgeFollowsTheOldestFirstPacket) {
  EnablePacing();
  EXPECT_EQ(0, pacer_.QueueAgeMs());
  pacer_.Pause();
  pacer_.SendPacket(3, kSsrc, 1, clock_.NowMs() - 40, 100);
  pacer_.SendPacket(2, kSsrc, 2, clock_.NowMs() - 10, 100);
  EXPECT_EQ(40, pacer_.QueueAgeMs());
  RunFor(20);  // paused: nothing leaves
  EXPECT_EQ(60, pacer_.QueueAgeMs());
  EXPECT_EQ(0, ReleasedCount());

  RecordingPacerCallback callback;
  PacedSender ahead(&callback, 2000, 1.6f);
  ahead.SetStatus(true);
  ahead.SetMode(true);
  ahead.SendPacket(2, kSsrc, 1, clock_.NowMs() + 500, 100);
  EXPECT_EQ(0, ahead.QueueAgeMs());
}

TEST_F(PacedSenderTest, PaddingOnlyWithEmptyQueuesAndTheSmallerBudget) {
  EnablePacing();
  pacer_.UpdateBitrate(2000, 800, 400);
  callback_.set_padding_answer(-1);
  pacer_.Pause();
  pacer_.SendPacket(2, kSsrc, 1, clock_.NowMs(), 100);
  pacer_.Resume();
  clock_.AdvanceMs(10);
  pacer_.Process();
  // The media packet left, then padding up to the pad-up budget: 10 ms of
  // 400 kbit/s less the 100 bytes charged.
  ASSERT_EQ(1u, callback_.padding_requests().size());
  EXPECT_EQ(10 * 400 / 8 - 100, callback_.padding_requests()[0]);

  pacer_.UpdateBitrate(2000, 0, 400);
  callback_.Clear();
  RunFor(20);
  EXPECT_TRUE(callback_.padding_requests().empty());
}

}  // namespace
}  // namespace TavroRTC
