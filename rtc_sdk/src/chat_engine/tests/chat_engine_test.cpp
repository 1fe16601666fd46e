#include "rtc_sdk/src/chat_engine/chat_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "media_engine/fake_engine_parts.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk/src/chat_engine/chat_engine_lib.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"
#include "rtc_sdk/src/chat_engine/tests/render_stop_keys.h"
#include "tests/support/call/fake_che_call_context.h"
#include "tests/support/rtc/log_file.h"

namespace tavro {
namespace rtc {
namespace che {
namespace {

using fake_call::FakeCheCallContext;
using me_test::ScopedFakeEngineFactories;

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

using rtc_test::LogFile;

// A packet or frame observer that can hold the job thread in its first call
// and answers a fixed value; it records the sequence numbers it saw.
class HoldingObserver : public IPacketObserverFilter, public IFrameObserverFilter {
 public:
  int onFilterAudioPacket(audio_packet_t& packet) override { return Seen(packet.seq); }
  int onFilterVideoPacket(video_packet_t& packet) override { return Seen(packet.seq); }
  int onFilterAudioFrame(SAudioFrame& frame) override { return Seen(frame.seq); }
  void reportStats(ICallReporter*) override {}
  void reportFrameStats(ICallReporter*) override {}

  void Release(int answerNow) {
    std::lock_guard<std::mutex> guard(lock);
    answer = answerNow;
    hold = false;
    changed.notify_all();
  }
  std::vector<uint32_t> Seqs() {
    std::lock_guard<std::mutex> guard(lock);
    return seqs;
  }

  std::mutex lock;
  std::condition_variable changed;
  bool hold = false;
  std::atomic<bool> holding{false};
  int answer = 0;
  std::vector<uint32_t> seqs;

 private:
  int Seen(uint32_t seq) {
    std::unique_lock<std::mutex> guard(lock);
    seqs.push_back(seq);
    if (hold) {
      holding = true;
      changed.wait(guard, [this] { return !hold; });
      holding = false;
    }
    return answer;
  }
};

class CountingTransport : public AudioPacketFilter, public VideoPacketFilter, public AudioFrameFilter {
 public:
  int onFilterAudioPacket(audio_packet_t&) override { return Called(); }
  int onFilterVideoPacket(video_packet_t&) override { return Called(); }
  int onFilterAudioFrame(SAudioFrame&) override { return Called(); }
  std::atomic<int> calls{0};
  int answer = 0;
  std::function<void()> onCall;  // runs on the filter's thread

 private:
  int Called() {
    ++calls;
    if (onCall) onCall();
    return answer;
  }
};

class CheAdapterTest : public ::testing::Test {
 protected:
  CheAdapterTest() { context.parameters = &parameters; }
  ~CheAdapterTest() override { ChatEngineLib::resetForTesting(nullptr); }

  std::unique_ptr<ChatEngine> Make(JobThreadOptions options = JobThreadOptions()) {
    return std::unique_ptr<ChatEngine>(new ChatEngine(context, options));
  }
  int Engine(const std::string& call) { return factories.log().Count(call); }
  // Joined, with its video thread, where the packets pass `observer`.
  std::unique_ptr<ChatEngine> MakeWithVideoThread(HoldingObserver& observer) {
    context.encryption = true;
    context.video = true;
    context.packetObserver = &observer;
    context.frameObserver = &observer;
    auto adapter = Make();
    context.signalCollection.joinSuccess(0);
    return adapter;
  }

  // The packets (engine calls `packet`) in the engine when the call `line`
  // came; -1 before it came.
  int PacketsAt(const std::string& line, const std::string& packet) {
    int packets = 0;
    for (const std::string& call : factories.log().Calls()) {
      if (call == line) return packets;
      packets += call == packet;
    }
    return -1;
  }

  tavro::base::ConfigEngine registry;
  tavro::media::MediaEngineParameterCollection parameters{&registry};
  ScopedFakeEngineFactories factories;
  FakeCheCallContext context;
};

audio_packet_t AudioPacket(uint32_t seq) {
  audio_packet_t p;
  p.uid = 42;
  p.seq = seq;
  p.codec = 9;
  p.mediaTs = 1000 + seq;
  p.payload = "abcd";
  return p;
}

video_packet_t VideoPacket(uint32_t uid, uint32_t seq) {
  video_packet_t p;
  p.uid = uid;
  p.seq = seq;
  p.payload = "v";
  return p;
}

// ---------------------------------------------------------------------------
// Binding

TEST_F(CheAdapterTest, TwoAdaptersInOneProcessLoadTheEngineOnce) {
  // Opening the log binds the table; binding again after the reset logs
  // through the media engine's trace it started.
  LogFile log;
  ChatEngineLib::resetForTesting(nullptr);
  auto first = Make();
  auto second = Make();
  EXPECT_TRUE(first->hasChatEngine());
  EXPECT_TRUE(second->hasChatEngine());
  EXPECT_EQ(1, log.Count("[che] Loading chat engine"));
  EXPECT_EQ(1, log.Count("[che] Chat engine ver "));
  EXPECT_EQ(2, context.count("onEvent 1002 load chat engine success"));
  EXPECT_EQ(0, context.count("onError"));
}

void LeaveUnbound(ChatEngineLib&) {}

TEST_F(CheAdapterTest, AnUnboundTableRaises1001AndLaterOperationsAnswerMinus7) {
  ChatEngineLib::resetForTesting(&LeaveUnbound);
  // Without the table the built-in trace keeps the log.
  LogFile log;
  ChatEngineLib::resetForTesting(&LeaveUnbound);
  auto adapter = Make();
  EXPECT_FALSE(adapter->hasChatEngine());
  EXPECT_EQ(1, context.count("onError 1001 load chat engine error"));
  EXPECT_EQ(0, context.count("onEvent 1002"));
  EXPECT_EQ(1, log.Count("[che] cannot load chat engine!"));
  EXPECT_EQ(-7, adapter->startCall());
  EXPECT_EQ(-7, adapter->stopCall());
  EXPECT_EQ(-7, adapter->startAudioCall());
  EXPECT_EQ(-7, adapter->initAudio());
  EXPECT_EQ(-7, adapter->disableVideo());
  media::ChatEngineEventData events;
  EXPECT_EQ(-7, adapter->getEngineEvents(events));
  EXPECT_EQ(-7, adapter->initVideo());
  EXPECT_EQ(1, context.count("onWarning 16"));
  commons::cjson::JsonWrapper answer;
  EXPECT_EQ(-7, adapter->onGetParameter("che.audio.x", "", answer));
  EXPECT_EQ(0, adapter->destroyEngine());
  // Received media passes untouched.
  audio_packet_t packet = AudioPacket(1);
  packet.result = 77;
  EXPECT_EQ(0, adapter->onFilterAudioPacket(packet));
  EXPECT_EQ(77, packet.result);
  // The table stays as found: a second adapter does not bind again.
  auto second = Make();
  EXPECT_EQ(2, context.count("onError 1001"));
  EXPECT_EQ(1, log.Count("[che] Loading chat engine"));
}

TEST_F(CheAdapterTest, TheCheHandlerRefusesEveryKey) {
  auto adapter = Make();
  EXPECT_EQ(adapter.get(), context.registry.findHandler2("che.audio.anything"));
  commons::cjson::JsonWrapper value("3");
  for (const char* key : {"che.audio.anything", "che.video.x", "che."}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(-1, adapter->onSetParameter(key, value.node()));
  }
  adapter.reset();
  EXPECT_EQ(nullptr, context.registry.findHandler2("che.audio.anything"));
}

TEST_F(CheAdapterTest, QueriedCheKeysAnswerOnlyValidJson) {
  struct Row {
    const char* text;  // the chat engine object's answer; null fails it
    int expected;
  };
  const Row rows[] = {{"{\"value\":5}", 0}, {"not json", -1}, {nullptr, -5}};
  auto adapter = Make();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(fails)");
    factories.parameter_answer = row.text;
    commons::cjson::JsonWrapper answer;
    EXPECT_EQ(row.expected, adapter->onGetParameter("che.video.x", "", answer));
    if (row.expected == 0) {
      EXPECT_EQ(5, answer.getIntValue("value", 0));
    }
  }
}

// ---------------------------------------------------------------------------
// Engine modes

// The media engine's mode key as the parameter engine hands it over.
class ModeProbe : public base::ParameterBase {
 public:
  int onSetParameter(const std::string&, cJSON* const& value) override {
    commons::cjson::JsonWrapper v(value, false);
    modes.push_back(v.getIntValue("mode", -100));
    videoEnabled = v.getBooleanValue("videoEnabled", !videoEnabled);
    return answer;
  }
  int onGetParameter(const std::string&, const char*, commons::cjson::JsonWrapper&) override {
    return base::kParamNotHandled;
  }
  std::vector<int> modes;
  bool videoEnabled = false;
  int answer = base::kParamOk;
};

// Any key as the parameter engine hands it over, as JSON text.
class KeyProbe : public base::ParameterBase {
 public:
  int onSetParameter(const std::string&, cJSON* const& value) override {
    commons::cjson::JsonWrapper v(value, false);
    values.push_back(v.toString());
    return base::kParamOk;
  }
  int onGetParameter(const std::string&, const char*, commons::cjson::JsonWrapper&) override {
    return base::kParamNotHandled;
  }
  std::vector<std::string> values;
};

TEST_F(CheAdapterTest, TheCallsProfileRoleAndPeersChooseTheMediaEngineMode) {
  struct Row {
    int profile, role, peers;
    bool unified;
    int mode;  // -1: refused with -5, nothing set
    bool profileApplied;
    bool broadcaster;  // live broadcasting: the role broadcasts; else always
  } rows[] = {
      {0, 1, -1, false, 0, true, true},   {0, 2, 4, true, 5, true, true},    {2, 1, -1, false, 4, true, true},
      {2, 1, -1, true, 5, true, true},    {1, 1, -1, false, 2, false, true}, {1, 1, 0, false, 2, false, true},
      {1, 1, 3, false, 1, false, true},   {1, 2, 3, true, 3, false, false},  {1, 0, 0, false, -1, false, false},
      {3, 1, 0, false, -1, false, true},  {2, 2, 3, false, 4, true, true},
  };
  ModeProbe probe;
  ASSERT_TRUE(context.registry.registerHandler("che.engine_mode", &probe));
  auto adapter = Make();
  context.video = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.profile << "/" << r.role << "/" << r.peers << "/" << r.unified);
    context.profile = r.profile;
    context.role = r.role;
    context.peers = r.peers;
    context.unified = r.unified;
    context.profileApplied = 0;
    probe.modes.clear();
    EXPECT_EQ(r.broadcaster, adapter->determinBroadcasterMode());
    EXPECT_EQ(r.mode < 0 ? -5 : 0, adapter->applyApplicationMode(true));
    EXPECT_EQ(r.profileApplied ? 1 : 0, context.profileApplied);
    if (r.mode < 0) {
      EXPECT_TRUE(probe.modes.empty());
    } else {
      EXPECT_EQ(std::vector<int>{r.mode}, probe.modes);
      EXPECT_TRUE(probe.videoEnabled);
    }
  }
  context.registry.unregisterHandler("che.engine_mode");
}

TEST_F(CheAdapterTest, AModeIsSetAgainOnlyWhenItChangesIsForcedOrWasRefused) {
  ModeProbe probe;
  ASSERT_TRUE(context.registry.registerHandler("che.engine_mode", &probe));
  auto adapter = Make();
  // The engine's creation applied the communication profile's mode.
  ASSERT_EQ(std::vector<int>{0}, probe.modes);
  EXPECT_FALSE(probe.videoEnabled);
  adapter->onApplicationModeChanged(false);
  EXPECT_EQ(std::vector<int>{0}, probe.modes);
  adapter->onApplicationModeChanged(true);
  EXPECT_EQ((std::vector<int>{0, 0}), probe.modes);
  // An audience member of a live channel; the engine refuses it once.
  context.profile = 1;
  context.role = 2;
  probe.answer = base::kParamBadType;
  EXPECT_EQ(base::kParamBadType, adapter->applyApplicationMode(false));
  probe.answer = base::kParamOk;
  EXPECT_EQ(0, adapter->applyApplicationMode(false));
  EXPECT_EQ(0, adapter->applyApplicationMode(false));
  EXPECT_EQ((std::vector<int>{0, 0, 3, 3}), probe.modes);
  context.registry.unregisterHandler("che.engine_mode");
}

TEST_F(CheAdapterTest, ALiveBroadcasterSwitchesModesAsTheFirstUserJoinsAndTheLastLeaves) {
  ModeProbe probe;
  ASSERT_TRUE(context.registry.registerHandler("che.engine_mode", &probe));
  context.profile = 1;
  context.role = 1;
  context.peers = 0;
  auto adapter = Make();
  ASSERT_EQ(std::vector<int>{2}, probe.modes);
  context.peers = 1;
  context.signalCollection.peerJoined(5, 0);
  context.peers = 2;
  context.signalCollection.peerJoined(6, 0);  // still not alone: nothing set
  EXPECT_EQ((std::vector<int>{2, 1}), probe.modes);
  context.peers = 1;
  context.signalCollection.peerOffline(5, "", 0);
  context.peers = 0;
  context.signalCollection.peerOffline(6, "", 0);
  EXPECT_EQ((std::vector<int>{2, 1, 2}), probe.modes);
  EXPECT_EQ(2, adapter->applicationMode());
  EXPECT_LE(4, Engine("audio:notifyPeerCount"));
  context.registry.unregisterHandler("che.engine_mode");
}

TEST_F(CheAdapterTest, AForcedUnifiedModeAppliesTheProfileThenModeFive) {
  tavro::base::ParameterHelper<bool> forced(&context.registry, "rtc.force_unified_communication_mode");
  ModeProbe probe;
  ASSERT_TRUE(context.registry.registerHandler("che.engine_mode", &probe));
  LogFile log;
  auto adapter = Make();
  ASSERT_EQ(0, context.registry.onSetParameters(nullptr, R"({"rtc.force_unified_communication_mode": true})",
                                                false, false, ""));
  context.profileApplied = 0;
  probe.modes.clear();
  EXPECT_EQ(0, adapter->applyApplicationMode(false));
  EXPECT_EQ(1, context.profileApplied);
  EXPECT_EQ(std::vector<int>{5}, probe.modes);
  // A live channel with no role is refused with -5 and logged.
  context.profile = 1;
  context.role = 0;
  EXPECT_EQ(-5, adapter->applyApplicationMode(false));
  EXPECT_EQ(1, log.Count("[che] unknown channel profile: 1"));
  context.registry.unregisterHandler("che.engine_mode");
}

// The web-join switch and the recording scene's playout delay.
TEST_F(CheAdapterTest, AudioNetOptionsSwitchAWebJoinAndRaiseTheRecordingDelay) {
  auto adapter = Make();
  struct Row {
    int current;
    const char* codec;  // null: returns at once
  };
  for (const Row& row : {Row{75, "OPUSFB"}, Row{80, "OPUS"}, Row{122, nullptr}, Row{120, nullptr}}) {
    SCOPED_TRACE(row.current);
    factories.audio->SetResult("getSendPayloadType", row.current);
    factories.log().calls.clear();
    AudioNetOptions o;
    o.codecName = "ZIRA";
    o.webJoin = true;
    o.maxPlayoutDelay = 500;
    adapter->setAudioNetOptions(o);
    EXPECT_EQ(row.codec ? 1 : 0, Engine("audio:setCodecByName"));
    EXPECT_EQ(row.codec ? 1 : 0, Engine("audio:setDtxMode"));
    EXPECT_EQ(0, Engine("audio:setDejitterMaximumPlayoutDelay"));  // the rest is skipped
  }
  tavro::base::ParameterHelper<bool> scene(&context.registry, "rtc.video.recordingScene");
  ASSERT_EQ(0, context.registry.onSetParameters(nullptr, R"({"rtc.video.recordingScene": true})", false, false, ""));
  context.audio.minPlayoutDelay = 300;
  for (int option : {100, 400}) {
    SCOPED_TRACE(option);
    factories.audio->min_playout_delays.clear();
    AudioNetOptions o;
    o.minPlayoutDelay = option;
    o.framesPerPacket = 2;
    o.interleavesPerPacket = 1;
    adapter->setAudioNetOptions(o);
    ASSERT_EQ(1u, factories.audio->min_playout_delays.size());
    EXPECT_EQ(option < 300 ? 300 : option, factories.audio->min_playout_delays.back());
    EXPECT_EQ(2, context.counters[26]);
    EXPECT_EQ(1, context.counters[27]);
  }
}

// As video starts the send track gets the capture device's own source,
// unless the application's capturer was put on it as the engine was made.
TEST_F(CheAdapterTest, VideoStartAttachesTheDevicesSourceUnlessACapturerIsBound) {
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "capturer bound" : "empty track");
    me_test::FakeVideoCapturer application(&factories.log());
    context.videoEngineMade = [&](media::IVideoEngine* video) {
      if (bound) video->CreateVideoSendTrack()->UpdateCapturer(&application);
    };
    context.video = true;
    const int before = Engine("video:attachCaptureSource");
    auto adapter = Make();
    ASSERT_EQ(0, adapter->initVideo());
    EXPECT_EQ(bound ? 0 : 1, Engine("video:attachCaptureSource") - before);
    EXPECT_EQ(bound ? &application : nullptr, factories.video->send_track.capturer());
    adapter->destroyEngine();
    context.videoEngineMade = nullptr;
  }
}

