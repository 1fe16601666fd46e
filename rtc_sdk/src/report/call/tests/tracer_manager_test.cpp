// The tracer manager inside the real call context, on the fake call layer:
// what it emits at a call's start and as the local sending state changes.
#include "rtc_sdk/src/report/call/tracer_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"

namespace tavro {
namespace rtc {
namespace {

// Everything the manager emits, in order, as short texts.
struct Emitted : sigslot::has_slots<> {
  std::vector<std::string> seen;
  void attach(CallContext::SignalCollection& s) {
    s.audioSendingStopped.connect(this, &Emitted::audioStopped);
    s.videoSendingStopped.connect(this, &Emitted::videoStopped);
    s.localAudioDisabledTrace.connect(this, &Emitted::audioDisabled);
    s.localAudioEnabledTrace.connect(this, &Emitted::audioEnabled);
    s.localVideoDisabledTrace.connect(this, &Emitted::videoDisabled);
    s.localVideoEnabledTrace.connect(this, &Emitted::videoEnabled);
    s.muteAllPeersAudio.connect(this, &Emitted::allAudio);
    s.muteAllPeersVideo.connect(this, &Emitted::allVideo);
    s.defaultSubscriptionReported.connect(this, &Emitted::defaults);
  }
  void audioStopped(const std::string& r) { seen.push_back("audio stopped " + r); }
  void videoStopped(const std::string& r) { seen.push_back("video stopped " + r); }
  void audioDisabled() { seen.push_back("audio disabled"); }
  void audioEnabled() { seen.push_back("audio enabled"); }
  void videoDisabled() { seen.push_back("video disabled"); }
  void videoEnabled() { seen.push_back("video enabled"); }
  void allAudio(bool m) { seen.push_back(std::string("all audio ") + (m ? "muted" : "unmuted")); }
  void allVideo(bool m) { seen.push_back(std::string("all video ") + (m ? "muted" : "unmuted")); }
  void defaults(int streams) { seen.push_back("default streams " + std::to_string(streams)); }
};

protocol::CmdJoinChannel joinCmd() {
  protocol::CmdJoinChannel cmd;
  cmd.channelKey = "abcdefgh";
  cmd.channelName = "room";
  cmd.uid = 7;
  return cmd;
}

class TracerManagerTest : public commons::testing::LogFileTest {
 protected:
  TracerManagerTest() : LogFileTest("tracer_manager_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    fake_call::installFakeCallServices(&services_);
    CallServiceCreators creators = callServiceCreators();
    creators.tracerManager = createTracerManager;
    installCallServiceCreators(creators);
    make();
  }
  // A broadcaster, so the local user is not muted by the role.
  void make() {
    call_.reset();
    call_.reset(new CallContext(host_, dir_));
    emitted_.attach(call_->signals());
    ASSERT_EQ(host_.set(R"({"rtc.client_role":1})"), 0);
  }
  void TearDown() override {
    call_.reset();
    fake_call::installFakeCallServices(nullptr);
    LogFileTest::TearDown();
  }
  std::vector<std::string> join() {
    emitted_.seen.clear();
    protocol::CmdJoinChannel cmd = joinCmd();
    EXPECT_EQ(call_->joinChannel(cmd), 0);
    return take();
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(emitted_.seen);
    return out;
  }
  using Seen = std::vector<std::string>;

