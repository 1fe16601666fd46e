// Remote users of the adapter: peer tables and elapse records, remote audio
// and video state notices, the first-frame hand-shake, render stops, the
// audio report packet and statistics, audio FEC and the engine's errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_parts.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/qos_data.h"
#include "rtc_sdk/src/chat_engine/chat_engine.h"
#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"
#include "rtc_sdk/src/chat_engine/tests/render_stop_keys.h"
#include "tests/support/call/fake_che_call_context.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace che {
namespace {

using fake_call::FakeCheCallContext;
using fake_call::ManualTaskQueue;
using me_test::ScopedFakeEngineFactories;
using Notices = std::vector<std::string>;

class CheRemoteUsersTest : public ::testing::Test {
 public:
  CheRemoteUsersTest() {
    context.parameters = &parameters;
    context.manualClock.setWallMs(1000000);
  }
  ~CheRemoteUsersTest() override { ChatEngineLib::resetForTesting(nullptr); }

  void Start() {
    adapter.reset(new ChatEngine(context));
    ASSERT_NE(nullptr, adapter->audioQueue());
    context.notices.clear();
  }
  // Every step of the remote-user handling ends with the queue drained.
  void Step(const std::function<void()>& step) {
    step();
    context.drainQueues();
  }
  int Engine(const std::string& call) { return factories.log().Count(call); }
  // The notices of one kind ("audio" or "video").
  Notices Of(const std::string& kind) {
    Notices out;
    for (const std::string& n : context.notices)
      if (n.compare(0, kind.size(), kind) == 0) out.push_back(n);
    return out;
  }
  CallContext::SignalCollection& S() { return context.signalCollection; }