TEST_F(CheAdapterTest, VideoNetOptionsSetOnlyWhatIsGivenAndTheDualModeAlwaysMovesTheSequence) {
  context.video = true;
  auto adapter = Make();
  ASSERT_EQ(0, adapter->initVideo());
  const size_t calls = factories.log().Calls().size();
  VideoNetOptions none;
  EXPECT_EQ(0, adapter->setVideoNetOptions(none));
  EXPECT_EQ(calls, factories.log().Calls().size());

  KeyProbe low;
  ASSERT_TRUE(context.registry.registerHandler("che.video.enableLowBitRateStream", &low));
  VideoNetOptions dual;
  dual.dualStreamMode = 0;
  const uint16_t before = adapter->lowStreamSeq();
  EXPECT_EQ(0, adapter->setVideoNetOptions(dual));
  EXPECT_EQ(static_cast<uint16_t>(before + 4096), adapter->lowStreamSeq());
  EXPECT_EQ(std::vector<std::string>{"0"}, low.values);
  context.registry.unregisterHandler("che.video.enableLowBitRateStream");

  // A failing step stops the rest.
  factories.video->SetResult("setCodec", -3);
  VideoNetOptions codec;
  codec.codecIndex = 1;
  codec.bitrate = 500;
  EXPECT_EQ(-3, adapter->setVideoNetOptions(codec));
  EXPECT_EQ(0, Engine("video:setMaxVideoBitrate"));
}

TEST_F(CheAdapterTest, StreamTypesAreCheckedAndTheWatermarkNeedsLiveBroadcasting) {
  context.video = true;
  auto adapter = Make();
  EXPECT_EQ(-2, adapter->SetUserStream(7, 3));
  EXPECT_EQ(-2, adapter->SetUserStream(7, -1));
  EXPECT_EQ(0, adapter->SetUserStream(7, 2));
  EXPECT_EQ(1, Engine("video:setRemoteVideoStreamType"));
  EXPECT_EQ(-4, adapter->setVideoWatermark("/tmp/w.png", 1, 2, 3, 4));
  EXPECT_EQ(0, Engine("video:setVideoWatermark"));
  context.profile = 1;
  factories.video->SetResult("setVideoWatermark", -22);
  EXPECT_EQ(-22, adapter->setVideoWatermark("/tmp/w.png", 1, 2, 3, 4));
  EXPECT_EQ(1, context.count("onError -22"));
}

TEST_F(CheAdapterTest, LocalSwitchesReachTheMediaEngine) {
  context.video = true;
  auto adapter = Make();
  struct Row {
    std::function<void()> signal;
    const char* call;
    int count;
  };
  const Row rows[] = {
      {[&] { context.signalCollection.muteVideo(true); }, "audio:setAudioFallback", 1},
      {[&] { context.signalCollection.localVideoMuteState(true, 1); }, "audio:setAudioFallback", 1},
      {[&] { context.signalCollection.localVideoMuteState(true, 0); }, "audio:setAudioFallback", 0},
      {[&] { context.signalCollection.networkChanged(true, 0, 3); }, "video:notifyNetworkType", 1},
      {[&] { context.signalCollection.communicationModeChanged(true); }, "audio:notifyWebPeerJoined", 1},
      {[&] { context.signalCollection.communicationModeChanged(false); }, "audio:notifyWebPeerJoined", 0},
      {[&] { context.signalCollection.audienceVideoPreview(false); }, "video:stopCapture", 0},  // not capturing
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(i);
    const int before = Engine(rows[i].call);
    rows[i].signal();
    EXPECT_EQ(rows[i].count, Engine(rows[i].call) - before);
  }
  // Enabling local video restarts the codec choice when nothing captures.
  context.codec = "h264";
  const int codecs = Engine("video:setCodec");
  adapter->onEnableLocalVideo(true);
  EXPECT_EQ(1, Engine("video:setCodec") - codecs);
  EXPECT_EQ(99, adapter->currentVideoCodec());
}

TEST_F(CheAdapterTest, ALocalVideoStartFailureReachesTheApplicationAsAnError) {
  tavro::base::ParameterHelper<bool> capture(&context.registry, "rtc.video.capture");
  ASSERT_EQ(0, context.registry.onSetParameters(nullptr, R"({"rtc.video.capture": false})", false, false, ""));
  context.video = true;
  auto adapter = Make();
  EXPECT_EQ(0, adapter->startLocalVideo());  // capture switched off
  ASSERT_EQ(0, context.registry.onSetParameters(nullptr, R"({"rtc.video.capture": true})", false, false, ""));
  EXPECT_EQ(0, Engine("video:startCapture"));
  factories.video->SetResult("startCapture", -1501);
  EXPECT_EQ(-1501, adapter->startLocalVideo());
  EXPECT_EQ(1, context.count("onError 1501 no right to access camera"));
  factories.video->SetResult("startCapture", -9);
  EXPECT_EQ(-9, adapter->startLocalVideo());
  EXPECT_EQ(1, context.count("onError 1003 start camera error"));
  // An audience member without preview only starts the local render.
  context.profile = 1;
  context.role = 2;
  factories.video->SetResult("startLocalRender", -4);
  EXPECT_EQ(-4, adapter->startLocalVideo());
  EXPECT_EQ(1, context.count("onWarning 8 invalid view for local video"));
}

// ---------------------------------------------------------------------------
// Call start and stop

TEST_F(CheAdapterTest, JoinSuccessThenThePeerLinkStartTheAudioCallOnce) {
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  context.signalCollection.icePeerConnected(7, nullptr);
  context.signalCollection.joinSuccess(0);
  EXPECT_EQ(1, Engine("audio:startCall"));
  EXPECT_EQ(1, context.count("onEvent 1006 start audio call success"));
  EXPECT_TRUE(adapter->audioCallStarted());
  EXPECT_EQ(0, adapter->startAudioCall());
  EXPECT_EQ(1, Engine("audio:startCall"));
}

TEST_F(CheAdapterTest, InitialisationStartAndLeaveAreEachTimedForTheCall) {
  auto adapter = Make();
  EXPECT_EQ((std::vector<std::string>{"open 0", "close 0"}), context.timings);
  context.signalCollection.joinSuccess(0);
  context.signalCollection.callLeft();
  EXPECT_EQ((std::vector<std::string>{"open 0", "close 0", "open 1", "close 1", "open 2", "close 2"}),
            context.timings);
}

TEST_F(CheAdapterTest, TheCallsAudioOptionsAreAppliedOnceTheCallStarted) {
  context.audio.codec = "OPUS";
  context.audio.dtx = 1;
  context.audio.framesPerPacket = 2;
  context.audio.interleavesPerPacket = 1;
  context.audio.minPlayoutDelay = 40;
  context.audio.maxPlayoutDelay = -1;
  KeyProbe codec;
  ASSERT_TRUE(context.registry.registerHandler("che.audio.codec.name", &codec));
  auto adapter = Make();
  EXPECT_TRUE(codec.values.empty());
  context.signalCollection.joinSuccess(0);
  // The codec goes through the media engine's key, so its policy decides.
  EXPECT_EQ(std::vector<std::string>{"OPUS"}, codec.values);
  context.registry.unregisterHandler("che.audio.codec.name");
  EXPECT_EQ(1, Engine("audio:setDtxMode"));
  EXPECT_EQ(1, Engine("audio:setMultiFrameInterleave"));
  EXPECT_EQ(1, Engine("audio:setDejitterMinimumPlayoutDelay"));
  EXPECT_EQ(0, Engine("audio:setDejitterMaximumPlayoutDelay"));
}

TEST_F(CheAdapterTest, TheCaptureStartReachesTheCallAsEvent1005) {
  auto adapter = Make();
  adapter->onStartCaptureSuccess();
  EXPECT_EQ(0, context.count("onEvent 1005"));
  context.drainQueues();
  EXPECT_EQ(1, context.count("onEvent 1005 start camera success"));
}