  fake_call::ServiceLog services_;
  fake_call::FakeCallEngineContext host_;
  std::unique_ptr<CallContext> call_;
  Emitted emitted_;
};

TEST_F(TracerManagerTest, ACallStartingStoppedReportsEveryReasonInFlagOrder) {
  ASSERT_EQ(host_.set(R"({"rtc.audio.enabled":false})"), 0);
  ASSERT_EQ(host_.set(R"({"rtc.video.capture":false,"rtc.video.mute_me":true,"rtc.audio.mute_me":true})"), 0);
  EXPECT_EQ(join(), (Seen{"audio stopped Disabled;Mute-Self;", "video stopped Disabled;No-Capture;Mute-Self;"}));
  // A further reason while stopped, or one going while others remain: nothing.
  ASSERT_EQ(host_.set(R"({"rtc.audio.paused":true})"), 0);
  EXPECT_EQ(take(), Seen{});
  call_->muteLocalAudioStream(false);
  EXPECT_EQ(take(), Seen{});
  ASSERT_EQ(host_.set(R"({"rtc.audio.mute_me":true})"), 0);
  EXPECT_EQ(take(), Seen{});

  // A manager made now tells what holds, every reason in flag order.
  TracerManager fresh(*call_);
  EXPECT_EQ(take(), (Seen{"audio stopped Disabled;Paused;Mute-Self;",
                          "video stopped Disabled;No-Capture;Mute-Self;"}));
  std::string reasons = "stale";
  EXPECT_TRUE(fresh.isAudioSendingStopped(reasons));
  EXPECT_EQ(reasons, "Disabled;Paused;Mute-Self;");
}

TEST_F(TracerManagerTest, EnableSignalsEmitOnChangesAndAStopOnlyFromSending) {
  EXPECT_EQ(join(), (Seen{"video stopped Disabled;"})) << "video starts disabled, audio sending";
  call_->signals().enableAudio(true);
  EXPECT_EQ(take(), Seen{}) << "audio already counts as enabled";
  call_->signals().enableAudio(false);
  EXPECT_EQ(take(), Seen{"audio disabled"}) << "the signal alone, the parameter still says enabled";
  call_->signals().enableAudio(true);
  call_->signals().enableAudio(true);
  EXPECT_EQ(take(), Seen{"audio enabled"});

  call_->muteLocalAudioStream(true);
  EXPECT_EQ(take(), Seen{"audio stopped Mute-Self;"});
  call_->muteLocalAudioStream(true);
  EXPECT_EQ(take(), Seen{});
  call_->muteLocalAudioStream(false);
  EXPECT_EQ(take(), Seen{}) << "back to sending emits nothing";
  call_->muteLocalAudioStream(true);
  EXPECT_EQ(take(), Seen{"audio stopped Mute-Self;"});

  ASSERT_EQ(host_.set(R"({"rtc.video.enabled":true})"), 0);
  EXPECT_EQ(take(), Seen{"video enabled"});
  ASSERT_EQ(host_.set(R"({"rtc.video.capture":false})"), 0);
  call_->signals().localVideoCaptureEnabled(false);
  EXPECT_EQ(take(), Seen{"video stopped No-Capture;"});
}

TEST_F(TracerManagerTest, TheStartingStateNamesMutedPeersAndTheDefaultStreams) {
  struct Row {
    const char* settings;
    Seen expected;
  } rows[] = {
      {R"({"rtc.video.enabled":true})", {}},
      {R"({"rtc.video.enabled":true,"rtc.video.set_remote_default_video_stream_type":1})", {"default streams 3"}},
      {R"({"rtc.video.enabled":true,"rtc.video.set_default_mute_peers":true})", {"default streams 1"}},
      {R"({"rtc.video.enabled":true,"rtc.video.set_default_mute_peers":true,"rtc.audio.set_default_mute_peers":true})",
       {"default streams 0"}},
      {R"({"rtc.video.enabled":true,"rtc.audio.set_default_mute_peers":true})", {"default streams 4"}},
      {R"({"rtc.video.enabled":true,"rtc.audio.mute_peers":true,"rtc.video.mute_peers":true})",
       {"all audio muted", "all video muted"}},
  };
  for (const Row& r : rows) {
    make();
    ASSERT_EQ(host_.set(r.settings), 0) << r.settings;
    take();
    Seen got = join();
    // Mute-all-peers settings also reach the collection from the call context.
    got.erase(std::remove_if(got.begin(), got.end(), [](const std::string& s) { return s == "video enabled"; }),
              got.end());
    EXPECT_EQ(got, r.expected) << r.settings;
    call_->leaveChannel();
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
