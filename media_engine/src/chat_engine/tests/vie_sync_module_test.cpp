#include "chat_engine/vie/vie_sync_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "media_engine/engine_call_log.h"
#include "media_engine/fake_audio_engine.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/utility/interface/codec_mode.h"

namespace {

using tavro::me_test::EngineCallLog;
using tavro::me_test::FakeAudioEngine;
using tavro::me_test::ManualMediaClock;
using tavro::me_test::ScopedTraceCapture;

// The video engine's side: keeps the delays it is given.
class RecordingSyncCallback : public TavroRTC::SyncCallback {
 public:
  int GetVideoDelayMs(int uid) override { return delays[uid]; }
  int SetVideoDelayMs(int uid, int delayMs, int flag) override {
    EXPECT_EQ(flag, 1);
    delays[uid] = delayMs;
    set_calls.push_back({uid, delayMs});
    return 0;
  }
  int NotifyNoAudioDelay(int uid, int maxDelayMs) override {
    no_audio.push_back({uid, maxDelayMs});
    return 0;
  }
  void GetRemoteUids(std::deque<uint32_t>& out) override {
    for (uint32_t uid : uids) out.push_back(uid);
  }
  std::map<int, int> delays;
  std::vector<std::pair<int, int>> set_calls;
  std::vector<std::pair<int, int>> no_audio;
  std::vector<uint32_t> uids;
};

// An audio side that answers for one user only when let: its playout pass
// holding the user table, as a busy machine keeps it.
class HeldAudioEngine : public FakeAudioEngine {
 public:
  using FakeAudioEngine::FakeAudioEngine;
  int GetDelayEstimate(unsigned int uid, int* jitterDelayMs, int* playoutDelayMs) override {
    if (static_cast<int>(uid) == held_uid) {
      std::unique_lock<std::mutex> lock(mutex_);
      asked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return let_; });
    }
    return FakeAudioEngine::GetDelayEstimate(uid, jitterDelayMs, playoutDelayMs);
  }
  bool WaitUntilAsked() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return asked_; });
  }
  void Let() {
    std::lock_guard<std::mutex> lock(mutex_);
    let_ = true;
    changed_.notify_all();
  }
  int held_uid = -1;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool let_ = false;
};

class ViESyncModuleTest : public ::testing::Test {
 protected:
  ~ViESyncModuleTest() override { TavroRTC::SetEvpCodecMode(true); }
  void UseEvp(bool evp) { TavroRTC::SetEvpCodecMode(evp); }

  ManualMediaClock clock_;
  EngineCallLog log_;
  FakeAudioEngine audio_{&log_};
  RecordingSyncCallback callback_;
  TavroRTC::ViESyncModule sync_{nullptr, nullptr, &callback_, &audio_};
};

TEST_F(ViESyncModuleTest, StandardModeMovesVideoDelayAnEighthTowardsAudio) {
  UseEvp(false);
  struct Case {
    int video;
    int jitter;
    int playout;
    int expected;
  };
  for (const Case& c : {Case{200, 20, 100, 190}, Case{203, 50, 150, 203}, Case{100, 100, 100, 112},
                        Case{0, 1, 0, 0}}) {
    SCOPED_TRACE(c.video);
    callback_.delays[5] = c.video;
    audio_.SetDelayEstimate(5, c.jitter, c.playout);
    sync_.AddUserSync(5, &audio_);
    EXPECT_EQ(sync_.Process(), 0);
    EXPECT_EQ(callback_.delays[5], c.expected);
  }
  // The render time follows the last playout delay.
  EXPECT_EQ(sync_.ComputeRenderTimeMs(5, 0), clock_.NowMs());
  audio_.SetDelayEstimate(5, 10, 70);
  sync_.Process();
  EXPECT_EQ(sync_.ComputeRenderTimeMs(5, 0), clock_.NowMs() - 70);
}