TEST_F(CheAdapterTest, AFailedAudioStartIsReportedAndLeavesNoTimer) {
  auto adapter = Make();
  factories.audio->SetResult("startCall", -1);
  context.signalCollection.joinSuccess(0);
  EXPECT_EQ(1, context.count("onError 1002 start audio call error"));
  EXPECT_TRUE(adapter->audioCallStarted());
  context.manualClock.advance(10000);
  EXPECT_TRUE(context.counters.empty());
  EXPECT_EQ(0, Engine("audio:setDtxMode"));
}

TEST_F(CheAdapterTest, TheTimerCountsUnmutedTicksMoreThan2000msAfterTheStart) {
  struct Row {
    bool muted;
    bool link;
    int after2000, after4000, after6000;
  };
  const Row rows[] = {{false, true, 0, 1, 2}, {true, true, 0, 0, 0}, {false, false, 0, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.muted ? "muted" : "unmuted") + (row.link ? " link" : " no link"));
    FakeCheCallContext call;
    call.parameters = &parameters;
    call.audioMuted = row.muted;
    call.linkUp = row.link;
    ChatEngine adapter(call);
    call.signalCollection.joinSuccess(0);
    call.manualClock.advance(2000);
    EXPECT_EQ(row.after2000, call.counters[2]);
    call.manualClock.advance(2000);
    EXPECT_EQ(row.after4000, call.counters[2]);
    call.manualClock.advance(2000);
    EXPECT_EQ(row.after6000, call.counters[2]);
  }
}

// What the call and the links ask of the engines goes to them, and the
// engines' answers come back.
TEST_F(CheAdapterTest, BitrateCodecAndLossCallsReachTheEngines) {
  context.video = true;
  context.haveVideoProfile = true;
  context.videoProfile.bitrate = 400;
  context.videoProfile.minBitrate = -1;
  auto adapter = Make();
  ASSERT_NE(adapter->videoEngine(), nullptr);
  ASSERT_NE(factories.video, nullptr);
  ASSERT_NE(factories.audio, nullptr);
  factories.video->SetResult("getSendTargetBitRate", 640000);
  factories.audio->SetResult("getSendPayloadType", 120);
  unsigned bps = 0;
  EXPECT_EQ(0, adapter->getSendTargetBitrate(bps));
  EXPECT_EQ(640000u, bps);
  EXPECT_EQ(0, adapter->setActualSendBitrate(-1, 30));
  EXPECT_EQ(0, adapter->setVideoMinimumPlayout(7, 200));
  EXPECT_EQ(120, adapter->getCurrentCodec());
  adapter->setMaxPeerDownLost(12);
  adapter->updateVideoBitrate();
  for (const char* call : {"video:getSendTargetBitRate", "video:setActualSendBitrate",
                           "video:setApplicationMinimumDelay", "audio:getSendPayloadType", "audio:setUplinkPercent",
                           "video:updateVideoBitrate"})
    EXPECT_EQ(1, Engine(call)) << call;
  // In the engines' units: bit/s, an unset minimum as -1000.
  EXPECT_EQ(factories.video->last_args["updateVideoBitrate"], (std::vector<int>{400000, -1000}));
  EXPECT_EQ(factories.video->last_args["setActualSendBitrate"], (std::vector<int>{-1, 30}));
  EXPECT_EQ(factories.video->last_args["setApplicationMinimumDelay"], (std::vector<int>{7, 200}));
  EXPECT_EQ(factories.audio->uplink_percent, 12);
  // Without the profile's options the bitrate stays.
  context.haveVideoProfile = false;
  adapter->updateVideoBitrate();
  EXPECT_EQ(1, Engine("video:updateVideoBitrate"));
}

// The timer re-reads the broadcaster mode while the media link is up: a peer
// count that changed unnoticed reaches the engine at the next tick.
TEST_F(CheAdapterTest, TheTimerTellsTheEngineThePeerCountWhileTheLinkIsUp) {
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  const int before = Engine("audio:notifyPeerCount");
  context.peers = 3;
  context.manualClock.advance(2000);
  EXPECT_EQ(before + 1, Engine("audio:notifyPeerCount"));
  context.linkUp = false;
  context.manualClock.advance(2000);
  EXPECT_EQ(before + 1, Engine("audio:notifyPeerCount"));
}

TEST_F(CheAdapterTest, StopCallEndsTheTimerAndASecondStopStillStopsTheEngine) {
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  EXPECT_EQ(0, adapter->stopCall());
  EXPECT_EQ(0, adapter->stopCall());
  EXPECT_EQ(2, Engine("audio:stopCall"));
  EXPECT_FALSE(adapter->audioCallStarted());
  context.manualClock.advance(10000);
  EXPECT_TRUE(context.counters.empty());
  // The next join starts the call again.
  context.signalCollection.joinSuccess(0);
  EXPECT_EQ(2, Engine("audio:startCall"));
}

TEST_F(CheAdapterTest, AfterAChannelSwitchTheFirstTickComes2000msLater) {
  context.video = true;
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  context.manualClock.advance(1500);
  context.signalCollection.switchChannel();
  EXPECT_EQ(1, context.remoteTrackRemovals);
  EXPECT_EQ(1, Engine("audio:removeRemoteUsers"));
  // Without job threads the periodic check runs on the worker, once a tick.
  context.manualClock.advance(1999);
  EXPECT_EQ(0, Engine("video:checkRemoteStreams"));
  context.manualClock.advance(1);
  EXPECT_EQ(1, Engine("video:checkRemoteStreams"));
  // The start time went with the switch: ticks no longer count.
  context.manualClock.advance(4000);
  EXPECT_EQ(0, context.counters[2]);
  // The audio call keeps running; the join success of the new channel is ignored.
  context.signalCollection.joinSuccess(0);
  EXPECT_EQ(1, Engine("audio:startCall"));
}

TEST_F(CheAdapterTest, LeavingWithPreviewKeepsLocalVideo) {
  struct Row {
    bool preview;
    int captureStops;
  };
  const Row rows[] = {{true, 0}, {false, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.preview ? "preview" : "no preview");
    FakeCheCallContext call;
    call.parameters = &parameters;
    call.video = true;
    call.preview = row.preview;
    call.encryption = true;
    RenderStopKeys stops(call.registry);
    ChatEngine adapter(call);
    call.signalCollection.joinSuccess(0);
    ASSERT_TRUE(adapter.hasVideoThread());
    const int stopsBefore = Engine("video:stopCapture");
    const int remoteBefore = stops.Count("che.video.peer.stop_all_renders true");
    const int callsBefore = Engine("audio:stopCall");
    call.signalCollection.callLeft();
    EXPECT_FALSE(adapter.hasVideoThread());
    EXPECT_FALSE(adapter.hasAudioThread());
    EXPECT_EQ(row.captureStops, Engine("video:stopCapture") - stopsBefore);
    EXPECT_EQ(1, stops.Count("che.video.peer.stop_all_renders true") - remoteBefore);
    EXPECT_EQ(1, Engine("audio:stopCall") - callsBefore);
  }
}

TEST_F(CheAdapterTest, VideoExistsOnlyOnceEnabledWhenItWasOffAtStart) {
  auto adapter = Make();
  EXPECT_EQ(nullptr, adapter->videoEngine());
  EXPECT_EQ(nullptr, adapter->videoQueue());
  context.video = true;
  context.signalCollection.enableVideo(true);
  ASSERT_NE(nullptr, adapter->videoEngine());
  EXPECT_NE(nullptr, adapter->videoQueue());
  EXPECT_EQ(1, context.videoEnginesCreated);
  EXPECT_EQ(1, Engine("video:setVideoListener"));
  EXPECT_EQ(1, Engine("video:startCapture"));
  adapter->destroyEngine();
  EXPECT_EQ(1, context.videoEnginesDestroyed);
}

// The local video start names the call's codec to the video engine and
// hands it the call's video profile.
TEST_F(CheAdapterTest, LocalVideoStartAppliesTheCodecNameAndTheProfile) {
  struct Row {
    const char* codec;
    bool profile;
    int setCodecs;
    int setParameters;
  };
  // With a profile it is applied when the video engine is made and again at the start.
  const Row rows[] = {{"vp8", true, 1, 2}, {"h264", false, 1, 0}, {"e264", true, 1, 2},
                      {"vp9", true, 0, 2},  {"VP8", false, 0, 0},  {"", true, 0, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.codec);
    const int codecs = Engine("video:setCodec");
    const int parameters = Engine("video:setVideoParameters");
    const int starts = Engine("video:startCapture");
    context.video = true;
    context.codec = row.codec;
    context.haveVideoProfile = row.profile;
    context.videoProfile.width = 320;
    context.videoProfile.height = 240;
    context.videoProfile.frameRate = 15;
    context.videoProfile.bitrate = 200;
    auto adapter = Make();
    EXPECT_EQ(0, adapter->startVideo());
    EXPECT_EQ(row.setCodecs, Engine("video:setCodec") - codecs);
    EXPECT_EQ(row.setParameters, Engine("video:setVideoParameters") - parameters);
    EXPECT_EQ(1, Engine("video:startCapture") - starts);
    EXPECT_EQ(-2, adapter->setVideoCodec(nullptr));
    adapter->destroyEngine();
  }
}

TEST_F(CheAdapterTest, AFailedLocalVideoStartRaisesWarning16AndIsReturned) {
  context.video = true;
  auto adapter = Make();
  factories.video->SetResult("startCapture", -3);
  EXPECT_EQ(-3, adapter->startVideo());
  EXPECT_EQ(1, context.count("onWarning 16"));
  context.video = false;
  EXPECT_EQ(-7, adapter->startVideo());
}

TEST_F(CheAdapterTest, TheMediaEngineContextIsLockedAroundTheCreation) {
  class CountingContext : public IMediaEngineContext {
   public:
    int lockContext(chat_engine_context_t& record) override {
      ++locks;
      record.context = this;
      return answer;
    }
    int unlockContext(chat_engine_context_t&) override { return ++unlocks, 0; }
    int answer = 0;
    int locks = 0, unlocks = 0;
  };
  struct Row {
    int lockAnswer;
    int unlocks;
  };
  const Row rows[] = {{0, 1}, {-4, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lockAnswer);
    CountingContext engineContext;
    engineContext.answer = row.lockAnswer;
    FakeCheCallContext call;
    call.parameters = &parameters;
    call.engineContext = &engineContext;
    ChatEngine adapter(call);
    EXPECT_TRUE(adapter.hasChatEngine());
    EXPECT_EQ(1, engineContext.locks);
    EXPECT_EQ(row.unlocks, engineContext.unlocks);
  }
  std::unique_ptr<IMediaEngineContext> builtIn(IMediaEngineContext::create());
  chat_engine_context_t record;
  EXPECT_EQ(-4, builtIn->lockContext(record));
  EXPECT_EQ(-4, builtIn->unlockContext(record));
}

TEST(CheFacade, MissingEntriesAnswerTheirFixedValues) {
  ChatEngineLib::resetForTesting(&LeaveUnbound);
  media::IAudioFrameObserver::AudioFrame frame{};
  int w = 640, h = 480, fps = 15, rate = 500;
  int build = 0;
  EXPECT_EQ(std::string("unknown"), GetChatEngineSourceVersion());
  EXPECT_EQ(std::string(""), GetChatEngineVersion(&build));
  EXPECT_EQ(nullptr, FindChatEngineProfile("cam"));
  EXPECT_EQ(-7, RegisterAudioFrameObserver(nullptr));
  EXPECT_EQ(-7, RegisterVideoFrameObserver(nullptr));
  EXPECT_EQ(-7, RegisterVideoRenderFactory(nullptr));
  EXPECT_EQ(-7, PushAudioFrame(&frame));
  EXPECT_EQ(-7, PushAudioFrame(media::AUDIO_RECORDING_SOURCE, &frame, false));
  EXPECT_EQ(-7, PullAudioFrame(&frame));
  EXPECT_EQ(-7, ValidateVideoParameters(w, h, fps, rate, true, nullptr));
  EXPECT_EQ(-7, pendingUserView(nullptr, nullptr, 1));
  EXPECT_EQ(-7, bindUserView(1, nullptr, 0, nullptr));
  EXPECT_EQ(-7, clearRemoteUserViews());
  EXPECT_EQ(-7, clearUserViews(nullptr));
  base::ConfigEngine registry;
  EXPECT_EQ(nullptr, createMediaEngineParameters(registry));
  EXPECT_EQ(640, w);
  ChatEngineLib::resetForTesting(nullptr);
}