  tavro::base::ConfigEngine registry;
  tavro::media::MediaEngineParameterCollection parameters{&registry};
  ScopedFakeEngineFactories factories;
  FakeCheCallContext context;
  std::unique_ptr<ChatEngine> adapter;
};

// ---------------------------------------------------------------------------
// Remote audio and video state sequences

TEST_F(CheRemoteUsersTest, RemoteAudioStateSequences) {
  const uint32_t u = 7;
  struct Row {
    const char* name;
    std::vector<std::function<void(CheRemoteUsersTest&)>> steps;
    Notices expected;
  };
  auto join = [u](CheRemoteUsersTest& t) { t.S().peerJoined(u, 0); };
  auto packet = [u](CheRemoteUsersTest& t) { t.S().firstRemoteAudioFrame(u, 0); };
  auto decoded = [u](CheRemoteUsersTest& t) { t.adapter->OnFirstRemoteAudioDecoded(u); };
  auto frozen = [u](CheRemoteUsersTest& t) { t.adapter->OnAudioFrameFrozen(u, true); };
  auto unfrozen = [u](CheRemoteUsersTest& t) { t.adapter->OnAudioFrameFrozen(u, false); };
  auto mute = [u](bool muted, bool local, bool remote) {
    return [=](CheRemoteUsersTest& t) { t.S().peerAudioMuteState(u, muted, local, remote); };
  };
  auto enable = [](bool on) { return [=](CheRemoteUsersTest& t) { t.S().enableAudio(on); }; };
  auto player = [u](bool destroyed) {
    return [=](CheRemoteUsersTest& t) { t.adapter->OnAudioPlayerDestroyed(u, destroyed); };
  };
  auto offline = [u](CheRemoteUsersTest& t) { t.S().peerOffline(u, "", 0); };
  const Row rows[] = {
      {"decoded before the first packet is refused", {join, decoded, packet}, {"audio 7 1 0"}},
      {"a second first packet is refused", {join, packet, packet}, {"audio 7 1 0"}},
      {"same state twice is reported once",
       {join, packet, decoded, frozen, frozen, unfrozen, unfrozen},
       {"audio 7 1 0", "audio 7 2 0", "audio 7 3 1", "audio 7 2 2"}},
      {"muted by remote: unfrozen refused, frozen reported",
       {join, packet, decoded, mute(true, false, true), unfrozen, frozen},
       {"audio 7 1 0", "audio 7 2 0", "audio 7 0 5", "audio 7 3 1"}},
      {"mute local and remote reports 5, unmute 6; the same mute again nothing",
       {join, packet, decoded, mute(true, true, true), mute(true, true, true), mute(false, false, false)},
       {"audio 7 1 0", "audio 7 2 0", "audio 7 0 5", "audio 7 2 6"}},
      {"local mute reports 3, its unmute 4",
       {join, packet, decoded, mute(true, true, false), mute(false, false, false)},
       {"audio 7 1 0", "audio 7 2 0", "audio 7 0 3", "audio 7 2 4"}},
      {"enable before any disable reports nothing; after a disable enable reports 4",
       {join, packet, decoded, enable(true), enable(false), enable(true)},
       {"audio 7 1 0", "audio 7 2 0", "audio 7 0 3", "audio 7 2 4"}},
      {"a destroyed player is skipped by enable and disable and gets no offline notice",
       {join, packet, decoded, player(false), player(true), enable(false), enable(true), offline},
       {"audio 7 1 0", "audio 7 2 0", "audio 7 0 5"}},
      {"a created player after its destroy reports decoding by 6",
       {join, packet, decoded, player(false), player(true), player(false)},
       {"audio 7 1 0", "audio 7 2 0", "audio 7 0 5", "audio 7 2 6"}},
      {"the first destroy of a never created player reports nothing",
       {join, packet, decoded, player(true)},
       {"audio 7 1 0", "audio 7 2 0"}},
      {"offline reports stopped by 7", {join, packet, offline}, {"audio 7 1 0", "audio 7 0 7"}},
      {"a user that never joined is reported nothing", {packet, decoded, frozen, offline}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start();
    for (const auto& step : row.steps) Step([&] { step(*this); });
    EXPECT_EQ(row.expected, Of("audio"));
    adapter.reset();
  }
}

TEST_F(CheRemoteUsersTest, OfflineWithAudioSwitchedOffRemovesThePeerSilently) {
  Start();
  Step([&] { S().peerJoined(7, 0); });
  Step([&] { S().firstRemoteAudioFrame(7, 0); });
  context.audioOn = false;
  context.notices.clear();
  Step([&] { S().peerOffline(7, "", 0); });
  EXPECT_EQ(Notices{}, Of("audio"));
  EXPECT_FALSE(adapter->isValidPeer(7));
  // The offline user's buffer is flushed (never for uid 0), and its receive
  // track removed.
  EXPECT_EQ(1, Engine("audio:flushPeerDejitterBuffer"));
  Step([&] { S().peerOffline(0, "", 0); });
  EXPECT_EQ(1, Engine("audio:flushPeerDejitterBuffer"));
  EXPECT_EQ(1, static_cast<int>(std::count(context.calls.begin(), context.calls.end(), "removeVideoReceiveTrack 7")));
}

TEST_F(CheRemoteUsersTest, RemoteVideoStateSequences) {
  const uint32_t u = 9;
  struct Row {
    const char* name;
    std::vector<std::function<void(CheRemoteUsersTest&)>> steps;
    Notices expected;
  };
  auto join = [u](CheRemoteUsersTest& t) { t.S().peerJoined(u, 0); };
  auto packet = [u](CheRemoteUsersTest& t) { t.S().tracedFirstRemoteVideo(u, 0); };
  auto decoded = [u](CheRemoteUsersTest& t) { t.S().firstRemoteVideoDecoded(u, 640, 360); };
  auto frozen = [u](CheRemoteUsersTest& t) { t.adapter->onVideoFrameFrozen(u, true); };
  auto unfrozen = [u](CheRemoteUsersTest& t) { t.adapter->onVideoFrameFrozen(u, false); };
  auto mute = [u](bool muted, bool local, bool remote) {
    return [=](CheRemoteUsersTest& t) { t.S().peerVideoMuteState(u, muted, local, remote); };
  };
  auto offline = [u](CheRemoteUsersTest& t) { t.S().peerOffline(u, "", 0); };
  const Row rows[] = {
      {"decoding before starting is dropped", {join, decoded, packet, packet}, {"video 9 1 0"}},
      {"two frozen give one notice", {join, packet, decoded, frozen, frozen},
       {"video 9 1 0", "video 9 2 0", "video 9 3 1"}},
      {"unfrozen without frozen gives none", {join, packet, decoded, unfrozen}, {"video 9 1 0", "video 9 2 0"}},
      {"the first not-frozen after an unmute is ignored",
       {join, packet, decoded, mute(true, false, true), frozen, mute(false, false, false), unfrozen, frozen, unfrozen},
       {"video 9 1 0", "video 9 2 0", "video 9 0 5", "video 9 2 6", "video 9 3 1", "video 9 2 2"}},
      {"mute both gives (0,3) then (0,5); again nothing; unmute both (2,4) then (2,6)",
       {join, packet, decoded, mute(true, true, true), mute(true, true, true), mute(false, false, false)},
       {"video 9 1 0", "video 9 2 0", "video 9 0 3", "video 9 0 5", "video 9 2 4", "video 9 2 6"}},
      {"offline reports (0,7)", {join, packet, offline}, {"video 9 1 0", "video 9 0 7"}},
      {"a user that never joined is reported nothing", {packet, decoded, frozen, offline}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start();
    for (const auto& step : row.steps) Step([&] { step(*this); });
    EXPECT_EQ(row.expected, context.notices);
    adapter.reset();
  }
}

TEST_F(CheRemoteUsersTest, NoticesCarryTheTimeSinceJoinAndNeedAConnectedCall) {
  context.joinStart = 500;
  Start();
  context.manualClock.advance(2500);
  Step([&] { S().peerJoined(9, 0); });
  Step([&] { S().tracedFirstRemoteVideo(9, 0); });
  ASSERT_EQ(Notices{"video 9 1 0"}, context.notices);
  EXPECT_EQ(static_cast<int>(context.manualClock.steadyMs()) - 500, context.elapsedSeen.back());
  context.linkUp = false;
  Step([&] { adapter->onVideoFrameFrozen(9, true); });
  EXPECT_EQ(Notices{"video 9 1 0"}, context.notices);
}

TEST_F(CheRemoteUsersTest, ASecondJoinResetsFrozenTotalsAndKeepsTheStart) {
  Start();
  Step([&] { S().peerJoined(7, 0); });
  PeerElapseStatusAudio first;
  ASSERT_TRUE(adapter->audioElapseOf(7, first));
  EXPECT_EQ(1000000, first.start);
  context.peerDelays[7] = 0;
  media::IJitterStatistics::JitterStatistics stats = {};
  stats.frozenTime = 300;
  context.manualClock.advance(1000);
  ASSERT_EQ(0, adapter->GetJitterStatistics(7, &stats));
  context.drainQueues();
  EXPECT_EQ(300u, adapter->audioFrozenTotalOf(7));
  Step([&] { S().peerJoined(7, 0); });
  EXPECT_EQ(0u, adapter->audioFrozenTotalOf(7));
  PeerElapseStatusAudio again;
  ASSERT_TRUE(adapter->audioElapseOf(7, again));
  EXPECT_EQ(1000000, again.start);
  ChatEngine::RemoteVideoState video;
  ASSERT_TRUE(adapter->remoteVideoStateOf(7, video));
  EXPECT_TRUE(video.joined);
}

// ---------------------------------------------------------------------------
// Elapse records

TEST(PeerElapseStatusTest, OpenPauseAndOpenAbsentIntervalCount) {
  testing::ManualRtcClock clock;
  clock.setWallMs(11000);
  PeerElapseStatus video(&clock);
  EXPECT_EQ(0, video.elapse());
  video.start = 1000;
  video.pausedTotal = 2000;
  video.pauseStart = 9000;
  // 10000 present, 2000 closed pause, 2000 open pause.
  EXPECT_EQ(6000, video.elapse());
  PeerElapseStatusAudio audio(&clock);
  audio.start = 1000;
  audio.pausedTotal = 2000;
  audio.pauseStart = 9000;
  audio.absentTotal = 500;
  audio.absentStart = 10000;
  EXPECT_EQ(4500, audio.elapse());
  audio.reset();
  EXPECT_EQ(0, audio.elapse());
  EXPECT_FALSE(audio.playerSeen);
}

TEST_F(CheRemoteUsersTest, APlayerDestroyOpensTheAbsentIntervalFifteenSecondsBack) {
  Start();
  Step([&] { S().peerJoined(7, 0); });
  // The first destroy of a user never reported only marks it seen.
  Step([&] { adapter->OnAudioPlayerDestroyed(7, true); });
  PeerElapseStatusAudio record;
  ASSERT_TRUE(adapter->audioElapseOf(7, record));
  EXPECT_TRUE(record.playerSeen);
  EXPECT_EQ(0, record.absentStart);
  context.manualClock.setWallMs(1100000);
  Step([&] { adapter->OnAudioPlayerDestroyed(7, true); });
  ASSERT_TRUE(adapter->audioElapseOf(7, record));
  EXPECT_EQ(1100000 - 15000, record.absentStart);
  EXPECT_EQ(100000 - 15000, record.elapse());
  context.manualClock.setWallMs(1120000);
  Step([&] { adapter->OnAudioPlayerDestroyed(7, false); });
  ASSERT_TRUE(adapter->audioElapseOf(7, record));
  EXPECT_EQ(0, record.absentStart);
  EXPECT_EQ(35000, record.absentTotal);
  // A destroy while muted opens nothing; the open pause counts as paused.
  Step([&] { S().peerAudioMuteState(7, true, false, true); });
  context.manualClock.setWallMs(1130000);
  Step([&] { adapter->OnAudioPlayerDestroyed(7, true); });
  ASSERT_TRUE(adapter->audioElapseOf(7, record));
  EXPECT_EQ(0, record.absentStart);
  EXPECT_EQ(130000 - 35000 - 10000, record.elapse());
}

TEST_F(CheRemoteUsersTest, VideoMuteTimeIsPausedTime) {
  Start();
  Step([&] { S().peerJoined(9, 0); });
  context.manualClock.setWallMs(1010000);
  Step([&] { S().peerVideoMuteState(9, true, false, true); });
  context.manualClock.setWallMs(1013000);
  Step([&] { S().peerVideoMuteState(9, false, false, false); });
  context.manualClock.setWallMs(1020000);
  PeerElapseStatus record;
  ASSERT_TRUE(adapter->videoElapseOf(9, record));
  EXPECT_EQ(3000, record.pausedTotal);
  EXPECT_EQ(17000, record.elapse());
  Step([&] { S().peerOffline(9, "", 0); });
  EXPECT_FALSE(adapter->videoElapseOf(9, record));
}

// ---------------------------------------------------------------------------
// First-frame hand-shake and render control

TEST_F(CheRemoteUsersTest, TheFirstFrameWaiterReturnsWhenTheTaskRanOrAfter500Ms) {
  context.video = true;
  Start();
  ASSERT_NE(nullptr, adapter->videoEngine());
  auto* queue = static_cast<ManualTaskQueue*>(adapter->audioQueue());
  Step([&] { S().peerJoined(9, 0); });
  Step([&] { S().tracedFirstRemoteVideo(9, 0); });
  using Clock = std::chrono::steady_clock;
  struct Row {
    bool drain;
  };
  for (const Row row : {Row{true}, Row{false}}) {
    SCOPED_TRACE(row.drain ? "queue runs" : "queue blocked");
    const int rendersBefore = Engine("video:startRemoteRender");
    const size_t waitingBefore = queue->waiting();
    Clock::time_point begin = Clock::now();
    Clock::duration took{};
    std::thread waiter([&] {
      adapter->onRemoteFirstFrameDecoded(9, 640, 360);
      took = Clock::now() - begin;
    });
    if (row.drain) {
      while (queue->waiting() == waitingBefore) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      queue->drain();
    }
    waiter.join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    if (row.drain) {
      EXPECT_LT(ms, 450);
      EXPECT_EQ(1, context.count("onFirstRemoteVideoDecoded 9 640x360"));
      // The first-decoded signal reaches the adapter's own handler.
      EXPECT_EQ("video 9 2 0", context.notices.back());
    } else {
      EXPECT_GE(ms, 500);
      EXPECT_LT(ms, 3000);
    }
    EXPECT_EQ(rendersBefore + 1, Engine("video:startRemoteRender"));
  }
  // The late task still runs harmlessly.
  context.drainQueues();
  EXPECT_EQ(2, context.count("onFirstRemoteVideoDecoded 9 640x360"));
}

// A user's first picture is decoded as the call ends: the engine's decoding
// thread reports it and starts the render while the adapter tears down.
TEST_F(CheRemoteUsersTest, TeardownWaitsForADecodingThreadInsideTheVideoEngine) {
  context.video = true;
  Start();
  me_test::FakeVideoEngine* video = factories.video;
  ASSERT_NE(nullptr, video);
  Step([&] { S().peerJoined(9, 0); });
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  video->onStartRemoteRender = [&](unsigned int) {
    std::unique_lock<std::mutex> guard(lock);
    inside = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
  };
  auto* queue = static_cast<ManualTaskQueue*>(adapter->audioQueue());
  const size_t waitingBefore = queue->waiting();
  std::thread decoder([&] { adapter->onRemoteFirstFrameDecoded(9, 640, 360); });
  for (int i = 0; i < 5000 && queue->waiting() == waitingBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  queue->drain();  // the hand-shake ends: the thread goes on into the engine
  bool held = false;
  {
    std::unique_lock<std::mutex> guard(lock);
    held = changed.wait_for(guard, std::chrono::seconds(5), [&] { return inside; });
  }
  std::promise<void> destroyed;
  std::future<void> done = destroyed.get_future();
  std::thread teardown([&] {
    adapter->destroyEngine();
    destroyed.set_value();
  });
  const std::future_status early = done.wait_for(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
    changed.notify_all();
  }
  decoder.join();
  teardown.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(std::future_status::timeout, early) << "the video engine went while a thread was inside it";
  EXPECT_EQ(1, Engine("video:startRemoteRender"));
  EXPECT_EQ(1, Engine("video:deleted"));
  EXPECT_EQ(nullptr, adapter->videoEngine());
}

// A decoding thread still waiting out the hand-shake when the call ends
// returns at once and starts no render on the engine being let go.
TEST_F(CheRemoteUsersTest, TeardownEndsAFirstFrameWaitWithoutARender) {
  context.video = true;
  Start();
  Step([&] { S().peerJoined(9, 0); });
  auto* queue = static_cast<ManualTaskQueue*>(adapter->audioQueue());
  const size_t waitingBefore = queue->waiting();
  using Clock = std::chrono::steady_clock;
  std::atomic<int64_t> returnedNs{0};
  std::thread decoder([&] {
    adapter->onRemoteFirstFrameDecoded(9, 640, 360);
    returnedNs = Clock::now().time_since_epoch().count();
  });
  for (int i = 0; i < 5000 && queue->waiting() == waitingBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Clock::time_point teardown = Clock::now();
  adapter->destroyEngine();
  decoder.join();
  const auto waited = Clock::time_point(Clock::duration(returnedNs.load())) - teardown;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 400);
  EXPECT_EQ(0, Engine("video:startRemoteRender"));
  context.drainQueues();  // the hand-shake's late task is harmless
}

TEST_F(CheRemoteUsersTest, StopRemoteVideoGoesThroughTheRegistry) {
  RenderStopKeys stops(context.registry);
  Start();
  EXPECT_EQ(0, adapter->stopRemoteVideo(0));
  EXPECT_TRUE(stops.seen.empty());
  EXPECT_EQ(-7, adapter->startVideoRenderer(3));
  context.video = true;
  adapter.reset();
  Start();
  EXPECT_EQ(0, adapter->stopRemoteVideo(0));
  EXPECT_EQ(0, adapter->stopRemoteVideo(5));
  EXPECT_EQ((std::vector<std::string>{"che.video.peer.stop_all_renders true", "che.video.peer.stop_render 5"}),
            stops.seen);
  factories.video->SetResult("startRemoteRender", -3);
  EXPECT_EQ(-3, adapter->startRemoteVideo(4));
  EXPECT_EQ(1, context.count("onError 1004 start render remote video"));
  EXPECT_EQ(0, adapter->startVideoRenderer(0));
  EXPECT_EQ(1, Engine("video:startLocalRender"));
}

// ---------------------------------------------------------------------------
// Audio report packet and audio statistics

TEST(AudioReportPacketTest, GoldenBytesRoundTripAndPrefixes) {
  protocol::PAudioReport_v4 report;
  report.field1 = 0x01020304;
  report.field2 = 0x0A0B0C0D;
  report.peerUid = 7;
  report.field4 = 0xFFFFFFFF;
  report.field5 = 0;
  report.field6 = 40;
  report.field7 = 0x0000018000000000ull;
  report.delayA = 150;
  report.delayB = 60;
  report.lost = 12;
  report.field11 = 0xBEEF;
  const std::string bytes = commons::packed_bytes(report);
  const unsigned char golden[42] = {
      42, 0, 1, 0, 35, 0,                              // length, service, uri
      0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A,  // channel, local uid
      7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,              // remote uid, base
      0, 0, 40, 0,                                     // difference, age
      0, 0, 0, 0, 0x80, 0x01, 0, 0,                    // time stamp
      150, 0, 60, 0, 12, 0, 0xEF, 0xBE};
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(golden), sizeof(golden)), bytes);
  protocol::PAudioReport_v4 back;
  ASSERT_TRUE(commons::unpack_whole(bytes.data(), bytes.size(), back));
  EXPECT_EQ(bytes, commons::packed_bytes(back));
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string prefix = bytes.substr(0, cut);
    protocol::PAudioReport_v4 part;
    EXPECT_FALSE(commons::unpack_whole(prefix.data(), prefix.size(), part));
    if (cut >= 6) {
      // Even with the length field telling the truth the fields do not fit.
      prefix[0] = static_cast<char>(cut);
      commons::unpacker reader(prefix.data(), prefix.size(), 6);
      part.unmarshall(reader);
      EXPECT_FALSE(reader.ok());
    }
  }
}

class AudioReportCatcher : public sigslot::has_slots<> {
 public:
  void On(const protocol::PAudioReport_v4& r, const signal::AudioReportData2& d) {
    reports.push_back(r);
    side.push_back(d);
  }
  std::vector<protocol::PAudioReport_v4> reports;
  std::vector<signal::AudioReportData2> side;
};

TEST_F(CheRemoteUsersTest, JitterStatisticsBecomeTheReportAndTheRemoteStatistics) {
  context.channel = 0x1234;
  context.local = 55;
  Start();
  AudioReportCatcher catcher;
  S().audioReport.connect(&catcher, &AudioReportCatcher::On);
  Step([&] { S().peerJoined(7, 0); });
  context.peerDelays[7] = 20;
  context.manualClock.setWallMs(1010000);
  media::IJitterStatistics::JitterStatistics stats = {};
  stats.networkDelay = 100;
  stats.lossRate = 9;
  stats.jitterBufferDelay = 80;
  stats.reportValue = 77;
  stats.reportBase = -1;
  stats.reportCurrent = 500;
  stats.reportAge = 40;
  stats.jitterCounter1 = 11;
  stats.jitterCounter6 = 66;
  stats.reportDataA = 3;
  stats.reportDataB = -4;
  stats.numChannels = 2;
  stats.receivedSampleRate = 48000;
  stats.receivedBitrate = 64;
  stats.frozenTime = 500;
  ASSERT_EQ(0, adapter->GetJitterStatistics(7, &stats));
  // The wall clock moving after the request does not change the stamp.
  context.manualClock.setWallMs(1020000);
  context.drainQueues();
  ASSERT_EQ(1u, catcher.reports.size());
  const protocol::PAudioReport_v4& r = catcher.reports[0];
  EXPECT_EQ(0x1234u, r.field1);
  EXPECT_EQ(55u, r.field2);
  EXPECT_EQ(7u, r.peerUid);
  EXPECT_EQ(0xFFFFFFFFu, r.field4);
  EXPECT_EQ(0, r.field5);
  EXPECT_EQ(40, r.field6);
  EXPECT_EQ(1010000u - 40u, r.field7);
  EXPECT_EQ(120, r.delayA);
  EXPECT_EQ(80, r.delayB);
  EXPECT_EQ(9, r.lost);
  EXPECT_EQ(77, r.field11);
  EXPECT_EQ(3u, catcher.side[0].valueA);
  EXPECT_EQ(-4, catcher.side[0].valueB);
  ASSERT_EQ(1u, context.remoteAudioStats.size());
  const RemoteAudioStats& a = context.remoteAudioStats[0];
  EXPECT_EQ(3, a.quality);
  EXPECT_EQ(-10, a.networkTransportDelay);
  EXPECT_EQ(500, a.totalFrozenTime);
  // 500 ms frozen of 20000 ms present.
  EXPECT_EQ(2, a.frozenRate);
  ASSERT_EQ(1u, context.audioTraceStats.size());
  EXPECT_EQ(11, context.audioTraceStats[0].counter[0]);
  EXPECT_EQ(66, context.audioTraceStats[0].counter[5]);
  EXPECT_EQ(40u, context.audioTraceStats[0].reportAge);

  // A base that is set gives the difference; frozen time accumulates.
  stats.reportBase = 400;
  ASSERT_EQ(0, adapter->GetJitterStatistics(7, &stats));
  context.drainQueues();
  EXPECT_EQ(100, catcher.reports.back().field5);
  EXPECT_EQ(1000, context.remoteAudioStats.back().totalFrozenTime);

  // Without a peer delay: no report, no statistics, still the call statistics.
  context.peerDelays.erase(7);
  ASSERT_EQ(0, adapter->GetJitterStatistics(7, &stats));
  context.drainQueues();
  EXPECT_EQ(2u, catcher.reports.size());
  EXPECT_EQ(3u, context.audioTraceStats.size());

  context.linkUp = false;
  EXPECT_EQ(-3, adapter->GetJitterStatistics(7, &stats));
}

TEST_F(CheRemoteUsersTest, LossGradesAndTheFallbackDivisor) {
  Start();
  const int loss[] = {4, 5, 8, 9, 10, 11, 20, 21};
  const int grade[] = {1, 2, 2, 3, 3, 4, 4, 5};
  // uid 8 never joined: no elapse record, so the fallback divisor gives 0.
  context.peerDelays[8] = 0;
  for (size_t i = 0; i < sizeof(loss) / sizeof(loss[0]); ++i) {
    SCOPED_TRACE(loss[i]);
    media::IJitterStatistics::JitterStatistics stats = {};
    stats.lossRate = static_cast<uint16_t>(loss[i]);
    stats.frozenTime = 1000;
    ASSERT_EQ(0, adapter->GetJitterStatistics(8, &stats));
    context.drainQueues();
    ASSERT_FALSE(context.remoteAudioStats.empty());
    EXPECT_EQ(grade[i], context.remoteAudioStats.back().quality);
    EXPECT_EQ(0, context.remoteAudioStats.back().frozenRate);
  }
  // A user muted for its whole presence has elapse 0.
  Step([&] { S().peerJoined(7, 0); });
  Step([&] { S().peerAudioMuteState(7, true, false, true); });
  context.manualClock.setWallMs(1050000);
  context.peerDelays[7] = 0;
  media::IJitterStatistics::JitterStatistics stats = {};
  stats.frozenTime = 700;
  ASSERT_EQ(0, adapter->GetJitterStatistics(7, &stats));
  context.drainQueues();
  EXPECT_EQ(0, context.remoteAudioStats.back().frozenRate);
  EXPECT_EQ(700, context.remoteAudioStats.back().totalFrozenTime);
}

TEST_F(CheRemoteUsersTest, SpeakersActiveSpeakerAndLocalStatsArePassedOn) {
  Start();
  media::IJitterStatistics::SpeakerInfo speakers[2] = {{3, 100}, {4, 200}};
  EXPECT_EQ(0, adapter->GetSpeakersReport(speakers, 2, 255));
  EXPECT_EQ(1, context.count("onAudioVolumeIndication 2 255 3:100 4:200"));
  EXPECT_EQ(0, adapter->GetActiveSpeakerUid(4));
  EXPECT_EQ(1, context.count("onActiveSpeaker 4"));
  media::IJitterStatistics::LocalStats local = {1, 16000, 24};
  EXPECT_EQ(0, adapter->GetLocalStats(&local));
  ASSERT_EQ(1u, context.localAudioStats.size());
  EXPECT_EQ(16000, context.localAudioStats[0].sentSampleRate);
  unsigned char data[4] = {};
  EXPECT_EQ(0, adapter->GetRecapStatistics(data, 4));
  EXPECT_EQ(-2, adapter->GetRecapStatistics(nullptr, 4));
  EXPECT_EQ(-2, adapter->GetRecapStatistics(data, 0));
}

// ---------------------------------------------------------------------------
// Audio FEC and the engine's errors

TEST_F(CheRemoteUsersTest, ApplyAudioFecOrdersTheTwoSettingsByMode) {
  Start();
  context.callSeen = [this](const std::string& line) { factories.log().Add(line); };
  struct Row {
    int code;
    std::vector<std::string> order;
    int frames, interleave;
  };
  const Row rows[] = {
      // Mode 0: FEC frames to the call layer, after the engine is set to (1, 0).
      {(3 << 4) | 2, {"audio:setMultiFrameInterleave", "fec set 3 2"}, 3, 2},
      // Mode 1: the call layer to (1, 0) first, then the engine; bit 3 is not interleave.
      {(1 << 30) | (5 << 4) | 0xF, {"fec set 1 0", "audio:setMultiFrameInterleave"}, 5, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    factories.log().calls.clear();
    context.counters.clear();
    adapter->applyAudioFEC(row.code);
    std::vector<std::string> seen;
    for (const std::string& c : factories.log().Calls())
      if (c == "audio:setMultiFrameInterleave" || c.rfind("fec set", 0) == 0) seen.push_back(c);
    EXPECT_EQ(row.order, seen);
    EXPECT_EQ(row.frames, context.counters[26]);
    EXPECT_EQ(row.interleave, context.counters[27]);
  }
  // A refused call-layer setting sets no counters; "z" switches the codec
  // first, through the media engine's codec key.
  tavro::base::ParameterHelper<std::string> codec(&context.registry, "che.audio.codec.name");
  context.fecAccepted = false;
  context.counters.clear();
  adapter->applyAudioFEC((0x7A << 16) | (2 << 4) | 1);
  EXPECT_TRUE(context.counters.empty());
  EXPECT_EQ("OPUSFB", codec.value());
}

TEST_F(CheRemoteUsersTest, AnUplinkReportsFecCodeIsApplied) {
  Start();
  factories.audio->SetResult("adaptMultiFrame", (2 << 4) | 1);
  protocol::PSpeakerReport report;
  S().speakerReport(0, report);
  EXPECT_EQ(1, Engine("audio:adaptMultiFrame"));
  EXPECT_EQ(1, static_cast<int>(std::count(context.calls.begin(), context.calls.end(), "fec set 2 1")));
  // QoS data with an empty first group does nothing.
  signal::QosData qos;
  factories.audio->SetResult("applyVurQosStat", (4 << 4));
  S().qosReport(0, qos);
  EXPECT_EQ(0, Engine("audio:applyVurQosStat"));
  qos.audioUp.received = 3;
  S().qosReport(0, qos);
  EXPECT_EQ(1, Engine("audio:applyVurQosStat"));
  EXPECT_EQ(1, static_cast<int>(std::count(context.calls.begin(), context.calls.end(), "fec set 4 0")));
}

TEST_F(CheRemoteUsersTest, EngineErrorsAreSortedIntoErrorsAndWarnings) {
  Start();
  struct Row {
    int code;
    bool warning;
  };
  const Row rows[] = {{701, true}, {1014, true}, {1016, true}, {1019, true}, {1031, true},
                      {1015, false}, {1001, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    context.events.clear();
    adapter->OnChatEngineError(row.code);
    EXPECT_TRUE(context.events.empty());  // posted, not called directly
    context.drainQueues();
    EXPECT_EQ(std::vector<std::string>{(row.warning ? "onWarning " : "onError ") + std::to_string(row.code)},
              context.events);
  }
  context.events.clear();
  adapter->OnChatEngineWarning(1015);
  context.drainQueues();
  EXPECT_EQ(std::vector<std::string>{"onWarning 1015"}, context.events);
}

// ---------------------------------------------------------------------------
// Video statistics and performance counters

class VideoStatsCatcher : public sigslot::has_slots<> {
 public:
  void On(const protocol::PVideoStats& s) { seen.push_back(s); }
  std::vector<protocol::PVideoStats> seen;
};

media::IVideoListener::RemoteVideoStat EngineRecord(uint32_t uid, int32_t periodMs) {
  media::IVideoListener::RemoteVideoStat s;
  std::memset(&s, 0, sizeof(s));
  s.uid = uid;
  s.periodMs = periodMs;
  return s;
}

TEST_F(CheRemoteUsersTest, VideoStatisticsGiveRatesFrozenFiguresAndOnlyOnlineUsers) {
  Start();
  VideoStatsCatcher catcher;
  S().videoStats.connect(&catcher, &VideoStatsCatcher::On);
  Step([&] { S().peerJoined(9, 0); });
  protocol::S2LInfo info;
  info.lossRate = 7;
  Step([&] { S().videoReceiveStatistics(9, info); });
  context.manualClock.setWallMs(1000400);
  context.allOnline = false;
  context.online = {9, 12};
  context.streamTypes[9] = 1;

  media::IVideoListener::RemoteVideoStat records[4] = {EngineRecord(0, 2000), EngineRecord(9, 2000),
                                                       EngineRecord(11, 2000), EngineRecord(12, 0)};
  records[1].renderReportMax = 33;
  records[1].bytesReceived = 50000;
  records[1].countedFrames = 29;
  records[1].renderedFrames = 59;
  records[1].renderWidth = 640;
  records[1].renderHeight = 360;
  records[1].freeze500Ms = 500;
  records[3].bytesReceived = 9000;
  records[3].freeze500Ms = 0;
  media::IVideoListener::LocalVideoStat local;
  std::memset(&local, 0, sizeof(local));
  local.periodMs = 2000;
  adapter->onVideoStat(local, records, 4);
  // Built on the calling thread, handed on from the queue.
  EXPECT_TRUE(catcher.seen.empty());
  context.drainQueues();
  ASSERT_EQ(1u, catcher.seen.size());
  const auto& remotes = catcher.seen[0].remotes;
  ASSERT_EQ(2u, remotes.size()) << "uid 0 skipped, offline uid 11 removed";
  const protocol::PRemoteVideoStat& r = remotes[0];
  EXPECT_EQ(9u, r.uid);
  EXPECT_EQ(33, r.delay);
  EXPECT_EQ(200, r.receivedBitrate);
  EXPECT_EQ(640, r.width);
  EXPECT_EQ(360, r.height);
  EXPECT_EQ(1, r.rxStreamType);
  EXPECT_EQ(7, r.stat8);
  EXPECT_EQ(2000, r.period);
  EXPECT_EQ(15, r.count7);
  EXPECT_EQ(30, r.decoderOutputFrameRate);
  EXPECT_EQ(500, r.stat10) << "frozen total";
  EXPECT_EQ(100, r.stat11) << "500 ms frozen over 400 ms present is capped";
  const protocol::PRemoteVideoStat& empty = remotes[1];
  EXPECT_EQ(12u, empty.uid);
  EXPECT_EQ(0, empty.receivedBitrate) << "no period, no rates";
  EXPECT_EQ(0, empty.decoderOutputFrameRate);
  EXPECT_EQ(-1, empty.rxStreamType) << "no stream type known";
  EXPECT_EQ(0, empty.stat11) << "no elapse and no frozen time";

  // The total grows; the rate follows the presence.
  context.manualClock.setWallMs(1010400);
  records[1].freeze500Ms = 0;
  adapter->onVideoStat(local, records, 2);
  context.drainQueues();
  ASSERT_EQ(2u, catcher.seen.size());
  EXPECT_EQ(500, catcher.seen[1].remotes[0].stat10);
  EXPECT_EQ(500 * 100 / 10400, catcher.seen[1].remotes[0].stat11);

  // Before the call is connected nothing is built.
  context.linkUp = false;
  adapter->onVideoStat(local, records, 2);
  context.drainQueues();
  EXPECT_EQ(2u, catcher.seen.size());
}

TEST_F(CheRemoteUsersTest, VideoStatisticsCarryTheWholeBlocksTheSourceFlagsAndTheTotals) {
  Start();
  VideoStatsCatcher catcher;
  S().videoStats.connect(&catcher, &VideoStatsCatcher::On);
  context.allOnline = false;
  context.online = {9, 10, 11};
  context.lastFromVur = {{9, true}, {10, false}};  // 11: no answer

  media::IVideoListener::LocalVideoStat local;
  std::memset(&local, 0, sizeof(local));
  local.highWidth = 65536 + 640;  // narrowed to 16 bits
  local.highHeight = 360;
  local.highLastFrameNumber = 0xFFFFFFF0u;
  local.highBytesSent = 250000;
  local.highFrames = 29;
  local.highQuantiser = 31;
  local.lowBytesSent = 25000;
  local.lowFrames = 14;
  local.sendTargetBitrate = 900;
  local.targetFrameRate = -1;  // the configured adjust frame rate (0)
  local.rtpSendRate = 1100;
  local.capturedPictures = 19;
  local.enc12 = 77;
  local.framesEncoded = 30;
  local.enc14 = 45;
  local.localRenderedFrames = 9;
  local.periodMs = 2000;
  local.localLastRenderValue = (int64_t{1} << 40) + 5;
  local.featureWord = (1 << 28) | (1 << 27) | 0x1234;

  media::IVideoListener::RemoteVideoStat records[3] = {EngineRecord(9, 1000), EngineRecord(10, 1000),
                                                       EngineRecord(11, 500)};
  records[0].isLowStream = 1;
  records[0].renderReports = 19;
  records[0].packetsReceived = 99;
  records[0].maxFecRecoveryPercent = 12;
  records[0].bytesReceived = 12345;
  records[0].otherDecodeResults = 70000;  // 32 bits in field 11, 16 in field 22
  records[0].failedFrames = 3;
  records[0].decodeResult4Count = 4;
  records[0].maxRenderGap = 640;
  records[0].reservedFlag = 8;
  records[0].reservedValue = -9;
  records[0].lastCodecType = -1;
  records[0].renderedFrames = 20;
  records[0].outputDrops = 2;
  records[0].decodeValueA = 150;
  records[0].decodeValueB = 6;
  records[0].freeze600Count = 1;
  records[0].freeze600Ms = 700;
  records[0].freeze500Count = 2;
  records[0].freeze500Ms = 1200;
  records[0].lastDecodeFlag = 1;
  records[0].rendererType = 3;
  records[1].packetsReceived = 1;
  records[1].renderedFrames = 5;
  records[1].decodeValueA = 10;
  records[1].lastDecodeFlag = 2;
  records[2].renderReports = 1;
  adapter->onVideoStat(local, records, 3);
  context.drainQueues();
  ASSERT_EQ(1u, catcher.seen.size());
  const protocol::PVideoStats& stats = catcher.seen[0];

  // The local part: figure by figure, narrowed.
  const protocol::PLocalVideoStat& l = stats.local;
  EXPECT_EQ(640, l.highWidth);
  EXPECT_EQ(360, l.highHeight);
  EXPECT_EQ(-16, l.highLastFrameNumber);
  EXPECT_EQ(250000, l.highBytesSent);
  EXPECT_EQ(0, l.targetFrameRate);
  EXPECT_EQ(77u, l.enc12);
  EXPECT_EQ(30, l.framesEncoded);
  EXPECT_EQ(2000, l.periodMs);
  EXPECT_EQ(5, l.localLastRenderValue);
  EXPECT_EQ(0x1234, l.featureWord);
  // The application figures: two bitrates, the targets, the indication, and
  // the two counts the bridge turns into rates.
  EXPECT_EQ(1000, stats.stat1);
  EXPECT_EQ(100, stats.stat2);
  EXPECT_EQ(900, stats.stat5);
  EXPECT_EQ(0, stats.stat6);
  EXPECT_EQ(1100, stats.stat7);
  EXPECT_EQ(10 * 1000, stats.stat8Milli) << "(19 + 1) pictures over 2 s";
  EXPECT_EQ(640, stats.stat9);
  EXPECT_EQ(360, stats.stat10);
  EXPECT_EQ(1, stats.stat11) << "the target bitrate rose";
  EXPECT_EQ(2000, stats.period);
  EXPECT_EQ(30u, stats.count3);
  EXPECT_EQ(9u, stats.count4);

  ASSERT_EQ(3u, stats.remotes.size());
  const protocol::PRemoteVideoStat& r = stats.remotes[0];
  EXPECT_EQ(20, r.renderReportRate);
  EXPECT_EQ(100, r.packetRate);
  EXPECT_EQ(12, r.maxFecRecoveryPercent);
  EXPECT_EQ(12345, r.bytesReceived);
  EXPECT_EQ(98, r.receivedBitrate);
  EXPECT_EQ(1 | 2, r.flags) << "low stream, last media through the media server";
  EXPECT_EQ(70000, r.otherDecodeResults);
  EXPECT_EQ(70000 - 65536, r.otherDecodeCount);
  EXPECT_EQ(3, r.failedFrames);
  EXPECT_EQ(4, r.decodeResult4Count);
  EXPECT_EQ(640, r.maxRenderGap);
  EXPECT_EQ(8, r.reservedFlag);
  EXPECT_EQ(-9, r.reservedValue);
  EXPECT_EQ(0xFFFF, r.lastCodecType);
  EXPECT_EQ(99, r.packetsReceived);
  EXPECT_EQ(20, r.renderedFrames);
  EXPECT_EQ(2, r.outputDrops);
  EXPECT_EQ(19, r.renderReports);
  EXPECT_EQ(150, r.decodeValueA);
  EXPECT_EQ(6, r.decodeValueB);
  EXPECT_EQ(1, r.freeze600Count);
  EXPECT_EQ(700, r.freeze600Ms);
  EXPECT_EQ(2, r.freeze500Count);
  EXPECT_EQ(1200, r.freeze500Ms);
  EXPECT_EQ(1, r.lastDecodeFlag);
  EXPECT_EQ(3, r.rendererType);
  EXPECT_EQ(4, stats.remotes[1].flags) << "last media over the peer-to-peer path";
  EXPECT_EQ(0, stats.remotes[2].flags) << "no answer leaves the flags";

  // Summary and totals to the call statistics, after the signal.
  ASSERT_EQ(1u, context.videoTraceStats.size());
  const LocalVideoStats& summary = context.videoTraceStats[0].first;
  const RemoteVideoStats& totals = context.videoTraceStats[0].second;
  EXPECT_EQ(640, summary.width);
  EXPECT_EQ(1000, summary.highBitrate);
  EXPECT_EQ(100, summary.lowBitrate);
  EXPECT_EQ(15, summary.highFrameRate);
  EXPECT_EQ(7, summary.lowFrameRate);
  EXPECT_EQ(10, summary.captureFrameRate);
  EXPECT_EQ(5, summary.renderFrameRate);
  EXPECT_EQ(30, summary.framesEncoded);
  EXPECT_EQ(45, summary.encodeFigure);
  EXPECT_EQ(1, summary.qualityAdaptIndication);
  EXPECT_EQ(2000, summary.interval);
  EXPECT_EQ(30u, summary.frames);
  EXPECT_EQ(100, totals.packetsReceived);
  EXPECT_EQ(70000 - 65536, totals.otherDecodeResults);
  EXPECT_EQ(25, totals.renderedFrames);
  EXPECT_EQ(2, totals.outputDrops);
  EXPECT_EQ(20, totals.renderReports);
  EXPECT_EQ(160, totals.decodeValueA);
  EXPECT_EQ(0, totals.lastDecodeFlag) << "the last record's";
  EXPECT_EQ(500u, totals.periodSum) << "the last record's period";

  // Without call statistics the record still goes out.
  context.callStatistics = false;
  adapter->onVideoStat(local, records, 1);
  context.drainQueues();
  EXPECT_EQ(2u, catcher.seen.size());
  EXPECT_EQ(1u, context.videoTraceStats.size());
}

TEST_F(CheRemoteUsersTest, JoiningReportsTheVideoEngineOptionsWithTheFallbackOptions) {
  context.video = true;
  context.localFallbackOption = 2;
  context.remoteFallbackOption = 1;
  Start();
  auto reported = [&] {
    return static_cast<int>(std::count(context.calls.begin(), context.calls.end(), "initial options 0 0 0 2 1"));
  };
  S().joinSuccess(0);
  context.drainQueues();
  EXPECT_EQ(1, reported());
  adapter->reportVideoInitialOptions();
  EXPECT_EQ(2, reported());
  // A failing engine answer or no call reporter: nothing.
  factories.video->SetResult("getSendOptions", -1);
  adapter->reportVideoInitialOptions();
  factories.video->SetResult("getSendOptions", 0);
  context.callReporter = false;
  adapter->reportVideoInitialOptions();
  EXPECT_EQ(2, reported());
}

TEST_F(CheRemoteUsersTest, QualityAdaptationIndicationFollowsTheTargets) {
  Start();
  struct Row {
    int32_t bitrate;
    int32_t frameRate;
    int indication;
  };
  const Row rows[] = {
      {500, 15, 1},   // higher bitrate
      {500, 15, 0},   // unchanged
      {600, 10, 2},   // lower frame rate wins over a higher bitrate
      {700, -1, 2},   // -1 takes the configured adjust frame rate (0): lower
      {700, 0, 0},
      {650, 0, 2},
  };
  media::IVideoListener::LocalVideoStat local;
  std::memset(&local, 0, sizeof(local));
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.bitrate) + " " + std::to_string(row.frameRate));
    local.sendTargetBitrate = row.bitrate;
    local.targetFrameRate = row.frameRate;
    adapter->onVideoStat(local, nullptr, 0);
    EXPECT_EQ(row.indication, adapter->qualityAdaptIndication());
  }
}

