// The engine's statistics report on the manual tick clock: whole-period
// freezes, record resets, the local video state from the encoder, the
// bitrate control check and the users report.
#include <atomic>
#include <sstream>
#include <thread>

#include "chat_engine/video_engine/tests/video_engine_rig.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/fake_video_renderer.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"

namespace tavro {
namespace me_test {
namespace {

using media::IVideoListener;

class StatisticsReportTest : public ::testing::Test {
 protected:
  // The engine reports to the observer while it goes.
  ~StatisticsReportTest() override { rig.engine.reset(); }
  void Start(int engineMode) {
    rig.collection->writeBool("che.video.standardVP8", true);
    rig.collection->engineMode = engineMode;
    rig.observer = &observer;
    rig.Build();
    ASSERT_EQ(rig.engine->Init(), 0);
    // The first tick only starts the period.
    rig.engine->periodicStatistics();
  }
  void Packet(uint32_t uid) {
    TestPacket p(100, 1);
    ASSERT_EQ(rig.engine->receiveNetPacket(uid, p.info), 0);
  }
  void Render(uint32_t uid) {
    auto picture = MakePicture(32, 32, 1000, 0);
    ASSERT_EQ(rig.engine->FrameToRender(uid, *picture), 0);
  }
  // Ends the period after `ms`; the report the listener got.
  const IVideoListener::RemoteVideoStat* Tick(int64_t ms, uint32_t uid) {
    clock.AdvanceMs(ms);
    rig.engine->periodicStatistics();
    for (const IVideoListener::RemoteVideoStat& s : rig.listener.lastRemotes)
      if (s.uid == uid) return &s;
    return nullptr;
  }
  void Send(int bytes) {
    std::vector<uint8_t> payload(1000, 0);
    IVideoListener::PacketInfo info;
    std::memset(&info, 0, sizeof(info));
    info.payload = payload.data();
    info.length = 1000;
    for (int sent = 0; sent < bytes; sent += 1000) rig.engine->OnSendPacket(info);
  }
  int Observed(const std::string& call) { return rig.log.Count(call); }