TEST(CheFacade, ABoundTableForwardsToTheLinkedEngine) {
  ChatEngineLib::resetForTesting(nullptr);
  ASSERT_TRUE(ChatEngineLib::bind());
  int build = -1;
  EXPECT_STRNE("", GetChatEngineVersion(&build));
  EXPECT_NE(-1, build);
  EXPECT_STRNE("unknown", GetChatEngineSourceVersion());
  EXPECT_EQ(0, clearRemoteUserViews());
  int w = 100000, h = 480, fps = 15, rate = 500000;
  EXPECT_NE(0, ValidateVideoParameters(w, h, fps, rate, true, nullptr) & 0x01);
  EXPECT_LT(w, 100000);
  EXPECT_EQ(nullptr, ChatEngineLib::instance().handle);
}

// ---------------------------------------------------------------------------
// The RTC log over the media engine's trace service

// What the RTC log asked of the trace service, one line per call.
class RecordingTraceService : public media::ITraceService {
 public:
  void release() override { Note("release"); }
  int startLogService(const char* file, int size, unsigned int filter) override {
    Note("start " + std::string(file) + " " + std::to_string(size) + " " + std::to_string(filter));
    return 1;
  }
  int startLogService(media::ITraceCallback*, unsigned int filter) override {
    Note("start callback " + std::to_string(filter));
    return 1;
  }
  int stopLogService() override { return Note("stop"), 0; }
  int setLogFile(const char* file, int size) override {
    return Note("file " + std::string(file) + " " + std::to_string(size)), 0;
  }
  int setTraceCallback(media::ITraceCallback* callback) override {
    std::lock_guard<std::mutex> guard(lock);
    this->callback = callback;
    calls.push_back(callback ? "callback set" : "callback cleared");
    return 0;
  }
  int setLogFilter(unsigned int filter) override { return Note("filter " + std::to_string(filter)), 0; }
  int log(int level, int module, int instance, const char* message) override {
    Note("log " + std::to_string(level) + " " + std::to_string(module) + " " + std::to_string(instance) + " " +
         message);
    return 0;
  }
  int flushLogFile() override { return Note("flush"), 0; }
  int getLogFileName(char* buffer) override {
    std::snprintf(buffer, 1024, "%s", "media.log");
    return 0;
  }
  int setLogFileSize(int size) override { return Note("size " + std::to_string(size)), 0; }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
  std::mutex lock;
  std::vector<std::string> calls;
  media::ITraceCallback* callback = nullptr;

 private:
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
  }
};

RecordingTraceService* g_recordingTrace = nullptr;
int g_tracesMade = 0;

media::ITraceService* MakeRecordingTrace() {
  ++g_tracesMade;
  return g_recordingTrace;
}
void BindWithRecordingTrace(ChatEngineLib& lib) {
  lib.createChatEngine = &::createChatEngine;
  lib.createTraceService = &MakeRecordingTrace;
}
void BindWithoutTrace(ChatEngineLib& lib) { lib.createChatEngine = &::createChatEngine; }

class LogLines : public IRtcEngineEventHandlerEx {
 public:
  void onLogEvent(int level, const char* message, int length) override {
    lines.push_back(std::to_string(level) + " " + std::string(message, static_cast<size_t>(length)));
  }
  std::vector<std::string> lines;
};

class CheTraceTest : public ::testing::Test {
 protected:
  CheTraceTest() : filters_(commons::log_config::enabled_filters.load()) {
    g_recordingTrace = &trace;
    g_tracesMade = 0;
  }
  ~CheTraceTest() override {
    commons::close_log();
    commons::log_config::set_log_filters(filters_);
    g_recordingTrace = nullptr;
    ChatEngineLib::resetForTesting(nullptr);
  }
  RecordingTraceService trace;
  uint32_t filters_;
};

TEST_F(CheTraceTest, TheRtcLogWritesThroughTheMediaEnginesTraceService) {
  ChatEngineLib::resetForTesting(&BindWithRecordingTrace);
  LogLines handler;
  EXPECT_EQ(nullptr, CreateTraceCallback(&handler)) << "no trace yet";
  commons::log_config::set_log_filters(0x0003);
  commons::open_log("/tmp/rtc.log", 4096);
  EXPECT_EQ(1, StartLogService("/tmp/other.log", 1)) << "a second start changes nothing";
  EXPECT_EQ(1, StartLogService(static_cast<media::ITraceCallback*>(nullptr)));
  EXPECT_EQ(1, g_tracesMade);
  EXPECT_EQ(&trace, ChatEngineLib::s_traceService);

  commons::log(commons::LOG_FILTER_WARN, "hello %d", 5);
  commons::log_config::set_log_filters(0x0007);
  commons::log_config::set_log_file("/tmp/next.log", 100);
  commons::log_config::set_log_file_size(200);
  commons::flush_log();
  char name[1024] = "untouched";
  EXPECT_EQ(0, GetLogFileName(name));
  EXPECT_STREQ("media.log", name);

  LogCallback* callback = CreateTraceCallback(&handler);
  ASSERT_NE(nullptr, callback);
  ASSERT_NE(nullptr, trace.callback);
  trace.callback->Print(2, "from the trace", 14);
  EXPECT_EQ((std::vector<std::string>{"2 from the trace"}), handler.lines);
  DestroyTraceCallback(callback);
  EXPECT_EQ(nullptr, trace.callback);

  commons::close_log();
  EXPECT_EQ(nullptr, ChatEngineLib::s_traceService);
  EXPECT_EQ(0, LogToExternal(1, 256, -1, "lost")) << "no trace after the close";
  const std::vector<std::string> expected = {
      "start /tmp/rtc.log 4096 3", "log 2 256 -1 hello 5", "filter 7", "file /tmp/next.log 100", "size 200",
      "flush", "callback set", "callback cleared", "stop", "release"};
  EXPECT_EQ(expected, trace.Calls());
}

TEST_F(CheTraceTest, WithoutTheTraceEntryTheBuiltInTraceKeepsTheLog) {
  struct Row {
    const char* name;
    void (*filler)(ChatEngineLib&);
  };
  const Row rows[] = {{"unbound", &LeaveUnbound}, {"no trace entry", &BindWithoutTrace}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChatEngineLib::resetForTesting(row.filler);
    EXPECT_EQ(0, StartLogService(static_cast<media::ITraceCallback*>(nullptr)));
    LogFile log;
    EXPECT_EQ(nullptr, ChatEngineLib::s_traceService);
    commons::log(commons::LOG_FILTER_WARN, "kept by the built-in trace");
    EXPECT_EQ(1, log.Count("kept by the built-in trace"));
  }
  EXPECT_EQ(0, g_tracesMade);
}

TEST_F(CheTraceTest, TheLinkedEnginesTraceWritesTheLogFile) {
  ChatEngineLib::resetForTesting(nullptr);
  LogFile log;
  ASSERT_NE(nullptr, ChatEngineLib::s_traceService);
  commons::log(commons::LOG_FILTER_WARN, "through the media engine %d", 7);
  EXPECT_EQ(1, log.Count("through the media engine 7"));
}

class CheDeferredStartTest : public CheAdapterTest {
 protected:
  CheDeferredStartTest() {
    context.video = true;
    context.instantJoin = true;
  }
};

TEST_F(CheDeferredStartTest, WithVideoTheAudioCallStartsAfter1000ms) {
  auto adapter = Make();
  ASSERT_NE(nullptr, adapter->videoEngine());
  context.signalCollection.joinSuccess(0);
  EXPECT_EQ(0, Engine("audio:startCall"));
  EXPECT_EQ(1, Engine("video:startCapture"));
  context.manualClock.advance(999);
  EXPECT_EQ(0, Engine("audio:startCall"));
  context.manualClock.advance(1);
  EXPECT_EQ(1, Engine("audio:startCall"));
  EXPECT_TRUE(adapter->audioCallStarted());
}

TEST_F(CheDeferredStartTest, ThePeerLinkWithinTheDelayDoesNotStartTheCallAgain) {
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  context.manualClock.advance(500);
  context.signalCollection.icePeerConnected(7, nullptr);
  EXPECT_EQ(1, Engine("video:startCapture"));
  context.manualClock.advance(2000);
  EXPECT_EQ(1, Engine("audio:startCall"));
  context.signalCollection.joinSuccess(0);
  context.manualClock.advance(2000);
  EXPECT_EQ(1, Engine("audio:startCall"));
}

TEST_F(CheDeferredStartTest, DestroyingTheAdapterWithinTheSecondPreventsTheStart) {
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  context.manualClock.advance(500);
  adapter.reset();
  context.manualClock.advance(1000);
  EXPECT_EQ(0, Engine("audio:startCall"));
  // Every connection went with the adapter.
  context.signalCollection.joinSuccess(0);
  context.signalCollection.callLeft();
  context.signalCollection.enableVideo(true);
  EXPECT_EQ(0, Engine("audio:startCall"));
}

TEST_F(CheDeferredStartTest, LeavingWithinTheSecondPreventsTheStartAndTheNextJoinStartsAgain) {
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  context.manualClock.advance(500);
  context.signalCollection.callLeft();
  context.manualClock.advance(1000);
  EXPECT_EQ(0, Engine("audio:startCall"));
  EXPECT_FALSE(adapter->audioCallStarted());
  context.signalCollection.joinSuccess(0);
  context.manualClock.advance(1000);
  EXPECT_EQ(1, Engine("audio:startCall"));
}

TEST_F(CheAdapterTest, ChatEngineEventsReachTheCallInOrderThroughTheQueue) {
  auto adapter = Make();
  std::vector<int> emitted;
  sigslot::has_slots<> listener;
  context.signalCollection.mediaEngineEvent.connect(&listener, [&](int code) { emitted.push_back(code); });
  adapter->OnChatEngineEvent(5);
  adapter->OnChatEngineEvent(9);
  EXPECT_TRUE(emitted.empty());
  context.drainQueues();
  EXPECT_EQ((std::vector<int>{5, 9}), emitted);
  EXPECT_EQ(1, context.count("onChatEngineEvent 5"));
  EXPECT_EQ(1, context.count("onChatEngineEvent 9"));
}

// Device changes and camera lists go to the call's report on the worker:
// a device needs both texts, which swap places; a camera list is not empty.
TEST_F(CheAdapterTest, DeviceChangesAndCameraListsReachTheReportThroughTheQueue) {
  auto adapter = Make();
  adapter->OnAudioCurrentDeviceChange("Headset", "dev-7", 2, 3);
  adapter->OnAudioCurrentDeviceChange("", "dev-8", 1, 1);
  adapter->OnAudioCurrentDeviceChange("Speaker", nullptr, 1, 1);
  media::IChatEngineObserver::_tagCameraInfo camera = {};
  adapter->onVideoDeviceDataReport({camera, camera});
  adapter->onVideoDeviceDataReport({});
  auto reported = [&] {
    std::vector<std::string> out;
    for (const std::string& c : context.calls)
      if (c.rfind("device stat", 0) == 0 || c.rfind("cameras", 0) == 0) out.push_back(c);
    return out;
  };
  EXPECT_TRUE(reported().empty()) << "nothing before the worker runs";
  context.drainQueues();
  EXPECT_EQ(reported(), (std::vector<std::string>{"device stat dev-7 Headset 2 3", "cameras 2"}));
}

// Local and device events reach the application on the engine's own thread;
// a device without an id names nothing.
TEST_F(CheAdapterTest, LocalAndDeviceEventsReachTheApplicationAtOnce) {
  auto adapter = Make();
  struct Row {
    std::function<void()> event;
    const char* seen;  // null: nothing forwarded
  };
  const Row rows[] = {
      {[&] { adapter->OnLocalVideoStateChanged(3, 2); }, "onLocalVideoStateChanged 3 2"},
      {[&] { adapter->OnLocalAudioStateChanged(1, 0); }, "onLocalAudioStateChanged 1 0"},
      {[&] { adapter->OnAudioEffectFinished(12); }, "onAudioEffectFinished 12"},
      {[&] { adapter->OnVideoDeviceStateChange("cam-1", 3, 1); }, "onVideoDeviceStateChange cam-1 3 1"},
      {[&] { adapter->OnVideoDeviceStateChange("", 3, 2); }, "onVideoDeviceStateChange  3 2"},
      {[&] { adapter->OnVideoDeviceStateChange(nullptr, 3, 1); }, nullptr},
      {[&] { adapter->OnAudioDeviceStateChange("mic-2", 1, 8); }, "onAudioDeviceStateChange mic-2 1 8"},
      {[&] { adapter->OnAudioDeviceStateChange("", 1, 8); }, nullptr},
      {[&] { adapter->OnAudioDeviceStateChange(nullptr, 1, 8); }, nullptr},
      {[&] { adapter->onRecordingDeviceVolumeChanged(40, true); }, "onAudioDeviceVolumeChanged 1 40 1"},
      {[&] { adapter->onPlayoutDeviceVolumeChanged(41, false); }, "onAudioDeviceVolumeChanged 0 41 0"},
      {[&] { adapter->onApplicationVolumeChanged(42, false); }, "onAudioDeviceVolumeChanged 4 42 0"},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(i);
    const size_t before = context.events.size();
    rows[i].event();
    if (!rows[i].seen) {
      EXPECT_EQ(before, context.events.size());
      continue;
    }
    ASSERT_EQ(before + 1, context.events.size());
    EXPECT_EQ(rows[i].seen, context.events.back());
  }
}