TEST_F(ViESyncModuleTest, StandardZeroEstimatesChangeNothingAndReportTheFourthOnce) {
  UseEvp(false);
  callback_.delays[9] = 200;
  sync_.AddUserSync(9, &audio_);
  audio_.SetDelayEstimate(9, 0, 80);
  for (int i = 0; i < 6; ++i) sync_.Process();
  EXPECT_TRUE(callback_.set_calls.empty());
  ASSERT_EQ(callback_.no_audio.size(), 1u);
  EXPECT_EQ(callback_.no_audio[0], std::make_pair(9, 10000));
  // A measured estimate restarts the count.
  audio_.SetDelayEstimate(9, 40, 80);
  sync_.Process();
  EXPECT_EQ(callback_.delays[9], 190);
  audio_.SetDelayEstimate(9, 0, 80);
  for (int i = 0; i < 4; ++i) sync_.Process();
  EXPECT_EQ(callback_.no_audio.size(), 2u);
}

TEST_F(ViESyncModuleTest, EvpZeroEstimatesAreUsedThirdAndFourthThenCountAsZero) {
  UseEvp(true);
  sync_.AddUserSync(3, &audio_);
  audio_.SetDelayEstimate(3, 0, 100);
  sync_.Process();
  sync_.Process();
  EXPECT_TRUE(callback_.set_calls.empty());
  sync_.Process();  // A = 100: 0.3 x 100
  sync_.Process();  // 0.3 x 100 + 0.7 x 30
  sync_.Process();  // A = 0: 0.2 x 0 + 0.8 x 51
  std::vector<std::pair<int, int>> expected{{3, 30}, {3, 51}, {3, 40}};
  EXPECT_EQ(callback_.set_calls, expected);
  EXPECT_TRUE(callback_.no_audio.empty());
}

TEST_F(ViESyncModuleTest, EvpRenderDelayClimbsAtMostOneHundredPerFrame) {
  UseEvp(true);
  sync_.AddUserSync(4, &audio_);
  audio_.SetDelayEstimate(4, 1000, 0);
  sync_.Process();  // smoothed jitter 300
  uint32_t rtp = 90000;
  EXPECT_EQ(sync_.ComputeRenderTimeMs(4, rtp), clock_.NowMs());
  std::vector<int64_t> applied;
  for (int i = 0; i < 4; ++i) {
    clock_.AdvanceMs(33);
    rtp += 3000;
    applied.push_back(sync_.ComputeRenderTimeMs(4, rtp) - clock_.NowMs());
  }
  EXPECT_EQ(applied, (std::vector<int64_t>{100, 200, 300, 300}));
  // Falling target: at most 20 ms less per frame.
  audio_.SetDelayEstimate(4, 100, 0);
  sync_.Process();  // 0.2 x 100 + 0.8 x 300 = 260
  clock_.AdvanceMs(33);
  rtp += 3000;
  EXPECT_EQ(sync_.ComputeRenderTimeMs(4, rtp) - clock_.NowMs(), 280);
}

TEST_F(ViESyncModuleTest, EvpFramesCloserThanTwentyFiveMsAreSpacedOut) {
  UseEvp(true);
  sync_.AddUserSync(6, &audio_);
  const int64_t first = sync_.ComputeRenderTimeMs(6, 1000);
  // Same timestamp, same instant: 25 ms spacing less 20 ms slack.
  EXPECT_EQ(sync_.ComputeRenderTimeMs(6, 1000), first + 5);
  EXPECT_EQ(sync_.ComputeRenderTimeMs(6, 1000 + 90 * 10), first + 10);
  // Unknown user: now.
  EXPECT_EQ(sync_.ComputeRenderTimeMs(77, 1000), clock_.NowMs());
}

TEST_F(ViESyncModuleTest, DisabledSyncZeroesEvpDelayOnly) {
  for (bool evp : {false, true}) {
    SCOPED_TRACE(evp);
    UseEvp(evp);
    callback_.set_calls.clear();
    callback_.delays[2] = 200;
    audio_.SetDelayEstimate(2, 100, 100);
    sync_.AddUserSync(2, &audio_);
    sync_.EnableAvSync(false);
    sync_.Process();
    if (evp)
      EXPECT_EQ(callback_.set_calls, (std::vector<std::pair<int, int>>{{2, 0}}));
    else
      EXPECT_TRUE(callback_.set_calls.empty());
    sync_.EnableAvSync(true);
  }
}