  ManualMediaClock clock;
  EngineRig rig;
  FakeChatEngineObserver observer{&rig.log};
};

TEST_F(StatisticsReportTest, OnePictureInAPeriodIsAWholePeriodFreezeButNotWhileMuted) {
  Start(0);
  Packet(5);
  clock.AdvanceMs(100);
  Render(5);
  const IVideoListener::RemoteVideoStat* s = Tick(1900, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->periodMs, 2000);
  EXPECT_EQ(s->packetsReceived, 1);
  EXPECT_EQ(s->renderedFrames, 1);
  for (int count : {s->freeze300Count, s->freeze500Count, s->freeze600Count}) EXPECT_EQ(count, 1);
  for (int ms : {s->freeze300Ms, s->freeze500Ms, s->freeze600Ms}) EXPECT_EQ(ms, 2000);

  // The record starts the next period empty, its render time at the tick.
  IVideoListener::RemoteVideoStat after;
  ASSERT_TRUE(rig.engine->remoteStat(5, &after));
  EXPECT_EQ(after.packetsReceived, 0);
  EXPECT_EQ(after.renderedFrames, 0);
  EXPECT_EQ(after.minFrameNumber, 4294967295u);
  EXPECT_EQ(after.lastCodecType, -1);
  EXPECT_EQ(after.lastRenderTime, static_cast<int32_t>(clock.NowMs()));

  // Many pictures: only the real gaps count.
  for (int i = 0; i < 20; ++i) {
    clock.AdvanceMs(100);
    Render(5);
  }
  s = Tick(0, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->freeze300Count, 0);

  rig.engine->setPeerVideoMuteStatus(5, true);
  clock.AdvanceMs(100);
  Render(5);
  s = Tick(1900, 5);
  ASSERT_NE(s, nullptr);
  for (int count : {s->freeze300Count, s->freeze500Count, s->freeze600Count}) EXPECT_EQ(count, 0);
  for (int ms : {s->freeze300Ms, s->freeze500Ms, s->freeze600Ms}) EXPECT_EQ(ms, 0);
}

TEST_F(StatisticsReportTest, DecodeAndRenderReportsFillTheRecordAndBecomeAverages) {
  Start(0);
  Packet(5);
  rig.engine->OnDecodeReport(5, 0, 10, 20, 1);
  rig.engine->OnDecodeReport(5, 3, 30, 40, 2);
  rig.engine->OnDecodeReport(5, 4, 0, 99, 3);
  rig.engine->OnDecodeReport(5, 7, 0, 99, 4);
  rig.engine->OnFrameCount(5, 5, 2);
  rig.engine->OnDecodeFailure(5);
  rig.engine->OnFrameRendered(5, 320, 240, 44, 99);
  rig.engine->OnFrameRendered(5, 320, 240, 12, 100);
  rig.engine->OnFrameDropped(5);
  rig.engine->OnFrameRendered(0, 640, 360, 1, 77);
  // Reports about users without a record change nothing.
  rig.engine->OnDecodeReport(6, 3, 1, 1, 1);
  rig.engine->OnFrameDropped(6);
  clock.AdvanceMs(2000);
  rig.engine->OnStatisticsReport(2000, static_cast<int>(clock.NowMs()));
  ASSERT_EQ(rig.listener.lastRemotes.size(), 1u);
  const IVideoListener::RemoteVideoStat& s = rig.listener.lastRemotes[0];
  EXPECT_EQ(s.renderedFrames, 1) << "result 3 counts a rendered frame";
  EXPECT_EQ(s.decodeValueA, 40 * 50) << "sum x 50 / rendered frames";
  EXPECT_EQ(s.decodeValueB, 60) << "results 0 and 3 only";
  EXPECT_EQ(s.lastDecodeFlag, 2);
  EXPECT_EQ(s.otherDecodeResults, 1);
  EXPECT_EQ(s.decodeResult4Count, 1);
  EXPECT_EQ(s.countedFrames, 5);
  EXPECT_EQ(s.failedFrames, 3);
  EXPECT_EQ(s.renderReports, 2);
  EXPECT_EQ(s.renderReportMax, 44);
  EXPECT_EQ(s.renderWidth, 320);
  EXPECT_EQ(s.lastRenderReportValue, 100);
  EXPECT_EQ(s.outputDrops, 1);
  EXPECT_EQ(s.freeze300Count, 0) << "never rendered before: no whole-period freeze";
  EXPECT_EQ(rig.listener.lastLocal.localRenderedFrames, 1);
  EXPECT_EQ(rig.listener.lastLocal.localLastRenderValue, 77);
}

TEST_F(StatisticsReportTest, TheLocalBlockFollowsItsResetColumn) {
  Start(0);
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  rig.bc->statistics.value[2] = 800;  // target bitrate
  Send(3000);
  Tick(2000, 0);
  const IVideoListener::LocalVideoStat& reported = rig.listener.lastLocal;
  EXPECT_EQ(reported.highBytesSent, 3000);
  EXPECT_EQ(reported.highPacketsSent, 3);
  EXPECT_EQ(reported.sendTargetBitrate, 800);
  EXPECT_EQ(reported.highQuantiser, 30);
  EXPECT_EQ(reported.periodMs, 2000);
  EXPECT_EQ(reported.lowCodecType, 2);
  EXPECT_NE(reported.featureWord & (1 << 28), 0);
  EXPECT_NE(reported.featureWord & (1 << 27), 0) << "initialised";
  const IVideoListener::LocalVideoStat next = rig.engine->localStat();
  EXPECT_EQ(next.highBytesSent, 0);
  EXPECT_EQ(next.highCodecType, -1);
  EXPECT_EQ(next.lowCodecType, -1);
  EXPECT_EQ(next.captureErrorState, -1);
  EXPECT_EQ(next.rendererType, -1);
  EXPECT_EQ(next.periodMs, 0);
  EXPECT_EQ(next.featureWord, reported.featureWord) << "kept";
  (void)send;
}

// The packer's thread counts sent packets while the statistics step reports
// and resets the block: every byte is reported once, in one period or the next.
TEST_F(StatisticsReportTest, BytesSentWhilePeriodsEndAreReportedOnce) {
  constexpr int kBytes = 2000 * 1000;
  Start(0);
  std::atomic<bool> sent{false};
  std::thread packer([&] {
    Send(kBytes);
    sent = true;
  });
  int64_t reported = 0;
  while (!sent.load()) {
    Tick(10, 0);
    reported += rig.listener.lastLocal.highBytesSent;
  }
  packer.join();
  Tick(10, 0);
  reported += rig.listener.lastLocal.highBytesSent;
  EXPECT_EQ(reported, kBytes);
}

TEST_F(StatisticsReportTest, EncoderErrorIndexGivesErrorAndLocalState) {
  struct Row {
    int index;
    int error;          // 0: none
    const char* state;  // null: unchanged
  };
  const Row rows[] = {
      {2, 1602, "observer:OnLocalVideoStateChanged(3,5)"},
      {1, 1601, "observer:OnLocalVideoStateChanged(3,5)"},
      {3, 1603, "observer:OnLocalVideoStateChanged(3,5)"},
      {9, 1600, "observer:OnLocalVideoStateChanged(3,5)"},
      {-1, 1600, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    rig.engine.reset();
    rig.made.clear();  // the old engine's modules are gone
    rig.log.calls.clear();
    Start(0);
    rig.engine->SetStreamState(1, 0);
    rig.ModulesOf(0).back()->encoder_error_index = row.index;
    Tick(2000, 0);
    EXPECT_EQ(Observed("observer:OnChatEngineError(" + std::to_string(row.error) + ")"), 1);
    if (row.state) {
      EXPECT_EQ(Observed(row.state), 1);
      EXPECT_EQ(rig.engine->localVideoState(), 3);
    } else {
      EXPECT_EQ(rig.engine->localVideoState(), 1);
    }
  }
}

TEST_F(StatisticsReportTest, AFailureIsNotReportedBeforeTheStreamStarted) {
  Start(0);
  rig.ModulesOf(0).back()->encoder_error_index = 2;
  Tick(2000, 0);
  EXPECT_EQ(Observed("observer:OnChatEngineError(1602)"), 1);
  EXPECT_EQ(rig.engine->localVideoState(), 0);
}

TEST_F(StatisticsReportTest, BitrateOutOfControlStopsSendingInLiveMode) {
  Start(1);
  rig.bc->statistics.value[2] = 1000;
  // 400000 bytes: 1600 against the limit 2500.
  Send(400000);
  Tick(2000, 0);
  EXPECT_TRUE(rig.engine->sendingReady());
  // 700000 bytes: 2800, out of control.
  Send(700000);
  Tick(2000, 0);
  EXPECT_FALSE(rig.engine->sendingReady());
  const size_t sentBefore = rig.listener.Calls("sendVideoPacket").size();
  Send(1000);
  EXPECT_EQ(rig.listener.Calls("sendVideoPacket").size(), sentBefore) << "held in live mode";
  Tick(2000, 0);
  EXPECT_TRUE(rig.engine->sendingReady()) << "back under the limit";
  Send(1000);
  EXPECT_EQ(rig.listener.Calls("sendVideoPacket").size(), sentBefore + 1);
}

// Before the back channel's first estimate the target is 0: a start-up
// burst must not stop the stream for a whole period.
TEST_F(StatisticsReportTest, WithoutATargetTheBitrateIsNotChecked) {
  Start(1);
  rig.bc->statistics.value[2] = 0;
  Send(700000);
  Tick(2000, 0);
  EXPECT_TRUE(rig.engine->sendingReady());
}

TEST_F(StatisticsReportTest, OutsideLiveModeAnUncontrolledBitrateStillSends) {
  Start(0);
  rig.bc->statistics.value[2] = 1000;
  Send(700000);
  Tick(2000, 0);
  EXPECT_FALSE(rig.engine->sendingReady());
  const size_t sentBefore = rig.listener.Calls("sendVideoPacket").size();
  Send(1000);
  EXPECT_EQ(rig.listener.Calls("sendVideoPacket").size(), sentBefore + 1);
}

TEST_F(StatisticsReportTest, UsersReportListsAtMostSixtyUsers) {
  Start(0);
  for (uint32_t uid = 1; uid <= 70; ++uid) Packet(uid);
  std::string report;
  rig.engine->usersReport(report);
  std::istringstream lines(report);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 62u);
  EXPECT_EQ(all.front(), " users: 60");
  EXPECT_EQ(all.back().rfind(" bpscfg ", 0), 0u);
  EXPECT_NE(all[1].find(" uid 1 "), std::string::npos);
  // A user line without a participant is all zero.
  std::string one;
  rig.engine->userLine(4242, one);
  EXPECT_EQ(one, " size 0 x 0 rendered 0 high 0 vedio 0 x 0 uid 0 connected 0 ");
}

TEST_F(StatisticsReportTest, SendOptionsGivePacingInLiveModeOnlyAndTheFecMethod) {
  struct Row {
    int engineMode;
    int paced;
    int fecMethod;
    uint8_t pacing;
    uint8_t fec;
  };
  const Row rows[] = {{1, 0, 0, 0, 0}, {1, 1, 2, 1, 1}, {0, 1, 2, 0, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.engineMode);
    rig.engine.reset();
    rig.collection->writeInt("che.video.set_dynamic_paced_sender_enabled", row.paced);
    ASSERT_TRUE(rig.collection->writeInt("che.video.fecMethod", row.fecMethod));
    Start(row.engineMode);
    media::VideoSendOptions options = {};
    ASSERT_EQ(rig.engine->getSendOptions(&options), 0);
    EXPECT_EQ(options.dynamicPacing, row.pacing);
    EXPECT_EQ(options.fecEnabled, row.fec);
    EXPECT_EQ(options.fecMethod, row.fecMethod);
  }
  EXPECT_EQ(rig.engine->getSendOptions(nullptr), -1);
}

// A user's renderer part needs both a bound view and a renderer on the
// user's track; the local one reads the send track's renderer.
TEST_F(StatisticsReportTest, StateJsonHasARendererPartForEachUserWithAViewAndARenderer) {
  Start(0);
  FakeVideoRenderer remote, local, unseen;
  int views[2] = {};
  struct User {
    uint32_t uid;
    bool view, renderer;
  };
  const User users[] = {{0xAB12, true, true}, {7, true, false}, {5, false, true}};
  for (const User& u : users) {
    rig.table.CreateParticipant(u.uid);
    if (u.view) rig.table.FindParticipant(u.uid)->boundView = &views[0];
    if (u.renderer) {
      ASSERT_TRUE(rig.engine->CreateVideoReceiveTrack(u.uid)->UpdateRenderer(u.uid == 5 ? &unseen : &remote));
    }
  }
  rig.table.CreateParticipant(0);
  rig.table.FindParticipant(0)->boundView = &views[1];

  VideoReceiveTrackImpl* track = rig.engine->CreateVideoReceiveTrack(0xAB12);
  {
    std::lock_guard<std::mutex> guard(track->lock());
    TavroRTC::DataRecorder& recorder = track->output()->profiling();
    TavroRTC::DataRecorder::Token token = recorder.Lock();
    recorder.SetState(token, "fps", "15");
    recorder.Unlock(token);
  }
  std::string json = rig.engine->stateJson();
  EXPECT_NE(json.find(",\"Renderer_0000AB12\":{\"States\":{\"fps\":\"15\"}"), std::string::npos) << json;
  EXPECT_LT(json.find("\"Vcm\""), json.find("\"Renderer_0000AB12\"")) << json;
  EXPECT_EQ(json.find("Renderer_00000007"), std::string::npos) << "no renderer: " << json;
  EXPECT_EQ(json.find("Renderer_00000005"), std::string::npos) << "no view: " << json;
  EXPECT_EQ(json.find("Renderer_00000000"), std::string::npos) << "no local renderer yet: " << json;
  EXPECT_EQ(json.back(), '}');

  ASSERT_TRUE(rig.engine->CreateVideoSendTrack()->UpdateRenderer(&local));
  json = rig.engine->stateJson();
  EXPECT_NE(json.find(",\"Renderer_00000000\":{"), std::string::npos) << json;
  ASSERT_TRUE(track->UpdateRenderer(nullptr));
  EXPECT_EQ(std::string(rig.engine->stateJson()).find("Renderer_0000AB12"), std::string::npos)
      << "the renderer was taken away";
}

TEST_F(StatisticsReportTest, StateJsonHoldsTheProfilingDataAndTheCodingModule) {
  Start(1);
  EXPECT_EQ(media::VideoEngine::lastSendStatistic(), -1) << "until the first report";
  TavroRTC::DataRecorder::SetEnabled(true);
  rig.bc->statistics.value[2] = 800;  // the target bitrate
  rig.bc->statistics.value[5] = 2;    // uplink freezes (live mode)
  Tick(2000, 0);
  Tick(2000, 0);
  TavroRTC::DataRecorder::SetEnabled(false);
  EXPECT_EQ(media::VideoEngine::lastSendStatistic(), 800);

  ASSERT_FALSE(rig.ModulesOf(0).empty());
  auto* vcm = dynamic_cast<TavroRTC::DataRecorder*>(rig.ModulesOf(0).front());
  ASSERT_NE(vcm, nullptr);
  TavroRTC::DataRecorder::Token token = vcm->Lock();
  vcm->SetState(token, "codec", "vp8");
  vcm->Unlock(token);
  const std::string json = rig.engine->stateJson();
  EXPECT_EQ(json.rfind("{\"data\":{", 0), 0u) << json;
  EXPECT_NE(json.find("\"iSendTargetBitrate\":\"800\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"iUplinkFreeze\":\"4\""), std::string::npos) << "added per report: " << json;
  EXPECT_NE(json.find(",\"Vcm\":{\"States\":{\"codec\":\"vp8\"}"), std::string::npos) << json;
  EXPECT_EQ(json.back(), '}');
  // Reading the data starts its counters afresh.
  EXPECT_NE(std::string(rig.engine->stateJson()).find("\"iUplinkFreeze\":\"0\""), std::string::npos);
}

TEST_F(StatisticsReportTest, EachRenderersFreezeCounterAddsThePeriodsHalfSecondFreezes) {
  Start(0);
  FakeVideoRenderer renderer;
  ASSERT_TRUE(rig.engine->CreateVideoReceiveTrack(5)->UpdateRenderer(&renderer));
  Packet(5);
  TavroRTC::DataRecorder::SetEnabled(true);
  clock.AdvanceMs(100);
  Render(5);
  const IVideoListener::RemoteVideoStat* s = Tick(1900, 5);  // one picture: a whole-period freeze
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->freeze500Count, 1);
  // Gaps of 100, 550, 350 and 100 ms: two over 300, one over 500, none over 600.
  for (int gap : {100, 550, 350, 100}) {
    clock.AdvanceMs(gap);
    Render(5);
  }
  s = Tick(900, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->freeze300Count, 2);
  EXPECT_EQ(s->freeze500Count, 1);
  EXPECT_EQ(s->freeze600Count, 0);
  TavroRTC::DataRecorder::SetEnabled(false);