struct VideoNoticeListener : sigslot::has_slots<> {
  std::vector<std::string> seen;
  void connect(CallContext::SignalCollection& s) {
    s.videoStartBitrate.connect(this, [this](int v) { seen.push_back("start bitrate " + std::to_string(v)); });
    s.videoPaced.connect(this, [this](bool v) { seen.push_back(std::string("paced ") + (v ? "1" : "0")); });
    s.videoBandwidthAggressiveLevel.connect(this, [this](int v) { seen.push_back("bwe " + std::to_string(v)); });
    s.videoRexferStatus.connect(
        this, [this](bool on, int v) { seen.push_back("rexfer " + std::string(on ? "1 " : "0 ") + std::to_string(v)); });
  }
};

// The video engine's notices come from its threads: the call's signals and
// the camera areas are reached on the queue's thread, in arrival order.
TEST_F(CheAdapterTest, VideoNoticesReachTheCallThroughTheQueue) {
  auto adapter = Make();
  VideoNoticeListener listener;
  listener.connect(context.signalCollection);
  LogFile log;
  adapter->onAppSetVideoStartBitRate(800);
  adapter->onSendVideoPaced(true);
  adapter->onBWELevel(2);
  EXPECT_EQ(0, adapter->onVideoRexferStatus(true, 5));
  adapter->onCameraFocusAreaChanged(1, 2, 3, 4);
  adapter->onCameraExposureAreaChanged(5, 6, 7, 8);
  EXPECT_TRUE(listener.seen.empty());
  EXPECT_EQ(0, context.count("onCamera"));
  context.drainQueues();
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"start bitrate 800", "paced 1", "bwe 2", "rexfer 1 5"}));
  EXPECT_EQ(1, log.Count("[che] onAppSetVideoStartBitRate value 800"));
  EXPECT_EQ(1, context.count("onCameraFocusAreaChanged 1 2 3 4"));
  EXPECT_EQ(1, context.count("onCameraExposureAreaChanged 5 6 7 8"));
}

TEST_F(CheAdapterTest, ACodecUpdateRequestSetsTheCodecThenReappliesTheProfile) {
  context.video = true;
  context.haveVideoProfile = true;
  auto adapter = Make();
  const int parameters = Engine("video:setVideoParameters");
  adapter->onUpdateVideoCodecRequest(1);
  EXPECT_EQ(0, Engine("video:updateCodec")) << "the work waits for the queue";
  context.drainQueues();
  EXPECT_EQ(1, Engine("video:updateCodec"));
  EXPECT_EQ(1, Engine("video:setVideoParameters") - parameters);
}

// The engine's own size choice becomes the custom profile; without a size
// the profile number goes back to the table's 30.
TEST_F(CheAdapterTest, TheEnginesVideoProfileBecomesTheCustomProfile) {
  auto adapter = Make();
  const struct {
    int width, height, frameRate, bitrate;
    std::vector<std::string> calls;
  } rows[] = {
      {640, 360, 15, 400, {"custom profile 640 360 15 400", "engine profile -2"}},
      {0, 360, 15, 400, {"custom profile 0 0 0 0", "engine profile 30"}},
      {640, 0, 15, 400, {"custom profile 0 0 0 0", "engine profile 30"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    context.calls.clear();
    adapter->onVideoProfile(row.width, row.height, row.frameRate, row.bitrate);
    EXPECT_TRUE(context.calls.empty()) << "the work waits for the queue";
    context.drainQueues();
    EXPECT_EQ(row.calls, context.calls);
  }
}

// A received-stream switch the engine asks for reaches the call manager
// only while connected and only for stream types 0-2.
TEST_F(CheAdapterTest, StreamSwitchRequestsReachTheCallManagerWhileConnected) {
  auto adapter = Make();
  const struct {
    int connection;
    int type;
    bool asked;
  } rows[] = {{3, 1, true}, {3, 0, true}, {3, 3, false}, {3, -1, false}, {2, 1, false}, {4, 1, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.connection) + " " + std::to_string(row.type));
    context.calls.clear();
    context.connection = row.connection;
    adapter->switchVideoStream(7, row.type);
    context.drainQueues();
    const std::vector<std::string> expected =
        row.asked ? std::vector<std::string>{"switch stream 7 " + std::to_string(row.type)} : std::vector<std::string>{};
    EXPECT_EQ(expected, context.calls);
  }
}

// A peer's stream request: the call hears the type, then the video engine
// gets (uid, type); other types stop before both.
TEST_F(CheAdapterTest, APeersStreamRequestIsSignalledThenGivenToTheVideoEngine) {
  context.video = true;
  auto adapter = Make();
  struct : sigslot::has_slots<> {
    std::vector<int> types;
  } heard;
  context.signalCollection.videoStreamTypeRequested.connect(&heard, [&heard](int t) { heard.types.push_back(t); });
  factories.video->SetResult("requestLowStream", -1);
  const struct {
    int type;
    int result;
    bool passed;
  } rows[] = {{1, -1, true}, {0, -1, true}, {2, -1, true}, {3, -2, false}, {-1, -2, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    heard.types.clear();
    const int before = Engine("video:requestLowStream(7," + std::to_string(row.type) + ")");
    EXPECT_EQ(row.result, adapter->requestSwitchVideoStream(7, row.type));
    EXPECT_EQ(row.passed ? std::vector<int>{row.type} : std::vector<int>{}, heard.types);
    EXPECT_EQ(before + (row.passed ? 1 : 0), Engine("video:requestLowStream(7," + std::to_string(row.type) + ")"));
  }
  adapter->destroyEngine();
  EXPECT_EQ(-7, adapter->requestSwitchVideoStream(7, 1));
}

TEST_F(CheAdapterTest, DestroyEngineTwiceDoesItsWorkOnce) {
  auto adapter = Make();
  EXPECT_EQ(0, adapter->destroyEngine());
  EXPECT_EQ(0, adapter->destroyEngine());
  EXPECT_FALSE(adapter->hasChatEngine());
  EXPECT_EQ(1, Engine("audio:stopCall"));
  EXPECT_EQ(1, Engine("audio:deleted"));
}

// ---------------------------------------------------------------------------
// Lanes

TEST_F(CheAdapterTest, QueuesHaveTheirPrioritiesAndCapacities) {
  context.video = true;
  auto adapter = Make();
  auto* audio = static_cast<fake_call::ManualTaskQueue*>(adapter->audioQueue());
  auto* video = static_cast<fake_call::ManualTaskQueue*>(adapter->videoQueue());
  ASSERT_NE(nullptr, audio);
  ASSERT_NE(nullptr, video);
  EXPECT_EQ(1, audio->priority);
  EXPECT_EQ(1000u, audio->capacity);
  EXPECT_EQ(2, video->priority);
  EXPECT_EQ(1000u, video->capacity);
}

// Without the threads, received media meets the transport filter and then
// the engine on the receiving thread.
TEST_F(CheAdapterTest, JobThreadsExistOnlyWithEncryptionOrAPacketObserver) {
  struct Row {
    bool encryption;
    bool observer;
    bool transport;
    bool threads;
  };
  const Row rows[] = {{false, false, false, false}, {true, false, false, true}, {false, true, false, true},
                      {false, false, true, false},  {true, false, true, true},  {false, true, true, true}};
  HoldingObserver observer;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.encryption) + std::to_string(row.observer) + std::to_string(row.transport));
    CountingTransport transport;
    FakeCheCallContext call;
    call.parameters = &parameters;
    call.video = true;
    call.encryption = row.encryption;
    if (row.observer) call.packetObserver = &observer;
    if (row.transport) {
      call.avAudio = &transport;
      call.avVideo = &transport;
      call.avFrame = &transport;
    }
    ChatEngine adapter(call);
    call.signalCollection.joinSuccess(0);
    EXPECT_EQ(row.threads, adapter.hasAudioThread());
    EXPECT_EQ(row.threads, adapter.hasVideoThread());
    // Starting again keeps one thread.
    adapter.startAudioThread();
    EXPECT_EQ(row.threads, adapter.hasAudioThread());
    const auto delivered = [&] {
      return factories.log().Count("audio:receiveAudioPacket") + factories.log().Count("video:receiveNetPacket");
    };
    const int before = delivered();
    std::atomic<int> filteredFirst{0};  // the audio and video threads both count
    transport.onCall = [&] { filteredFirst += delivered() == before + transport.calls - 1; };
    audio_packet_t packet = AudioPacket(1);
    SAudioFrame frame;
    frame.payload = "xy";
    video_packet_t video;
    video.payload = "v";
    adapter.onFilterAudioPacket(packet);
    adapter.onFilterAudioFrame(frame);
    adapter.onFilterVideoPacket(video);
    if (!row.threads) {
      EXPECT_EQ(before + 3, delivered());
      EXPECT_EQ(row.transport ? 3 : 0, transport.calls.load());
      EXPECT_EQ(row.transport ? 3 : 0, filteredFirst.load());
    }
    adapter.stopCall();
    EXPECT_FALSE(adapter.hasAudioThread());
  }
}

TEST_F(CheAdapterTest, ABlockedAudioThreadKeepsTheNewest1001Packets) {
  context.encryption = true;
  HoldingObserver observer;
  observer.hold = true;
  context.packetObserver = &observer;
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  ASSERT_TRUE(adapter->hasAudioThread());
  audio_packet_t first = AudioPacket(0);
  adapter->onFilterAudioPacket(first);
  ASSERT_TRUE(WaitFor([&] { return observer.holding.load(); }));
  for (uint32_t seq = 1; seq <= 1002; ++seq) {
    audio_packet_t packet = AudioPacket(seq);
    packet.result = 5;
    adapter->onFilterAudioPacket(packet);
    EXPECT_EQ(0, packet.result);
  }
  EXPECT_EQ(1001u, adapter->pendingAudioJobs());
  observer.Release(0);
  ASSERT_TRUE(WaitFor([&] { return factories.log().Count("audio:receiveAudioPacket") == 1002; }));
  std::vector<uint32_t> seqs = observer.Seqs();
  ASSERT_EQ(1002u, seqs.size());
  EXPECT_EQ(0u, seqs[0]);
  EXPECT_EQ(2u, seqs[1]);
  EXPECT_EQ(1002u, seqs.back());
}

TEST_F(CheAdapterTest, AJobThreadStuckInAJobIsDetachedAtDestruction) {
  context.encryption = true;
  static HoldingObserver observer;  // outlives the detached thread's job
  observer.hold = true;
  context.packetObserver = &observer;
  LogFile log;
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  audio_packet_t packet = AudioPacket(0);
  adapter->onFilterAudioPacket(packet);
  ASSERT_TRUE(WaitFor([&] { return observer.holding.load(); }));
  auto begin = std::chrono::steady_clock::now();
  adapter.reset();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_GE(took.count(), 2000);
  EXPECT_EQ(1, log.Count("!!DEAD LOCKED detected in async task!"));
  // The held job now consumes its packet and the thread ends on its own.
  observer.Release(1);
  EXPECT_EQ(0, factories.log().Count("audio:receiveAudioPacket"));
}

TEST_F(CheAdapterTest, OnTheJobThreadsOnlyTheObserverFilterCanKeepMediaFromTheEngine) {
  struct Row {
    int observerAnswer;
    int transportAnswer;
    int delivered;
  };
  const Row rows[] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 1}, {1, 1, 0}};
  context.encryption = true;
  context.video = true;
  HoldingObserver observer;
  CountingTransport transport;
  context.packetObserver = &observer;
  context.frameObserver = &observer;
  context.avAudio = &transport;
  context.avVideo = &transport;
  context.avFrame = &transport;
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  ASSERT_TRUE(adapter->hasAudioThread());
  ASSERT_TRUE(adapter->hasVideoThread());
  int expected = 0;
  int transportCalls = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.observerAnswer) + std::to_string(row.transportAnswer));
    observer.answer = row.observerAnswer;
    transport.answer = row.transportAnswer;
    audio_packet_t packet = AudioPacket(1);
    SAudioFrame frame;
    frame.payload = "xy";
    video_packet_t video;
    video.payload = "v";
    adapter->onFilterAudioPacket(packet);
    adapter->onFilterAudioFrame(frame);
    adapter->onFilterVideoPacket(video);
    expected += row.delivered;
    transportCalls += row.observerAnswer ? 0 : 3;
    ASSERT_TRUE(WaitFor([&] { return observer.Seqs().size() == 3u * static_cast<size_t>(&row - rows + 1); }));
    ASSERT_TRUE(WaitFor([&] {
      return factories.log().Count("audio:receiveAudioPacket") == 2 * expected &&
             factories.log().Count("video:receiveNetPacket") == expected && transport.calls == transportCalls;
    }));
  }
}