TEST_F(CheRemoteUsersTest, LeavingAndSwitchingReportTheVisualQuality) {
  context.video = true;
  Start();
  S().callLeft();
  S().switchChannel();
  EXPECT_EQ(2, static_cast<int>(std::count(context.calls.begin(), context.calls.end(), "vqc 0 0 0 0")));
  // A failing engine answer reports nothing.
  factories.video->SetResult("getVisualQualityStats", -1);
  S().callLeft();
  EXPECT_EQ(2, static_cast<int>(std::count(context.calls.begin(), context.calls.end(), "vqc 0 0 0 0")));
}

TEST_F(CheRemoteUsersTest, AudioVideoSyncFiguresReachBothEngines) {
  context.video = true;
  Start();
  context.videoTick = context.manualClock.steadyMs();
  S().receiveJitter(9, 120, 80, 40);
  EXPECT_EQ(1, Engine("audio:setExternalJitterInfo"));
  EXPECT_EQ(1, Engine("video:getAvSyncFigures"));
}

TEST_F(CheRemoteUsersTest, InboundCountersReportEventCounters) {
  for (bool video : {false, true}) {
    SCOPED_TRACE(video);
    context.video = video;
    context.counters.clear();
    Start();
    adapter->OnChatEngineError(1001);  // one task waiting
    commons::perf_counter_data data;
    S().perfCounters(data);
    EXPECT_GE(data.waiting, 1u);
    EXPECT_EQ(1u, context.counters.count(28));
    EXPECT_EQ(0, context.counters[28]);
    EXPECT_EQ(video ? 1u : 0u, context.counters.count(29));
    context.drainQueues();
    adapter.reset();
  }
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavro
