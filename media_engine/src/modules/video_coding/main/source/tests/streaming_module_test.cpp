// The large-group policy on scripted users reports: who gets the high
// stream, how the engine's own size, frame rate and bitrate follow the group
// size; and the module's thread on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_engine/engine_call_log.h"
#include "media_engine/fake_large_group.h"
#include "media_engine/manual_media_clock.h"
#include "modules/video_coding/main/source/streaming_module_impl.h"

namespace TavroRTC {
namespace {

using tavro::me_test::EngineCallLog;
using tavro::me_test::FakeChatEngineShell;
using tavro::me_test::FakeLargeGroupVideoEngine;

struct ReportUser {
  unsigned uid;
  int rendered;  // frames in the period
  bool high;
  int viewWidth = 640, viewHeight = 360;
  bool connected = true;
};

std::string Report(const std::vector<ReportUser>& users, int bps, int fps, int w, int h) {
  std::string text = " users: " + std::to_string(users.size()) + "\n";
  for (const ReportUser& u : users) {
    text += " size " + std::to_string(u.viewWidth) + " x " + std::to_string(u.viewHeight) +
            " rendered " + std::to_string(u.rendered) + " high " + (u.high ? "1" : "0") +
            " vedio 640 x 360 uid " + std::to_string(u.uid) + " connected " +
            (u.connected ? "1" : "0") + "\n";
  }
  return text + " bpscfg " + std::to_string(bps) + " fpscfg " + std::to_string(fps) + " sizecfg " +
         std::to_string(w) + " x " + std::to_string(h) + "\n";
}

// n connected users, the first watched well on the high stream.
std::vector<ReportUser> Group(int n) {
  std::vector<ReportUser> users;
  for (int i = 0; i < n; ++i) users.push_back({100u + i, i == 0 ? 60 : 2, i == 0});
  return users;
}

class PolicyTest : public ::testing::Test {
 protected:
  PolicyTest() : engine_(&log_) {}
  bool Run(const std::string& report) {
    engine_.SetReport(report);
    return policy_.Run(&engine_, &engine_, 4000);
  }
  EngineCallLog log_;
  FakeLargeGroupVideoEngine engine_;
  StreamingPolicy policy_;
};

TEST_F(PolicyTest, ThreeOnlineUsersChangeNothing) {
  std::vector<ReportUser> users = Group(4);
  users[3].connected = false;
  EXPECT_FALSE(Run(Report(users, 500000, 15, 640, 360)));
  EXPECT_EQ(3, policy_.OnlineUsers());
  EXPECT_TRUE(engine_.selected.empty());
  EXPECT_TRUE(engine_.resolutions.empty());
  EXPECT_TRUE(engine_.bitrates.empty());
  EXPECT_TRUE(engine_.rates.empty());
}

TEST_F(PolicyTest, EightUsersLowerTheOwnStreamAndTheBestWatchedGetsTheHighStream) {
  ASSERT_TRUE(Run(Report(Group(8), 500000, 15, 640, 360)));
  ASSERT_EQ(8u, engine_.selected.size());
  EXPECT_EQ(std::make_pair(100u, 0), engine_.selected[0]);
  for (size_t i = 1; i < 8; ++i) EXPECT_EQ(1, engine_.selected[i].second) << i;
  EXPECT_EQ((std::vector<std::pair<int, int>>{{320, 320}}), engine_.resolutions);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 8}}), engine_.rates);
  EXPECT_EQ((std::vector<unsigned>{50000}), engine_.bitrates);
}

TEST_F(PolicyTest, ShrinkingGroupRestoresTheOriginalSizeOnlyUpTo230400Pixels) {
  struct Case {
    int width, height;
    bool restored;
  };
  const Case cases[] = {{640, 360, true}, {1280, 720, false}};
  for (const Case& c : cases) {
    StreamingPolicy policy;
    FakeLargeGroupVideoEngine engine(&log_);
    engine.SetReport(Report(Group(13), 500000, 15, c.width, c.height));
    ASSERT_TRUE(policy.Run(&engine, &engine, 4000));
    ASSERT_EQ((std::vector<std::pair<int, int>>{{240, 240}}), engine.resolutions) << c.width;
    engine.SetReport(Report(Group(5), 100000, 8, 240, 240));
    ASSERT_TRUE(policy.Run(&engine, &engine, 4000));
    if (c.restored) {
      ASSERT_EQ(2u, engine.resolutions.size()) << c.width;
      EXPECT_EQ(std::make_pair(c.width, c.height), engine.resolutions[1]);
    } else {
      EXPECT_EQ(1u, engine.resolutions.size()) << c.width;
    }
    EXPECT_EQ(c.width, policy.Original().width);  // kept from the first report
  }
}

TEST_F(PolicyTest, ScoresFollowTheWatchedRateStreamAndViewSize) {
  std::vector<ReportUser> users = {
      {1, 8, true},                  // 2 fps on the high stream: 0.125 + 1.0 x 2
      {2, 20, true},                 // 5 fps, high: 1 + 2
      {3, 20, false, 640, 360},      // low stream: ratio 0.25, below 0.8: low
      {4, 2, true},                  // below 1 fps: low
      {5, 20, true, 320, 180},       // a small view: ratio 0.25: low
  };
  ASSERT_TRUE(Run(Report(users, 500000, 15, 640, 360)));
  const std::vector<StreamingPolicy::User>& u = policy_.Users();
  EXPECT_FLOAT_EQ(2.125f, u[0].score);
  EXPECT_EQ(StreamingPolicy::kCandidate, u[0].state);
  EXPECT_FLOAT_EQ(3.0f, u[1].score);
  EXPECT_EQ(StreamingPolicy::kHigh, u[1].state);
  EXPECT_EQ(StreamingPolicy::kLow, u[2].state);
  EXPECT_EQ(StreamingPolicy::kLow, u[3].state);
  EXPECT_EQ(StreamingPolicy::kLow, u[4].state);
  EXPECT_EQ(std::make_pair(2u, 0), engine_.selected[1]);
}

TEST_F(PolicyTest, UnreadableReportsFail) {
  const std::string good = Report(Group(4), 500000, 15, 640, 360);
  const std::string reports[] = {
      "",
      " users: 0\n",
      " users: 4\n size 1 x 1 rendered 1 high 1 vedio 1 x 1 uid 1 connected 1\n",  // lines missing
      good.substr(0, good.rfind(" bpscfg")),                                     // no settings line
      " users: 4000000000\n",
  };
  for (const std::string& r : reports) EXPECT_FALSE(Run(r)) << r;
  EXPECT_TRUE(engine_.selected.empty());
  EXPECT_FALSE(policy_.Run(nullptr, nullptr, 4000));
  EXPECT_EQ(0, policy_.OnlineUsers());
}

TEST(StreamingModuleThread, RunsOnlyMoreThanFourSecondsAfterItsFirstTick) {
  tavro::me_test::ManualMediaClock clock;
  EngineCallLog log;
  FakeLargeGroupVideoEngine engine(&log);
  engine.SetReport(Report(Group(8), 500000, 15, 640, 360));
  FakeChatEngineShell chat;
  StreamingModuleImpl module(&chat);
  module.SetLargeGroupCall(true);
  ASSERT_TRUE(module.LargeGroupCall());
  module.StartThread();  // no video engine yet
  EXPECT_FALSE(module.Running());
  chat.video = &engine;
  module.SetLargeGroupCall(false);  // engines exist: no effect
  EXPECT_TRUE(module.LargeGroupCall());
  module.ApplyLargeGroupMode(&engine);
  EXPECT_EQ((std::vector<bool>{true}), engine.largeGroupMode);
  module.StartThread();
  ASSERT_TRUE(module.Running());
  ASSERT_TRUE(clock.WaitForSleepers(1));
  auto step = [&] {
    const uint64_t since = tavro::me_test::ManualMediaClock::Registrations();
    clock.AdvanceMs(StreamingModuleImpl::kTickMs);
    return clock.WaitForNewSleep(since, 1);
  };
  ASSERT_TRUE(step());  // the first tick only notes the time
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(step()) << i;  // 4000 ms: not more than 4 s
  EXPECT_EQ(0, module.Runs());
  EXPECT_EQ(0, engine.Reports());
  ASSERT_TRUE(step());
  EXPECT_EQ(1, module.Runs());
  EXPECT_EQ(1, engine.Reports());
  module.Release();
  EXPECT_FALSE(module.Running());
  std::lock_guard<std::mutex> lock(engine.mutex);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{320, 320}}), engine.resolutions);
}

}  // namespace
}  // namespace TavroRTC