// A user's packets still queued on the video thread (a busy machine keeps
// some there) reach the media engine before its leave stops its video and
// decodes what it holds, and before its video mute resets its receiver.
// The stop and the mute follow the packets on the video thread and neither
// event waits for it; an unmute follows its mute there.
TEST_F(CheAdapterTest, AUsersQueuedVideoReachesTheEngineBeforeItsLeaveOrMute) {
  struct Case {
    const char* name;
    std::function<void(uint32_t)> event;
    std::string engineStep;  // what the event makes the engine do, once the packets are in
    std::string suffix;      // of the step's line after the uid
  };
  const Case cases[] = {
      {"leave", [&](uint32_t uid) { context.signalCollection.peerLeaving(uid); }, "che.video.peer.stop_render", ""},
      {"video mute",
       [&](uint32_t uid) { context.signalCollection.peerVideoMuteState(uid, true, false, true); },
       "video:setPeerVideoMuteStatus", " 1"},
  };
  HoldingObserver observer;
  RenderStopKeys stops(context.registry);
  // In the engine's log, so that each step shows the packets in before it.
  stops.onSeen = [&](const std::string& line) { factories.log().Add(line); };
  const auto packetsAt = [&](const std::string& line) { return PacketsAt(line, "video:receiveNetPacket"); };
  auto adapter = MakeWithVideoThread(observer);
  ASSERT_TRUE(adapter->hasVideoThread());
  uint32_t uid = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stepOf = [&](uint32_t user) { return c.engineStep + " " + std::to_string(user) + c.suffix; };
    const int deliveredBefore = factories.log().Count("video:receiveNetPacket");
    observer.hold = true;
    for (uint32_t i = 0; i < 5; ++i) {
      video_packet_t video = VideoPacket(uid, i);
      adapter->onFilterVideoPacket(video);
    }
    ASSERT_TRUE(WaitFor([&] { return observer.holding.load(); }));
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      observer.Release(0);
    });
    c.event(uid);
    const int deliveredAtEvent = factories.log().Count("video:receiveNetPacket") - deliveredBefore;
    release.join();
    EXPECT_LT(deliveredAtEvent, 5) << "the event waited for the video thread";
    ASSERT_TRUE(WaitFor([&] { return packetsAt(stepOf(uid)) >= 0; })) << "no engine step after the packets";
    EXPECT_EQ(packetsAt(stepOf(uid)) - deliveredBefore, 5);
    // Held for good: the event goes on at once.
    observer.hold = true;
    video_packet_t stuck;
    stuck.uid = uid + 1;
    stuck.payload = "v";
    adapter->onFilterVideoPacket(stuck);
    ASSERT_TRUE(WaitFor([&] { return observer.holding.load(); }));
    const auto before = std::chrono::steady_clock::now();
    c.event(uid + 1);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(500));
    observer.Release(0);
    ASSERT_TRUE(WaitFor([&] { return !observer.holding.load(); }));
    EXPECT_TRUE(WaitFor([&] { return packetsAt(stepOf(uid + 1)) >= 0; }));
    uid += 2;
  }
  EXPECT_EQ(stops.Count("che.video.peer.stop_render 7"), 1);
  EXPECT_EQ(stops.Count("che.video.peer.stop_render 8"), 1);
  // Muted, unmuted, muted again while the thread is held: the engine has
  // them in that order.
  observer.hold = true;
  video_packet_t held;
  held.uid = 12;
  held.payload = "v";
  adapter->onFilterVideoPacket(held);
  ASSERT_TRUE(WaitFor([&] { return observer.holding.load(); }));
  for (bool muted : {true, false, true}) context.signalCollection.peerVideoMuteState(13, muted, false, muted);
  observer.Release(0);
  const auto stepsOf13 = [&] {
    std::vector<std::string> steps;
    for (const std::string& call : factories.log().Calls())
      if (call.rfind("video:setPeerVideoMuteStatus 13 ", 0) == 0) steps.push_back(call);
    return steps;
  };
  ASSERT_TRUE(WaitFor([&] { return stepsOf13().size() == 3u; }));
  EXPECT_EQ(stepsOf13(), (std::vector<std::string>{"video:setPeerVideoMuteStatus 13 1", "video:setPeerVideoMuteStatus 13 0",
                                                   "video:setPeerVideoMuteStatus 13 1"}));
}

// A video mute still queued on the video thread when its user leaves (and
// maybe joins again) tells the application nothing after the user's
// offline notice, and leaves the new join's record as it is.
TEST_F(CheAdapterTest, AVideoMuteDueAfterItsUsersLeaveTellsNothingMore) {
  struct Case {
    const char* name;
    bool rejoins;
  };
  const Case cases[] = {{"left", false}, {"left and joined again", true}};
  HoldingObserver observer;
  RenderStopKeys stops(context.registry);
  auto adapter = MakeWithVideoThread(observer);
  ASSERT_TRUE(adapter->hasVideoThread());
  uint32_t uid = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.signalCollection.peerJoined(uid, 0);
    context.drainQueues();
    context.notices.clear();
    observer.hold = true;
    video_packet_t video = VideoPacket(uid, 0);
    adapter->onFilterVideoPacket(video);
    ASSERT_TRUE(WaitFor([&] { return observer.holding.load(); }));
    context.signalCollection.peerVideoMuteState(uid, true, false, true);
    context.signalCollection.peerOffline(uid, "", 0);
    if (c.rejoins) context.signalCollection.peerJoined(uid, 0);
    observer.Release(0);
    // The offline's stop follows the mute on the video thread.
    ASSERT_TRUE(WaitFor([&] { return stops.Count("che.video.peer.stop_render " + std::to_string(uid)) == 1; }));
    context.drainQueues();
    ASSERT_FALSE(context.notices.empty());
    EXPECT_EQ(context.notices.back(), "video " + std::to_string(uid) + " 0 7") << "told after the offline notice";
    ChatEngine::RemoteVideoState record;
    EXPECT_EQ(adapter->remoteVideoStateOf(uid, record), c.rejoins);
    if (c.rejoins) {
      EXPECT_FALSE(record.mutedByRemote) << "the new join took the old mute";
    }
    ++uid;
  }
}

// A user's audio mute reaches the engine behind the user's packets still
// queued on the audio thread, and the worker does not wait for them; its
// notices follow the engine's mute, and an unmute follows its mute there.
// A mute still queued when its user left, and maybe joined again, touches
// neither the new join's player nor its records.
TEST_F(CheAdapterTest, AUsersQueuedAudioReachesTheEngineBeforeItsMute) {
  HoldingObserver observer;
  auto adapter = MakeWithVideoThread(observer);
  ASSERT_TRUE(adapter->hasAudioThread());
  // A failed check must not leave the audio thread held for the adapter's end.
  struct Releaser {
    HoldingObserver& held;
    ~Releaser() { held.Release(0); }
  } releaser{observer};
  const auto mutesOf = [&](uint32_t uid) {
    const std::string prefix = "audio:setPeerAudioMuteStatus " + std::to_string(uid) + " ";
    std::vector<std::string> steps;
    for (const std::string& call : factories.log().Calls())
      if (call.rfind(prefix, 0) == 0) steps.push_back(call);
    return steps;
  };
  const auto packetsAt = [&](const std::string& line) { return PacketsAt(line, "audio:receiveAudioPacket"); };
  const auto holdWith = [&](uint32_t uid, int packets) {
    observer.hold = true;
    for (int seq = 0; seq < packets; ++seq) {
      audio_packet_t packet = AudioPacket(static_cast<uint32_t>(seq));
      packet.uid = uid;
      adapter->onFilterAudioPacket(packet);
    }
    return WaitFor([&] { return observer.holding.load(); });
  };
  const auto noticesOf = [&](uint32_t uid) {
    context.drainQueues();
    const std::string prefix = "audio " + std::to_string(uid) + " ";
    std::vector<std::string> told;
    for (const std::string& notice : context.notices)
      if (notice.rfind(prefix, 0) == 0) told.push_back(notice);
    return told;
  };

  context.signalCollection.peerJoined(42, 0);
  context.signalCollection.firstRemoteAudioFrame(42, 0);
  context.drainQueues();
  context.notices.clear();
  const int before = factories.log().Count("audio:receiveAudioPacket");
  ASSERT_TRUE(holdWith(42, 5));
  for (bool muted : {true, false, true}) context.signalCollection.peerAudioMuteState(42, muted, false, muted);
  EXPECT_EQ(factories.log().Count("audio:receiveAudioPacket"), before) << "the mute waited for the audio thread";
  EXPECT_TRUE(mutesOf(42).empty()) << "muted ahead of the queued packets";
  EXPECT_TRUE(noticesOf(42).empty()) << "told of the mute before the engine had it";
  observer.Release(0);
  ASSERT_TRUE(WaitFor([&] { return mutesOf(42).size() == 3u; }));
  EXPECT_EQ(packetsAt("audio:setPeerAudioMuteStatus 42 1") - before, 5);
  EXPECT_EQ(mutesOf(42), (std::vector<std::string>{"audio:setPeerAudioMuteStatus 42 1", "audio:setPeerAudioMuteStatus 42 0",
                                                   "audio:setPeerAudioMuteStatus 42 1"}));
  EXPECT_EQ(noticesOf(42), (std::vector<std::string>{"audio 42 0 5", "audio 42 2 6", "audio 42 0 5"}));

  struct Case {
    const char* name;
    bool rejoins;
  };
  const Case cases[] = {{"left", false}, {"left and joined again", true}};
  uint32_t uid = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.signalCollection.peerJoined(uid, 0);
    context.signalCollection.firstRemoteAudioFrame(uid, 0);
    ASSERT_TRUE(holdWith(uid, 1));
    context.signalCollection.peerAudioMuteState(uid, true, false, true);
    context.signalCollection.peerOffline(uid, "", 0);
    if (c.rejoins) context.signalCollection.peerJoined(uid, 0);
    const std::vector<std::string> toldAtOffline = noticesOf(uid);
    const std::vector<std::string> mutedAtOffline = mutesOf(uid);
    ASSERT_FALSE(toldAtOffline.empty());
    ASSERT_FALSE(mutedAtOffline.empty());
    EXPECT_EQ(mutedAtOffline.back(), "audio:setPeerAudioMuteStatus " + std::to_string(uid) + " 1");
    // A packet behind the stale mute: once it is seen, the mute was due.
    const size_t seen = observer.Seqs().size();
    audio_packet_t next = AudioPacket(1);
    next.uid = uid;
    adapter->onFilterAudioPacket(next);
    observer.Release(0);
    ASSERT_TRUE(WaitFor([&] { return observer.Seqs().size() > seen; }));
    EXPECT_EQ(mutesOf(uid), mutedAtOffline) << "the engine muted the user after its offline";
    EXPECT_EQ(noticesOf(uid), toldAtOffline) << "told after the offline notice";
    PeerElapseStatusAudio elapse;
    EXPECT_EQ(adapter->audioElapseOf(uid, elapse), c.rejoins);
    if (c.rejoins) {
      EXPECT_EQ(elapse.pauseStart, 0) << "the new join took the old mute";
    }
    ++uid;
  }
}

// At the recorder's own leave the packets of every user still queued on the
// video thread reach the media engine before remote video stops (which
// decodes what each user holds), and are not thrown away with the thread.
TEST_F(CheAdapterTest, AtOurOwnLeaveEveryUsersQueuedVideoReachesTheEngineBeforeRemoteVideoStops) {
  context.encryption = true;
  context.video = true;
  HoldingObserver observer;
  context.packetObserver = &observer;
  context.frameObserver = &observer;
  RenderStopKeys stops(context.registry);
  int deliveredAtStop = -1;
  stops.onSeen = [&](const std::string& line) {
    if (line == std::string(RenderStopKeys::kAll) + " true" && deliveredAtStop < 0)
      deliveredAtStop = factories.log().Count("video:receiveNetPacket");
  };
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  ASSERT_TRUE(adapter->hasVideoThread());
  const int deliveredBefore = factories.log().Count("video:receiveNetPacket");
  observer.hold = true;
  for (uint32_t uid : {7u, 8u})
    for (uint32_t i = 0; i < 5; ++i) {
      video_packet_t video = VideoPacket(uid, i);
      adapter->onFilterVideoPacket(video);
    }
  ASSERT_TRUE(WaitFor([&] { return observer.holding.load(); }));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    observer.Release(0);
  });
  context.signalCollection.callLeft();
  release.join();
  EXPECT_EQ(deliveredAtStop - deliveredBefore, 10);
  EXPECT_EQ(1, stops.Count(std::string(RenderStopKeys::kAll) + " true"));
}