  VideoReceiveTrackImpl* track = rig.engine->CreateVideoReceiveTrack(5);
  std::lock_guard<std::mutex> guard(track->lock());
  const std::string json = track->output()->profiling().ToJson();
  EXPECT_NE(json.find("\"iFreezeCnt\":\"2\""), std::string::npos) << json;
}

TEST_F(StatisticsReportTest, QosLogTracesEveryNthReport) {
  Start(0);
  ScopedTraceCapture capture;
  ASSERT_EQ(rig.Set(R"({"che.video.LogcatVideoQoS": 3})"), 0);  // every (3 + 1) / 2 = 2nd report
  rig.bc->statistics.value[2] = 700;
  auto lines = [&](const std::string& part) { return capture.Flush(), capture.sink().Matching(part).size(); };
  Packet(5);
  Tick(2000, 5);
  EXPECT_EQ(lines("Sender Side ::"), 0u);
  Packet(5);
  Render(5);
  Send(5000);
  Tick(2000, 5);
  ASSERT_EQ(lines("Sender Side ::"), 1u);
  EXPECT_EQ(lines("Sender Side :: Target Kbitrate = 700, Highsend Kbitrate = 20, "), 1u);
  // Bytes and frames per second of the period; the one picture froze it whole.
  EXPECT_EQ(lines("Receiver Side :: UID = 5, Bytes = 10, Frames = 0, Delay = 0, FreezeTime = 2000, "), 1u);
  Tick(2000, 5);
  Tick(2000, 5);
  EXPECT_EQ(lines("Sender Side ::"), 2u);
  ASSERT_EQ(rig.Set(R"({"che.video.LogcatVideoQoS": 0})"), 0);
  Tick(2000, 5);
  Tick(2000, 5);
  EXPECT_EQ(lines("Sender Side ::"), 2u);
}

// The capture source's error state goes into the report as given; a
// capture failure is an error and a failed local video; a stop forgets it.
TEST_F(StatisticsReportTest, CaptureErrorStateReachesTheReport) {
  Start(0);
  Tick(2000, 0);
  EXPECT_EQ(rig.listener.lastLocal.captureErrorState, -1) << "none reported";
  rig.engine->SetStreamState(1, 0);
  rig.engine->OnCaptureError(1);
  EXPECT_EQ(Observed("observer:OnChatEngineError(1502)"), 1);
  EXPECT_EQ(Observed("observer:OnLocalVideoStateChanged(3,3)"), 1);
  Tick(2000, 0);
  EXPECT_EQ(rig.listener.lastLocal.captureErrorState, 1);
  rig.engine->OnCaptureError(4);
  Tick(2000, 0);
  EXPECT_EQ(rig.listener.lastLocal.captureErrorState, 4);
  EXPECT_EQ(Observed("observer:OnChatEngineError(1502)"), 1) << "only state 1 is a failure";
  rig.engine->stopCapture();
  Tick(2000, 0);
  EXPECT_EQ(rig.listener.lastLocal.captureErrorState, -1);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
