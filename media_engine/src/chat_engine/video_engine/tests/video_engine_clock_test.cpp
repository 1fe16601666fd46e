// Rules timed on the engine's tick clock, driven by the kit's manual clock.
#include "chat_engine/video_capturer/tavro_video_input.h"
#include "chat_engine/video_engine/tests/video_engine_rig.h"
#include "media_engine/fake_video_capturer.h"
#include "media_engine/fake_video_engine.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"

namespace tavro {
namespace me_test {
namespace {

using media::IVideoListener;
using media::VideoEngine;

class ClockedEngineTest : public ::testing::Test {
 protected:
  void Start(int engineMode) {
    rig.collection->writeBool("che.video.standardVP8", true);
    rig.collection->engineMode = engineMode;
    rig.Build();
    ASSERT_EQ(rig.engine->Init(), 0);
  }
  void Packet(uint32_t uid) {
    TestPacket p(100, 1);
    ASSERT_EQ(rig.engine->receiveNetPacket(uid, p.info), 0);
  }
  void BackChannel(uint32_t uid) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(rig.engine->receiveBackChannelPacket(uid, bytes, 4, false), 0);
  }
  ManualMediaClock clock;
  EngineRig rig;
};

TEST_F(ClockedEngineTest, UserWithoutViewCountsFreezesByClass) {
  Start(1);
  Packet(5);
  for (int64_t step : {0, 350, 650}) {
    clock.AdvanceMs(step);
    auto picture = MakePicture(32, 32, 1000, 0);
    ASSERT_EQ(rig.engine->FrameToRender(5, *picture), 0);
  }
  IVideoListener::RemoteVideoStat s;
  ASSERT_TRUE(rig.engine->remoteStat(5, &s));
  EXPECT_EQ(s.freeze300Count, 2);
  EXPECT_EQ(s.freeze300Ms, 1000);
  EXPECT_EQ(s.freeze500Count, 1);
  EXPECT_EQ(s.freeze500Ms, 650);
  EXPECT_EQ(s.freeze600Count, 1);
  EXPECT_EQ(s.freeze600Ms, 650);
  EXPECT_EQ(s.maxRenderGap, 650);

  clock.AdvanceMs(300);
  auto picture = MakePicture(32, 32, 1000, 0);
  ASSERT_EQ(rig.engine->FrameToRender(5, *picture), 0);
  ASSERT_TRUE(rig.engine->remoteStat(5, &s));
  EXPECT_EQ(s.freeze300Count, 2) << "a gap of exactly 300 ms is no freeze";
}

TEST_F(ClockedEngineTest, SilentUserIsReportedThenDisconnectedAndKept) {
  Start(0);
  ScopedTraceCapture capture;
  Packet(7);
  auto picture = MakePicture(32, 32, 1000, 0);
  ASSERT_EQ(rig.engine->FrameToRender(7, *picture), 0);
  ASSERT_EQ(rig.listener.Calls("onRemoteFirstFrameDecoded").size(), 1u);
  // Video stops; back-channel packets keep the decode module in use.
  for (int i = 0; i < 4; ++i) {
    clock.AdvanceMs(1000);
    BackChannel(7);
    rig.engine->checkRemoteStreams();
  }
  EXPECT_TRUE(rig.listener.Calls("onRemoteVideoInterrupted").empty()) << "4000 ms is not over";
  clock.AdvanceMs(500);
  BackChannel(7);
  rig.engine->checkRemoteStreams();
  auto interrupted = rig.listener.Calls("onRemoteVideoInterrupted");
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0].uid, 7u);
  EXPECT_EQ(interrupted[0].a, 4500);
  EXPECT_TRUE(rig.engine->remoteStat(7, nullptr)) << "still connected";

  // No decode use for more than 4 s: gone, but the participant is kept.
  clock.AdvanceMs(4001);
  rig.engine->checkRemoteStreams();
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("uid (7) disconnect").empty());
  EXPECT_EQ(rig.log.Count("unpacker:StopUserDecoding"), 1);
  EXPECT_EQ(rig.log.Count("unpacker:RemoveUser"), 1);
  EXPECT_EQ(rig.bc->removed_users, std::vector<uint32_t>{7});
  EXPECT_FALSE(rig.engine->remoteStat(7, nullptr));
  Participant* p = rig.table.FindParticipant(7);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->reattach);
  EXPECT_EQ(p->GetVcm(), nullptr);
  EXPECT_FALSE(p->DecodingThreadRunning());

  // A new packet brings the user back with a new module (the old one is
  // gone: only the count of modules made is read).
  const size_t made = rig.made.size();
  Packet(7);
  EXPECT_EQ(rig.made.size(), made + 1);
  EXPECT_NE(rig.table.FindParticipant(7)->GetVcm(), nullptr);
  // Its first picture after the return is reported again.
  ASSERT_EQ(rig.engine->FrameToRender(7, *picture), 0);
  EXPECT_EQ(rig.listener.Calls("onRemoteFirstFrameDecoded").size(), 2u);
}

TEST_F(ClockedEngineTest, LiveModeReportsNoInterruptionAndWaitsFifteenSeconds) {
  Start(1);
  ScopedTraceCapture capture;
  Packet(7);
  clock.AdvanceMs(4500);
  rig.engine->checkRemoteStreams();
  EXPECT_TRUE(rig.listener.Calls("onRemoteVideoInterrupted").empty());
  EXPECT_TRUE(rig.engine->remoteStat(7, nullptr)) << "under the live limit";
  clock.AdvanceMs(10000);
  rig.engine->checkRemoteStreams();
  EXPECT_TRUE(rig.engine->remoteStat(7, nullptr));
  clock.AdvanceMs(501);
  rig.engine->checkRemoteStreams();
  EXPECT_FALSE(rig.engine->remoteStat(7, nullptr));
  capture.Flush();
  EXPECT_FALSE(capture.sink().Matching("uid (7) disconnect").empty());
  EXPECT_TRUE(rig.listener.Calls("onRemoteVideoInterrupted").empty());
}

// A user whose requested stream has not arrived is asked again at every check.
TEST_F(ClockedEngineTest, StreamRequestsAreRepeatedUntilTheRequestedStreamArrives) {
  struct Case {
    const char* name;
    bool intraMode, skarMode, listener;
    int requested, current;
    size_t intraPerCheck, feedbackPerCheck;
  };
  const Case cases[] = {
      {"high asked, low arrives", true, false, true, 0, 1, 1, 0},
      {"high asked and arriving", true, false, true, 0, 0, 0, 0},
      {"high asked without the intra mode", false, false, true, 0, 1, 0, 0},
      {"low asked, high arrives", false, true, true, 1, 0, 0, 1},
      {"low asked and arriving", false, true, true, 1, 1, 0, 0},
      {"low asked without a listener", false, true, false, 1, 0, 0, 0},
      {"nothing asked", true, true, true, -1, 1, 0, 0},
  };
  Start(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t intraBefore = rig.bc->IntraRequests().size();
    const size_t feedbackBefore = rig.listener.Calls("sendVideoRtcpFeedbackPacket").size();
    rig.engine->setVideoListener(c.listener ? &rig.listener : nullptr);
    rig.table.CreateParticipant(9);
    Participant* p = rig.table.FindParticipant(9);
    ASSERT_NE(p, nullptr);
    p->intraRequestMode = c.intraMode;
    p->skarFeedbackMode = c.skarMode;
    p->requestedStreamType = c.requested;
    p->streamType = c.current;
    for (int check = 0; check < 2; ++check) rig.engine->checkRemoteStreams();
    const auto intra = rig.bc->IntraRequests();
    ASSERT_EQ(intra.size() - intraBefore, 2 * c.intraPerCheck);
    for (size_t i = intraBefore; i < intra.size(); ++i)
      EXPECT_EQ(intra[i], std::make_pair(9u, true)) << "forced";
    const auto all = rig.listener.Calls("sendVideoRtcpFeedbackPacket");
    ASSERT_EQ(all.size() - feedbackBefore, 2 * c.feedbackPerCheck);
    for (auto f = all.begin() + static_cast<long>(feedbackBefore); f != all.end(); ++f) {
      EXPECT_EQ(f->uid, 9u);
      EXPECT_EQ(f->a, 6);
      EXPECT_EQ(f->b, 1);
    }
  }
}