// A leaving user's audio packets still queued on the audio thread reach the
// media engine, and then its jitter buffer is played out, before the leave
// goes on to the application (which closes the user's files): the flush
// follows the packets on the audio thread, the leave does not wait for it,
// and the wait it hands on ends once the flush is done. At the recorder's
// own leave every user's is played out before the call stops.
TEST_F(CheAdapterTest, ALeavingUsersQueuedAudioIsPlayedOutBeforeTheLeaveGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> leave;
    bool waits;    // the leave waits for the audio thread
    int packets;   // queued behind the held one
    int heldMs;    // how long the audio thread is held after the leave
  };
  // Past a second: the wait is bounded by what is queued.
  const Case cases[] = {{"the user's leave", [&] { context.signalCollection.peerLeaving(42); }, false, 5, 0},
                        {"the recorder's own leave", [&] { context.signalCollection.callLeft(); }, true, 5, 100},
                        {"the recorder's own leave behind a long queue",
                         [&] { context.signalCollection.callLeft(); }, true, 800, 1300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.encryption = true;
    HoldingObserver observer;
    context.packetObserver = &observer;
    auto adapter = Make();
    context.signalCollection.joinSuccess(0);
    ASSERT_TRUE(adapter->hasAudioThread());
    observer.hold = true;
    for (uint32_t seq = 0; seq < static_cast<uint32_t>(c.packets); ++seq) {
      audio_packet_t packet = AudioPacket(seq);
      adapter->onFilterAudioPacket(packet);
    }
    ASSERT_TRUE(WaitFor([&] { return observer.holding.load(); }));
    const size_t before = factories.log().Calls().size();
    // A failed check must not leave the audio thread held for the adapter's end.
    struct Releaser {
      HoldingObserver& held;
      ~Releaser() { held.Release(0); }
    } releaser{observer};
    std::thread release;
    if (c.waits)
      release = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.heldMs));
        observer.Release(0);
      });
    c.leave();
    if (!c.waits) {
      const std::vector<std::string> now = factories.log().Calls();
      EXPECT_EQ(std::count(now.begin() + static_cast<long>(before), now.end(), "audio:flushPeerDejitterBuffer"), 0)
          << "flushed ahead of the queued packets";
      const auto wait = adapter->takePeerHandOut(42);
      ASSERT_TRUE(wait);
      EXPECT_FALSE(wait(0));
      observer.Release(0);
      EXPECT_TRUE(wait(5000));
      EXPECT_FALSE(adapter->takePeerHandOut(42)) << "taken once";
    } else {
      release.join();
      EXPECT_FALSE(adapter->takePeerHandOut(0));
    }
    const std::vector<std::string> all = factories.log().Calls();
    const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
    const auto flush = std::find(calls.begin(), calls.end(), "audio:flushPeerDejitterBuffer");
    ASSERT_NE(flush, calls.end());
    EXPECT_EQ(std::count(calls.begin(), flush, "audio:receiveAudioPacket"), c.packets);
    const auto stop = std::find(calls.begin(), calls.end(), "audio:stopCall");
    EXPECT_EQ(std::find(calls.begin(), flush, "audio:stopCall"), flush) << "the call stopped before the flush";
    if (c.waits) {
      EXPECT_NE(stop, calls.end());
    }
    adapter.reset();
  }
}

// ---------------------------------------------------------------------------
// Received video

TEST_F(CheAdapterTest, TheEnhancedCodecIsChosenOnceUntilVideoIsDisabled) {
  context.video = true;
  auto adapter = Make();
  video_packet_t plain;
  plain.codec = 4;
  plain.codecVariant = 1;
  video_packet_t enhanced;
  enhanced.codec = 4;
  enhanced.codecVariant = 0;
  adapter->onFilterVideoPacket(plain);
  EXPECT_EQ(0, Engine("video:setCodec"));
  // A refused switch is tried again with the next such packet.
  factories.video->SetResult("setCodec", -1);
  adapter->onFilterVideoPacket(enhanced);
  EXPECT_EQ(99, adapter->currentVideoCodec());
  factories.video->SetResult("setCodec", 0);
  adapter->onFilterVideoPacket(enhanced);
  adapter->onFilterVideoPacket(enhanced);
  EXPECT_EQ(2, Engine("video:setCodec"));
  EXPECT_EQ(7, adapter->currentVideoCodec());
  adapter->onEnableVideo(false);
  EXPECT_EQ(99, adapter->currentVideoCodec());
  adapter->onFilterVideoPacket(enhanced);
  EXPECT_EQ(3, Engine("video:setCodec"));
  EXPECT_EQ(5, Engine("video:receiveNetPacket"));
}

TEST_F(CheAdapterTest, DisablingVideoThatNeverStartedStillStopsRemoteVideo) {
  context.video = true;
  RenderStopKeys stops(context.registry);
  auto adapter = Make();
  adapter->onEnableVideo(false);
  EXPECT_EQ(1, stops.Count("che.video.peer.stop_all_renders true"));
  EXPECT_EQ(0, context.count("onEvent 1007"));
  EXPECT_EQ(99, adapter->currentVideoCodec());
}

// ---------------------------------------------------------------------------
// Outgoing media

video_packet_t DistinctPacket() {
  video_packet_t p;
  p.payload = std::string("\x01\x02\x03\x04\x05", 5);
  p.frameId = 0x01020304;
  p.frameType = 3;
  p.streamType = 1;
  p.packetCount = 0x1111;
  p.packetIndex = 0x2222;
  p.codec = 2;
  p.videoFlag = 0x5a;
  p.codecVariant = 10;
  p.fecCount = 0x2a;
  p.fecFlags = static_cast<uint16_t>(0x2a << 8 | 5 << 3);
  return p;
}

TEST_F(CheAdapterTest, AVideoPacketKeepsEveryValueThroughTheMediaEngineRecord) {
  context.video = true;
  auto adapter = Make();
  video_packet_t in = DistinctPacket();
  media::IVideoListener::PacketInfo info;
  ChatEngine::toVideoPacketInfo(in, info);
  EXPECT_EQ(0x2a, info.packetizerByte);
  EXPECT_EQ(5, info.fecMethod);
  EXPECT_EQ(in.fecFlags, info.wireWord);
  ASSERT_EQ(0, adapter->sendVideoPacket(info));
  context.drainQueues();
  ASSERT_EQ(1u, context.sentVideo.size());
  video_packet_t& out = context.sentVideo[0];
  EXPECT_EQ(in.payload, out.payload);
  EXPECT_EQ(in.frameId, out.frameId);
  EXPECT_EQ(in.frameType, out.frameType);
  EXPECT_EQ(in.streamType, out.streamType);
  EXPECT_EQ(in.packetCount, out.packetCount);
  EXPECT_EQ(in.packetIndex, out.packetIndex);
  EXPECT_EQ(in.codec, out.codec);
  EXPECT_EQ(in.videoFlag, out.videoFlag);
  EXPECT_EQ(in.codecVariant, out.codecVariant);
  EXPECT_EQ(in.fecCount, out.fecCount);
  EXPECT_EQ(in.fecFlags, out.fecFlags);
  media::IVideoListener::PacketInfo back;
  ChatEngine::toVideoPacketInfo(out, back);
  EXPECT_EQ(info.frameNumber, back.frameNumber);
  EXPECT_EQ(info.packetizerWord1, back.packetizerWord1);
  EXPECT_EQ(info.packetizerWord2, back.packetizerWord2);
  EXPECT_EQ(info.packetizerByte, back.packetizerByte);
  EXPECT_EQ(info.fecMethod, back.fecMethod);
  EXPECT_EQ(info.codecType, back.codecType);
  EXPECT_EQ(info.frameKind, back.frameKind);
  EXPECT_EQ(info.streamType, back.streamType);
  EXPECT_EQ(info.senderFlags, back.senderFlags);
  EXPECT_EQ(info.sendMode, back.sendMode);
  EXPECT_EQ(info.wireWord, back.wireWord);
}

TEST_F(CheAdapterTest, VideoSequenceNumbersFollowTheStreamType) {
  struct Row {
    uint32_t streamType;
    std::vector<uint32_t> seqs;
  };
  const Row rows[] = {{0, {0, 1, 2}}, {1, {0, 1, 2}}, {2, {0, 0, 0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.streamType);
    FakeCheCallContext call;
    call.parameters = &parameters;
    call.video = true;
    ChatEngine adapter(call);
    video_packet_t packet = DistinctPacket();
    media::IVideoListener::PacketInfo info;
    ChatEngine::toVideoPacketInfo(packet, info);
    info.streamType = row.streamType;
    for (size_t i = 0; i < row.seqs.size(); ++i) adapter.sendVideoPacket(info);
    call.drainQueues();
    std::vector<uint32_t> seqs;
    for (const video_packet_t& p : call.sentVideo) seqs.push_back(p.seq);
    EXPECT_EQ(row.seqs, seqs);
  }
}

TEST_F(CheAdapterTest, TheExtensionListIsAttachedToEveryOutgoingVideoPacket) {
  context.video = true;
  context.extensions = {7, 100, 200};
  auto adapter = Make();
  video_packet_t packet = DistinctPacket();
  media::IVideoListener::PacketInfo info;
  ChatEngine::toVideoPacketInfo(packet, info);
  adapter->sendVideoPacket(info);
  adapter->sendVideoPacket(info);
  context.drainQueues();
  ASSERT_EQ(2u, context.sentVideo.size());
  for (const video_packet_t& p : context.sentVideo) {
    EXPECT_TRUE(p.hasFecExtension);
    EXPECT_EQ(7, p.fecValue);
    EXPECT_EQ((std::vector<uint32_t>{100, 200}), p.fecList);
  }
}

TEST_F(CheAdapterTest, AudioFrameSequenceNumbersWrapAt16Bits) {
  auto adapter = Make();
  const unsigned char data[3] = {1, 2, 3};
  std::vector<uint16_t> tail;
  for (uint32_t i = 0; i < 65538; ++i) {
    ASSERT_EQ(0, adapter->sendAudioFrame(data, 3, 9, 1, i));
    if (i % 500 == 0) {
      context.drainQueues();
      context.sentAudio.clear();
    }
  }
  context.drainQueues();
  for (const auto& f : context.sentAudio) tail.push_back(f->seq);
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ((std::vector<uint16_t>{65535, 0, 1}), std::vector<uint16_t>(tail.end() - 3, tail.end()));
}

// The encoder's flag marks what the packet assembler may resend: a frame
// sent with 0 (DTX) is never carried again.
TEST_F(CheAdapterTest, TheEncodersFlagBecomesTheFramesResendFlag) {
  auto adapter = Make();
  const unsigned char data[2] = {1, 2};
  for (int flag : {1, 0, 2}) adapter->sendAudioFrame(data, 2, 9, flag, 5);
  context.drainQueues();
  ASSERT_EQ(3u, context.sentAudio.size());
  std::vector<int> flags;
  for (const auto& f : context.sentAudio) flags.push_back(f->frameFlag);
  EXPECT_EQ((std::vector<int>{1, 0, 2}), flags);
}

TEST_F(CheAdapterTest, WhoMaySendDecidesEachSendOperationsAnswer) {
  struct Row {
    const char* name;
    bool link;
    int profile, role;
    bool audioMuted, videoMuted;
    int audioAnswer, videoAnswer;
    size_t audioSent, videoSent;
  };
  const Row rows[] = {
      {"broadcaster", true, 1, 1, false, false, 0, 0, 1, 1},
      {"audience in live broadcasting", true, 1, 2, false, false, 0, 0, 0, 0},
      {"audience in communication", true, 0, 2, false, false, 0, 0, 1, 1},
      {"muted", true, 0, 1, true, true, 0, 0, 0, 0},
      {"no media link", false, 0, 1, false, false, -3, -3, 0, 0},
  };
  const unsigned char data[2] = {1, 2};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCheCallContext call;
    call.parameters = &parameters;
    call.video = true;
    call.linkUp = row.link;
    call.profile = row.profile;
    call.role = row.role;
    call.audioMuted = row.audioMuted;
    call.videoMuted = row.videoMuted;
    ChatEngine adapter(call);
    video_packet_t packet = DistinctPacket();
    media::IVideoListener::PacketInfo info;
    ChatEngine::toVideoPacketInfo(packet, info);
    EXPECT_EQ(row.audioAnswer, adapter.sendAudioFrame(data, 2, 9, 1, 5));
    EXPECT_EQ(row.videoAnswer, adapter.sendVideoPacket(info));
    call.drainQueues();
    EXPECT_EQ(row.audioSent, call.sentAudio.size());
    EXPECT_EQ(row.videoSent, call.sentVideo.size());
  }
}