TEST_F(ViESyncModuleTest, ProcessAddsRemoteUsersAndSkipsFailedEstimates) {
  UseEvp(false);
  ScopedTraceCapture trace;
  callback_.uids = {11, 12};
  callback_.delays[11] = 100;
  callback_.delays[12] = 100;
  audio_.SetDelayEstimate(11, 20, 0);
  audio_.SetDelayEstimate(12, 20, 0, -1);
  EXPECT_EQ(sync_.Process(), 0);
  EXPECT_EQ(callback_.set_calls, (std::vector<std::pair<int, int>>{{11, 90}}));
  trace.Flush();
  EXPECT_EQ(trace.sink().Matching("VE_GetDelayEstimate error for user 12").size(), 1u);
  // Removed users come back from the engine's list.
  sync_.RemoveUserSync(11);
  callback_.set_calls.clear();
  sync_.Process();
  EXPECT_EQ(callback_.set_calls.size(), 1u);
}

TEST_F(ViESyncModuleTest, ProcessWithoutAudioInterfaceTracesAndDoesNothing) {
  ScopedTraceCapture trace;
  callback_.uids = {1};
  sync_.AddUserSync(1, nullptr);
  EXPECT_EQ(sync_.Process(), 0);
  trace.Flush();
  EXPECT_EQ(trace.sink()
                .Matching("Sync module process alive but sync interface or callback not registered")
                .size(),
            1u);
  EXPECT_EQ(log_.Count("che:GetDelayEstimate"), 0);
}

// A user's leave or join waits for no other user's answer: the sweep asks
// without the lock. Whoever left while asked gets no delay set afterwards.
TEST_F(ViESyncModuleTest, UsersLeaveAndJoinWhileTheAudioSideHoldsAnAnswer) {
  UseEvp(false);
  HeldAudioEngine audio(&log_);
  TavroRTC::ViESyncModule sync(nullptr, nullptr, &callback_, &audio);
  for (int uid : {21, 22}) {
    callback_.delays[uid] = 200;
    audio.SetDelayEstimate(static_cast<unsigned int>(uid), 40, 80);
    sync.AddUserSync(uid, &audio);
  }
  audio.held_uid = 21;
  auto sweep = std::async(std::launch::async, [&] { return sync.Process(); });
  ASSERT_TRUE(audio.WaitUntilAsked());
  struct Step {
    const char* name;
    std::function<void()> call;
  };
  const Step steps[] = {
      {"the held user leaves", [&] { sync.RemoveUserSync(21); }},
      {"another user joins", [&] { sync.AddUserSync(23, &audio); }},
      {"sync is switched", [&] { sync.EnableAvSync(true); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto done = std::async(std::launch::async, step.call);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) audio.Let();
  }
  audio.Let();
  EXPECT_EQ(sweep.get(), 0);
  // 22 was asked after the held answer; 23 joined after the sweep began.
  EXPECT_EQ(callback_.set_calls, (std::vector<std::pair<int, int>>{{22, 190}}));
  callback_.set_calls.clear();
  callback_.delays[23] = 200;
  audio.SetDelayEstimate(23, 40, 80);
  sync.Process();
  EXPECT_EQ(callback_.set_calls, (std::vector<std::pair<int, int>>{{22, 182}, {23, 190}}));
}

TEST_F(ViESyncModuleTest, ProcessRunsOnceASecond) {
  EXPECT_EQ(sync_.TimeUntilNextProcess(), 1000);
  clock_.AdvanceMs(300);
  EXPECT_EQ(sync_.TimeUntilNextProcess(), 700);
  clock_.AdvanceMs(800);
  EXPECT_EQ(sync_.TimeUntilNextProcess(), -100);
  sync_.Process();
  EXPECT_EQ(sync_.TimeUntilNextProcess(), 1000);
  EXPECT_EQ(sync_.ChangeId(5), 0);
}

}  // namespace