TEST_F(ClockedEngineTest, OnlyAUserThatNeverDecodedLosesItsLastPicture) {
  Start(0);
  Packet(7);
  rig.table.CreateParticipant(8);
  for (uint32_t uid : {7u, 8u}) {
    auto picture = MakePicture(32, 32, 1000, 0);
    ASSERT_EQ(rig.table.FindParticipant(uid)->lastFrame.CopyFrame(*picture), 0);
  }
  rig.table.CreateParticipant(9);
  rig.engine->checkRemoteStreams();
  EXPECT_FALSE(rig.table.FindParticipant(7)->lastFrame.IsZeroSize()) << "decoding user";
  EXPECT_TRUE(rig.table.FindParticipant(8)->lastFrame.IsZeroSize());
  EXPECT_TRUE(rig.table.FindParticipant(9)->lastFrame.IsZeroSize()) << "stays empty";
}

// A low bandwidth level is reported once it held 500 ms; a good one at once.
TEST_F(ClockedEngineTest, ALowBandwidthLevelIsReportedOnceItHolds) {
  Start(1);
  VideoEngine& engine = *rig.engine;
  const struct {
    int64_t advanceMs;
    int level;
    size_t reports;
  } steps[] = {
      {0, 90, 0},    // already good
      {0, 50, 0},    // the first low report only starts the wait
      {400, 50, 0},  // not long enough
      {200, 50, 1},  // 600 ms after the first low one
      {100, 40, 1},  // still low
      {0, 0, 1},     // ignored
      {0, 81, 2},    // good again at once
      {0, 50, 2},    // the wait starts over
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.advanceMs) + " ms, level " + std::to_string(s.level));
    clock.AdvanceMs(s.advanceMs);
    engine.OnBandwidthLevel(s.level);
    EXPECT_EQ(rig.listener.Calls("onBandWidthLevelChanged").size(), s.reports);
  }
  const auto calls = rig.listener.Calls("onBandWidthLevelChanged");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].a, 0);
  EXPECT_EQ(calls[0].b, 1);
  EXPECT_EQ(calls[1].a, 1);
  EXPECT_EQ(calls[1].b, 0);
}

// Under A/V sync the adapter stamps pictures with the engine clock since
// the shared base: a stamp that does not grow is dropped and the base
// starts over, and the next picture is taken on the new base.
TEST(VideoInputAvSync, AnEqualStampIsDroppedAndTheNextPictureReBases) {
  ManualMediaClock clock;
  EngineCallLog log;
  FakeVideoCapturer capturer(&log);
  FakeVideoEngine engine(&log);
  std::mutex mutex;
  std::vector<int64_t> stamps;
  engine.onDeliverFrame = [&](int, TavroRTC::I420VideoFrame* f) {
    std::lock_guard<std::mutex> lock(mutex);
    stamps.push_back(f->render_time_ms());
  };
  engine.onCaptureHook = [](TavroRTC::I420VideoFrame*) { return true; };
  auto delivered = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return stamps.size();
  };
  ScopedTraceCapture trace;
  TavroVideoInput input(&capturer, &engine);
  TavroVideoInput::Settings settings;
  settings.avSync = [] { return true; };
  input.setSettings(settings);
  ASSERT_TRUE(input.Init("External Push Device"));
  VideoCaptureCapability cap;
  cap.width = 16;
  cap.height = 16;
  cap.frameRate = 15;
  ASSERT_EQ(input.Start(cap), 0);
  auto picture = MakePicture(16, 16, 0, 0);
  TrackVideoFrame r;
  r.type = TrackVideoFrame::kI420Frame;
  r.width = r.height = 16;
  r.frame = picture.get();
  // Each push waits until the adapter's thread is done with the last one.
  auto push = [&](size_t expected) {
    capturer.Push(r);
    EXPECT_TRUE(WaitUntil([&] { return delivered() == expected; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };

  push(1);
  push(1);  // the same engine time
  clock.AdvanceMs(40);
  push(2);
  clock.AdvanceMs(40);
  push(3);
  EXPECT_EQ(input.droppedFrames(), 0) << "no picture waited for another";
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_EQ(stamps[1], 1000) << "the new base lies 1000 ms before its first picture";
  EXPECT_EQ(stamps[2], 1040);
  trace.Flush();
  EXPECT_EQ(trace.sink().Matching("AVSYNC: capture timestamp,prev").size(), 1u);
  EXPECT_EQ(trace.sink().Matching("AVSYNC: first video tick_now").size(), 2u);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