TEST_F(CheAdapterTest, TheFirstLocalAudioFrameIsReportedOnceUntilAMute) {
  auto adapter = Make();
  std::vector<int> firsts;
  sigslot::has_slots<> listener;
  context.signalCollection.firstAudioPacketSent.connect(&listener, [&](int codec) { firsts.push_back(codec); });
  const unsigned char data[2] = {1, 2};
  adapter->sendAudioFrame(data, 2, 9, 1, 5);
  adapter->sendAudioFrame(data, 2, 9, 1, 6);
  context.drainQueues();
  EXPECT_EQ(1u, firsts.size());
  EXPECT_EQ(1, context.count("onFirstLocalAudioFrame"));
  context.signalCollection.muteAudio(true);
  context.signalCollection.muteAudio(false);
  adapter->sendAudioFrame(data, 2, 11, 1, 7);
  context.drainQueues();
  EXPECT_EQ((std::vector<int>{9, 11}), firsts);
  EXPECT_EQ(3u, context.sentAudio.size());
}

TEST_F(CheAdapterTest, StoppingTheAudioThreadDiscardsWaitingOutgoingFrames) {
  auto adapter = Make();
  const unsigned char data[2] = {1, 2};
  for (int i = 0; i < 50; ++i) adapter->sendAudioFrame(data, 2, 9, 1, i);
  adapter->stopAudioThread();
  context.drainQueues();
  EXPECT_TRUE(context.sentAudio.empty());
}

// ---------------------------------------------------------------------------
// Video RTCP

TEST_F(CheAdapterTest, OutgoingVideoRtcpTravelsInTheBroadcastPacket) {
  context.video = true;
  auto adapter = Make();
  std::string payload(100, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i);
  EXPECT_EQ(100, adapter->sendVideoRtcpPacket(1234, payload.data(), 100, true));
  context.drainQueues();
  ASSERT_EQ(1u, context.sentRtcp.size());
  const std::string& bytes = context.sentRtcp[0].first;
  EXPECT_TRUE(context.sentRtcp[0].second);
  const unsigned char head[12] = {
      0x70, 0x00,              // total length 112
      0x03, 0x00,              // service 3
      0x00, 0x00,              // uri 0
      0xd2, 0x04, 0x00, 0x00,  // uid 1234
      0x64, 0x00,              // payload length 100
  };
  ASSERT_EQ(112u, bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head), 12), bytes.substr(0, 12));
  EXPECT_EQ(payload, bytes.substr(12));

  protocol::broadcast::PVideoRtcp back;
  ASSERT_TRUE(commons::unpack_whole(bytes.data(), bytes.size(), back));
  EXPECT_EQ(3, back.service_id);
  EXPECT_EQ(0, back.uri);
  EXPECT_EQ(1234u, back.targetUid);
  EXPECT_EQ(payload, back.payload);
  for (size_t n = 0; n < bytes.size(); ++n) {
    // A heap copy of exactly n bytes, so a read past it trips ASan.
    std::unique_ptr<char[]> prefix(new char[n + 1]);
    std::memcpy(prefix.get(), bytes.data(), n);
    protocol::broadcast::PVideoRtcp partial;
    EXPECT_FALSE(commons::unpack_whole(prefix.get(), n, partial)) << n;
  }
}

TEST_F(CheAdapterTest, RtcpFeedbackIsHandedOverInItsParts) {
  context.video = true;
  auto adapter = Make();
  EXPECT_EQ(3, adapter->sendVideoRtcpFeedbackPacket(media::VIDEO_FEEDBACK_RTCP, 77, "abc", 3));
  context.drainQueues();
  ASSERT_EQ(1u, context.sentFeedback.size());
  EXPECT_EQ(1, context.sentFeedback[0].type);
  EXPECT_EQ(77u, context.sentFeedback[0].uid);
  EXPECT_EQ("abc", context.sentFeedback[0].payload);
}

TEST_F(CheAdapterTest, VideoRtcpWithoutAMediaLinkOrVideoQueueIsRefused) {
  struct Row {
    bool video;
    bool link;
  };
  const Row rows[] = {{true, false}, {false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.video) + std::to_string(row.link));
    FakeCheCallContext call;
    call.parameters = &parameters;
    call.video = row.video;
    call.linkUp = row.link;
    ChatEngine adapter(call);
    EXPECT_EQ(-3, adapter.sendVideoRtcpPacket(1, "x", 1, false));
    EXPECT_EQ(-3, adapter.sendVideoRtcpFeedbackPacket(media::VIDEO_FEEDBACK_RTCP, 1, "x", 1));
    call.drainQueues();
    EXPECT_TRUE(call.sentRtcp.empty());
    EXPECT_TRUE(call.sentFeedback.empty());
  }
}

TEST_F(CheAdapterTest, ReceivedRtcpIsMovedToTheVideoThreadWhenItRuns) {
  context.video = true;
  context.encryption = true;
  auto adapter = Make();
  context.signalCollection.joinSuccess(0);
  ASSERT_TRUE(adapter->hasVideoThread());
  std::string payload = "rtcp bytes";
  EXPECT_EQ(0, adapter->recvVideoRtcpPacket(5, payload, false));
  EXPECT_TRUE(payload.empty());
  std::string feedback = "fb";
  EXPECT_EQ(0, adapter->recvVideoRtcpFeedbackPacket(5, 1, feedback));
  EXPECT_TRUE(feedback.empty());
  EXPECT_TRUE(WaitFor([&] {
    return Engine("video:receiveBackChannelPacket") == 1 && Engine("video:receiveVideoFeedbackPacket") == 1;
  }));
  ASSERT_EQ(1u, factories.video->feedback_packets.size());
  EXPECT_EQ(1, factories.video->feedback_packets[0].type) << "the feedback kind goes with the bytes";
  EXPECT_EQ(5u, factories.video->feedback_packets[0].uid);
  EXPECT_EQ("fb", factories.video->feedback_packets[0].bytes);
}

TEST_F(CheAdapterTest, ReceivedRtcpGoesStraightToTheEngineWithoutAVideoThread) {
  context.video = true;
  auto adapter = Make();
  factories.video->SetResult("receiveBackChannelPacket", 12);
  std::string payload = "rtcp";
  EXPECT_EQ(12, adapter->recvVideoRtcpPacket(5, payload, false));
  EXPECT_EQ("rtcp", payload);
  adapter->destroyEngine();
  EXPECT_EQ(-7, adapter->recvVideoRtcpPacket(5, payload, false));
  EXPECT_EQ(-7, adapter->onRequestPeerKeyFrame(5));
}

// A configured "rtc.capabilities" array replaces the engine's lists: the
// walk stops at the first element that is not an array, a type seen again
// keeps its first items, and a type without ids adds nothing.
TEST_F(CheAdapterTest, ConfiguredCapabilitiesReplaceTheEnginesLists) {
  tavro::base::ParameterHelper<tavro::commons::cjson::JsonWrapper> configured(&context.registry,
                                                                              "rtc.capabilities");
  auto adapter = Make();
  EXPECT_EQ(0, adapter->getEngineCapabilities(nullptr));
  struct Row {
    const char* config;
    capability::Capabilities expected;
  };
  const Row rows[] = {
      {"[]", {}},
      {"[[1,2,3],[1,4]]", {{1, {{2, ""}, {3, ""}}}}},
      {"[[1,2],5,[3,4]]", {{1, {{2, ""}}}}},
      {"[[7],[0,1]]", {{0, {{1, ""}}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.config);
    ASSERT_EQ(0, context.registry.onSetParameters(nullptr, std::string("{\"rtc.capabilities\":") + r.config + "}",
                                                  false, false, ""));
    capability::Capabilities got;
    EXPECT_EQ(1, adapter->getEngineCapabilities(&got));
    ASSERT_EQ(r.expected.size(), got.size());
    for (const auto& kv : r.expected) {
      ASSERT_EQ(kv.second.size(), got[kv.first].size());
      for (size_t i = 0; i < kv.second.size(); ++i) EXPECT_EQ(kv.second[i].id, got[kv.first][i].id);
    }
  }
}

// ---------------------------------------------------------------------------
// SEI metadata

class FakeMetadata : public IMetadataSink {
 public:
  int getMaxMetadataSize() override { return 2048; }
  bool onReadyToSendMetadata(Metadata& metadata) override {
    ++fetches;
    if (size > 2048) return false;
    for (uint32_t i = 0; i < size; ++i) metadata.buffer[i] = static_cast<unsigned char>(fetches);
    metadata.size = size;
    return true;
  }
  void onMetadataReceived(const Metadata& metadata) override {
    received.push_back(std::string(reinterpret_cast<const char*>(metadata.buffer), metadata.size));
  }
  uint32_t size = 10;
  int fetches = 0;
  std::vector<std::string> received;
};

class CheSeiTest : public CheAdapterTest {
 protected:
  CheSeiTest() {
    context.profile = 1;
    context.metadata = &metadata;
  }
  // One call; the lock must be free again afterwards, whatever the answer.
  int Send(ChatEngine& adapter, int stream, bool shared, int* length) {
    char* buffer = nullptr;
    *length = 0;
    int rc = adapter.onSendSEI(&buffer, length, 1000, stream, shared);
    EXPECT_TRUE(context.metadataMutex.try_lock()) << "the metadata lock was left taken";
    context.metadataMutex.unlock();
    return rc;
  }
  FakeMetadata metadata;
};

TEST_F(CheSeiTest, OneFetchServesEachOfTwoStreamsOnce) {
  auto adapter = Make();
  int length = 0;
  EXPECT_EQ(0, Send(*adapter, 0, true, &length));
  EXPECT_EQ(10, length);
  EXPECT_EQ(1, metadata.fetches);
  // Stream 0 again before stream 1 took its share: nothing.
  EXPECT_EQ(-1, Send(*adapter, 0, true, &length));
  EXPECT_EQ(0, length);
  EXPECT_EQ(0, Send(*adapter, 1, true, &length));
  EXPECT_EQ(10, length);
  EXPECT_EQ(1, metadata.fetches);
  // The next frame of stream 1 fetches anew and owes stream 0.
  EXPECT_EQ(0, Send(*adapter, 1, true, &length));
  EXPECT_EQ(2, metadata.fetches);
  EXPECT_EQ(-1, Send(*adapter, 1, true, &length));
  EXPECT_EQ(0, Send(*adapter, 0, true, &length));
  EXPECT_EQ(10, length);
  EXPECT_EQ(2, metadata.fetches);
}

TEST_F(CheSeiTest, MetadataOver1024BytesIsNotEmbedded) {
  auto adapter = Make();
  int length = 0;
  metadata.size = 1025;
  EXPECT_EQ(0, Send(*adapter, 0, false, &length));
  EXPECT_EQ(0, length);
  metadata.size = 1024;
  EXPECT_EQ(0, Send(*adapter, 0, false, &length));
  EXPECT_EQ(1024, length);
}

TEST_F(CheSeiTest, EveryEarlyReturnReleasesTheLock) {
  auto adapter = Make();
  int length = 0;
  context.profile = 0;
  EXPECT_EQ(-1, Send(*adapter, 0, true, &length));
  context.profile = 1;
  context.callManager = false;
  EXPECT_EQ(-1, Send(*adapter, 0, true, &length));
  context.callManager = true;
  char* buffer = nullptr;
  EXPECT_EQ(-1, adapter->onSendSEI(&buffer, nullptr, 0, 0, true));
  EXPECT_TRUE(context.metadataMutex.try_lock());
  // Held by someone else: refused at once.
  EXPECT_EQ(-1, adapter->onSendSEI(&buffer, &length, 0, 0, true));
  context.metadataMutex.unlock();
  EXPECT_EQ(0, Send(*adapter, 0, true, &length));
  EXPECT_EQ(10, length);
}

TEST_F(CheSeiTest, ReceivedAndEncodedSeiNeedALiveBroadcast) {
  auto adapter = Make();
  char data[3] = {'a', 'b', 'c'};
  EXPECT_EQ(0, adapter->onReceiveSEI(data, 3, 9, 100));
  ASSERT_EQ(1u, metadata.received.size());
  EXPECT_EQ("abc", metadata.received[0]);
  char* buffer = nullptr;
  int length = 0;
  EXPECT_EQ(-1, adapter->onEncodeVideoSEI(&buffer, &length));
  context.seiInfo = {1, 2, 3, 4};
  EXPECT_EQ(0, adapter->onEncodeVideoSEI(&buffer, &length));
  EXPECT_EQ(4, length);
  EXPECT_EQ(4, buffer[3]);
  context.profile = 0;
  EXPECT_EQ(-1, adapter->onReceiveSEI(data, 3, 9, 100));
  EXPECT_EQ(-1, adapter->onEncodeVideoSEI(&buffer, &length));
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavro
