// The audio engine wrapper's send-codec policy, its call settings and its
// modes, over the kit's fake audio engine and the real parameter collection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/audio_io_slots.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_audio_engine.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/real_clock_run.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine_api.h"
#include "modules/audio_device/audio_buffer_ex.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace media {
namespace {

using me_test::FakeAudioEngine;

class AudioCodecSettingsTest : public ::testing::Test {
 protected:
  AudioCodecSettingsTest()
      : collection_(&registry_), observer_(&log_), transport_(&transport_log_) {
    installMediaEngineParameterCollection();
    context_.parameters = &collection_;
    context_.owner = nullptr;
    FakeAudioEngine::InstallCreator(&log_, &engine_);
    std::memset(getChatEngineEventData(), 0, sizeof(ChatEngineEventData));
    setLocalNetworkType(0);
    setVideoSendTargetKbps(-1);
    wrapper_.reset(new AudioEngineWrapper(&context_, &observer_, 400));
    EXPECT_EQ(0, wrapper_->Init());
    // The send path switches codecs only for packets it can send.
    wrapper_->registerAudioTransport(&transport_);
  }
  ~AudioCodecSettingsTest() override {
    wrapper_.reset();
    FakeAudioEngine::InstallCreator(nullptr, nullptr);
    setLocalNetworkType(0);
    setVideoSendTargetKbps(-1);
  }
  int Set(const std::string& json) {
    return registry_.onSetParameters(nullptr, json, false, false, std::string());
  }
  void Bool(const char* key, bool value) { ASSERT_TRUE(collection_.writeBool(key, value)); }
  int Int(const char* key) {
    int v = -999;
    collection_.readInt(key, &v);
    return v;
  }
  bool IsTrue(const char* key) {
    bool v = false;
    return collection_.readBool(key, &v) && v;
  }
  // The send codec's name and channels as the engine holds them.
  std::string Sent() {
    TavroRTC::CodecInst c{};
    if (engine_->GetSendCodec(c) != 0) return "none";
    return std::string(c.plname) + "/" + std::to_string(c.channels);
  }
  bool Traced(me_test::ScopedTraceCapture& trace, const std::string& text,
              TavroRTC::TraceLevel level) {
    for (const auto& r : trace.Flush())
      if (r.text.find(text) != std::string::npos && r.level == level) return true;
    return false;
  }
  int Events(int code) { return log_.Count("observer:OnChatEngineEvent(" + std::to_string(code) + ")"); }

  base::ConfigEngine registry_;
  MediaEngineParameterCollection collection_;
  MediaEngineContext context_;
  me_test::EngineCallLog log_;
  me_test::FakeChatEngineObserver observer_;
  me_test::EngineCallLog transport_log_;
  me_test::RecordingAudioTransport transport_;
  FakeAudioEngine* engine_ = nullptr;
  std::unique_ptr<AudioEngineWrapper> wrapper_;
};

// ---- the codec policy ---------------------------------------------------------

TEST_F(AudioCodecSettingsTest, LiveForCommunicationSelectsZiraUnlessTheOverrideIsLatched) {
  Bool("che.audio.live_for_comm", true);
  EXPECT_EQ(0, wrapper_->setCodecByName("OPUS", false));
  EXPECT_EQ("ZIRA/1", Sent());
  // Unified communication lets the request through the enforced branch.
  Bool("che.enable.unified.comm", true);
  EXPECT_EQ(0, wrapper_->setCodecByName("OPUS", false));
  EXPECT_EQ("OPUS/1", Sent());
  EXPECT_TRUE(collection_.codecOverride);
  Bool("che.enable.unified.comm", false);
  EXPECT_EQ(AudioEngineWrapper::kCodecRefused, wrapper_->setCodecByName("G722", false));
  EXPECT_EQ("OPUS/1", Sent());
}

TEST_F(AudioCodecSettingsTest, AnEnforcedCodecLatchesAndALaterRequestIsRefusedWithAWarning) {
  me_test::ScopedTraceCapture trace;
  EXPECT_EQ(0, wrapper_->setCodecByName("HEAAC", false));
  EXPECT_EQ("HEAAC/1", Sent());
  EXPECT_EQ(44000, Int("che.audio.codec.bitrate"));
  EXPECT_TRUE(collection_.codecOverride);
  EXPECT_TRUE(wrapper_->musicCodec());
  EXPECT_TRUE(IsTrue("che.audio.music.codec"));
  trace.Flush();
  EXPECT_EQ(AudioEngineWrapper::kCodecRefused, wrapper_->setCodecByName("ZIRA", false));
  EXPECT_TRUE(Traced(trace, "bypass setCodec, override state is in force", TavroRTC::kTraceWarning));
  EXPECT_EQ("HEAAC/1", Sent());
  // The force flag passes the latch.
  EXPECT_EQ(0, wrapper_->setCodecByName("HEAAC_2ch", true));
  EXPECT_EQ(64000, Int("che.audio.codec.bitrate"));
  EXPECT_EQ("HEAAC_2ch/2", Sent());
  // Negotiation applies by index, past the latch.
  EXPECT_EQ(0, wrapper_->setCodecByIndex(wrapper_->findCodecIndex("AACLC_2ch")));
  EXPECT_EQ("AACLC_2ch/2", Sent());
}

TEST_F(AudioCodecSettingsTest, FullBandOpusTakesBitRateAndChannelsFromTheProfile) {
  struct Row {
    int config;
    int bitrate;
    int channels;
    const char* sent;
  };
  const Row rows[] = {{5, 192000, 2, "OPUSFB/2"}, {3, 56000, 2, "OPUSFB/2"},
                      {4, 128000, 1, "OPUSFB/1"}, {1, 52000, 1, "OPUSFB/1"},
                      {0, 52000, -1, "OPUSFB/1"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.config);
    collection_.codecOverride = false;
    ASSERT_TRUE(collection_.writeInt("che.audio.codec.bitrate", 52000));
    ASSERT_TRUE(collection_.writeInt("che.audio.codec.opus_channel", -1));
    collection_.audioProfileConfig = row.config;
    EXPECT_EQ(0, wrapper_->setCodecByName("OPUSFB", false));
    EXPECT_EQ(row.bitrate, Int("che.audio.codec.bitrate"));
    EXPECT_EQ(row.channels, Int("che.audio.codec.opus_channel"));
    EXPECT_EQ(row.sent, Sent());
    EXPECT_TRUE(collection_.codecOverride);
  }
}

TEST_F(AudioCodecSettingsTest, TheDefaultCodecFollowsTheApplicationMode) {
  struct Row {
    int mode;
    const char* name;
    int channel;
  };
  const Row rows[] = {{0, "ZIRA", -1}, {5, "ZIRA", -1}, {2, "SILKWB", -1},
                      {4, "OPUSFB", 1}, {6, "OPUSFB", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    ASSERT_TRUE(collection_.writeInt("che.audio.codec.opus_channel", -1));
    collection_.applicationMode = row.mode;
    EXPECT_EQ(wrapper_->findCodecIndex(row.name), wrapper_->defaultCodecIndex());
    EXPECT_EQ(row.channel, Int("che.audio.codec.opus_channel"));
  }
}

TEST_F(AudioCodecSettingsTest, ZelaInLiveBroadcastingFallsToTheProfileChoice) {
  collection_.engineMode = 1;
  collection_.applicationMode = 4;
  EXPECT_EQ(0, wrapper_->setCodecByName("ZELA", false));
  EXPECT_EQ("OPUSFB/1", Sent());
  EXPECT_FALSE(collection_.codecOverride);
  collection_.engineMode = 0;
  EXPECT_EQ(0, wrapper_->setCodecByName("ZELA", false));
  EXPECT_EQ("ZELA/1", Sent());
  // A profile configuration picks its own codec for other requests.
  struct Row {
    int config;
    const char* sent;
  };
  for (const Row& row : {Row{1, "ZIRA/1"}, Row{6, "G722/1"}, Row{9, "ZIRA/1"}, Row{2, "OPUSFB/1"}}) {
    SCOPED_TRACE(row.config);
    collection_.audioProfileConfig = row.config;
    EXPECT_EQ(0, wrapper_->setCodecByName("L16", false));
    EXPECT_EQ(row.sent, Sent());
  }
}

TEST_F(AudioCodecSettingsTest, SpecifyingACodecLatchesAndAnEmptyNameClearsBothFlags) {
  ASSERT_EQ(0, Set(R"({"che.audio.specify.codec": "G722"})"));
  EXPECT_EQ("G722/1", Sent());
  EXPECT_TRUE(collection_.codecSpecified);
  EXPECT_TRUE(collection_.codecOverride);
  ASSERT_EQ(0, Set(R"({"che.audio.specify.codec": ""})"));
  EXPECT_EQ("ZIRA/1", Sent());
  EXPECT_FALSE(collection_.codecSpecified);
  EXPECT_FALSE(collection_.codecOverride);
}

TEST_F(AudioCodecSettingsTest, UnknownNamesAndIndexesAreRefused) {
  EXPECT_EQ(-1, wrapper_->setCodecByName("", false));
  EXPECT_EQ(-1, wrapper_->setCodecByName(nullptr, false));
  EXPECT_EQ(-1, wrapper_->setCodecByName("zira", false));  // names compare exactly
  EXPECT_EQ(-1, wrapper_->setCodecByIndex(-1));
  me_test::ScopedTraceCapture trace;
  EXPECT_EQ(-1, wrapper_->setCodecByIndex(30));
  EXPECT_TRUE(Traced(trace, "SetCodec error : index 30 not found", TavroRTC::kTraceError));
  EXPECT_EQ(30, wrapper_->codecIndex());  // the next call start retries it
  // A codec the coding module refuses is not reported as applied.
  engine_->SetResult("SetSendCodec", -1);
  EXPECT_EQ(-1, wrapper_->setCodecByIndex(18));
  EXPECT_TRUE(Traced(trace, "SetCodec error : ZELA refused by the coding module",
                     TavroRTC::kTraceError));
  EXPECT_EQ(18, wrapper_->codecIndex());
  engine_->SetResult("SetSendCodec", 0);
  char text[64] = {};
  EXPECT_EQ(0, wrapper_->getCodecDescription(19, text, sizeof text));
  EXPECT_STREQ("ZIRA Freq:32000 Rate:18000", text);
  EXPECT_EQ(25, wrapper_->numOfCodecs());
}

TEST_F(AudioCodecSettingsTest, TheServerModeSwitchesTheRawStreamAndRestartsACall) {
  EXPECT_EQ(0, wrapper_->switchServerMode(false));
  EXPECT_TRUE(IsTrue("che.audio.use_raw_stream"));
  EXPECT_FALSE(IsTrue("che.audio.external_device"));
  EXPECT_EQ(0, log_.Count("che:Terminate"));  // no call: nothing restarted
  ASSERT_EQ(0, wrapper_->startCall());
  ASSERT_EQ(1, wrapper_->isCalling());
  ASSERT_TRUE(collection_.writeInt("che.audio.audioSampleRate", 48000));
  EXPECT_EQ(0, wrapper_->switchServerMode(true));
  EXPECT_FALSE(IsTrue("che.audio.use_raw_stream"));
  EXPECT_TRUE(IsTrue("che.audio.external_device"));
  EXPECT_EQ(1, wrapper_->isCalling());
  EXPECT_EQ(1, log_.Count("che:Terminate"));
  EXPECT_EQ("AACLC/1", Sent());  // applied by the call start, past the policy
}

// ---- call settings ---------------------------------------------------------------

TEST_F(AudioCodecSettingsTest, DtxModesOtherThanOffAndTwoAreRefusedAndTheKeyOverrides) {
  me_test::ScopedTraceCapture trace;
  for (int bad : {1, 3}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-1, wrapper_->setDtxMode(bad));
    EXPECT_TRUE(Traced(trace, "Setting invalid dtx mode: " + std::to_string(bad),
                       TavroRTC::kTraceError));
  }
  EXPECT_EQ(0, wrapper_->setDtxMode(2));
  EXPECT_EQ(2, wrapper_->dtxMode());
  ASSERT_TRUE(collection_.writeInt("che.audio.dtx.mode", 0));
  EXPECT_EQ(0, wrapper_->setDtxMode(2));
  EXPECT_EQ(0, wrapper_->dtxMode());
  // A music codec outside live-for-communication forces it off too.
  ASSERT_TRUE(collection_.writeInt("che.audio.dtx.mode", -1));
  Bool("che.audio.music.codec", true);
  EXPECT_EQ(0, wrapper_->setDtxMode(2));
  EXPECT_EQ(0, wrapper_->dtxMode());
  // A partly failing change keeps the old mode.
  Bool("che.audio.music.codec", false);
  engine_->SetResult("SetDtxMode", -1);
  EXPECT_NE(0, wrapper_->setDtxMode(2));
  EXPECT_EQ(0, wrapper_->dtxMode());
}

TEST_F(AudioCodecSettingsTest, MultiFrameRequestsAreCheckedClampedAndAppliedOnce) {
  EXPECT_EQ(-1, wrapper_->setMultiFrameInterleave(4, 4));
  EXPECT_EQ(0, wrapper_->setMultiFrameInterleave(3, 1));
  EXPECT_EQ(std::make_pair(3, 1), engine_->last_multi_frame);
  const int calls = log_.Count("che:SetMultiFrameInterleave");
  EXPECT_EQ(0, wrapper_->setMultiFrameInterleave(3, 1));
  EXPECT_EQ(calls, log_.Count("che:SetMultiFrameInterleave"));
  EXPECT_EQ(0, wrapper_->setMultiFrameInterleave(16, 0));  // frames out of range: kept
  EXPECT_EQ(std::make_pair(3, 0), engine_->last_multi_frame);
  Bool("che.audio.multiframe.bypass", true);
  EXPECT_EQ(0, wrapper_->setMultiFrameInterleave(5, 2));
  EXPECT_EQ(std::make_pair(3, 0), engine_->last_multi_frame);
}

TEST_F(AudioCodecSettingsTest, AdaptationLowersTheMusicBitRateOnLoss) {
  AudioUplinkFeedback quiet{{0, 0, 0, 0, 20, 0, 0}};
  EXPECT_EQ(-1, wrapper_->adaptMultiFrame(quiet, 1, 0));  // not a music codec
  ASSERT_EQ(0, wrapper_->setCodecByIndex(wrapper_->findCodecIndex("OPUSFB")));
  EXPECT_EQ(-1, wrapper_->adaptMultiFrame(quiet, 2, 2));  // interleave >= frames
  engine_->SetResult("GetSendCodecRate", 64000);
  engine_->SetResult("SetSendCodecRate", 41);
  AudioUplinkFeedback loss{{0, 0, 0, 0, 20, 12, 0}};
  EXPECT_EQ(16, wrapper_->adaptMultiFrame(loss, 1, 0));
  EXPECT_EQ(41000, engine_->last_send_codec_rate);
  EXPECT_EQ(41000, wrapper_->sendBitrateBps());
}

TEST_F(AudioCodecSettingsTest, TwoBadReportsAskForAnFecCodeByTheServerLevel) {
  ASSERT_EQ(0, wrapper_->setCodecByIndex(wrapper_->findCodecIndex("OPUSFB")));
  engine_->SetResult("GetSendCodecRate", 64000);
  AudioUplinkFeedback bad{{0, 0, 0, 0, 3, 1, 0}};
  {
    // Right after construction the level is 0.
    EXPECT_EQ(16 + 0, wrapper_->adaptMultiFrame(bad, 1, 0));
    EXPECT_EQ(33, wrapper_->adaptMultiFrame(bad, 1, 0));
    EXPECT_EQ(1, log_.Count("che:SetOpusMaxPayloadBytes"));
  }
  struct Row {
    int level;
    int code;
  };
  for (const Row& row : {Row{40, 50}, Row{60, 67}, Row{70, 84}, Row{20, 33}}) {
    SCOPED_TRACE(row.level);
    AudioUplinkFeedback good{{0, 0, 0, 1, 20, 0, 0}};
    wrapper_->adaptMultiFrame(good, 1, 0);
    wrapper_->adaptMultiFrame(good, 1, 0);
    wrapper_->applyVurQosStat(0, row.level, 0, 1, 0);
    wrapper_->adaptMultiFrame(bad, 1, 0);
    EXPECT_EQ(row.code, wrapper_->adaptMultiFrame(bad, 1, 0));
  }
}

TEST_F(AudioCodecSettingsTest, ACaptureRawFormatWithPushingOnCreatesThePushBuffer) {
  ASSERT_EQ(0, Set(R"({"che.audio.external_capture.push": true})"));
  ASSERT_EQ(0, Set(R"({"che.audio.set_capture_raw_audio_format":
                       {"sampleRate": 16000, "channelCnt": 1, "samplesPerCall": 160}})"));
  TavroRTC::CAudioBufferEx* buffer = currentExternalCapturePushBuffer();
  ASSERT_NE(nullptr, buffer);
  EXPECT_EQ(16000, buffer->sampleRate());
  EXPECT_EQ(1, buffer->channels());
  EXPECT_EQ(131072u, buffer->capacity());
  std::vector<int16_t> samples(160, 7);
  IAudioFrameObserver::AudioFrame frame{};
  frame.samples = 160;
  frame.bytesPerSample = 2;
  frame.channels = 1;
  frame.samplesPerSec = 16000;
  frame.buffer = samples.data();
  EXPECT_EQ(0, ::pushAudioFrame(&frame));
  EXPECT_EQ(320u, buffer->heldBytes());

  // The same format again keeps what is held; another one drops it, and
  // the ring takes frames of the new format only.
  struct Case {
    const char* format;
    int rate;
    int channels;
    uint32_t held;
  };
  const Case cases[] = {
      {R"({"sampleRate": 16000, "channelCnt": 1})", 16000, 1, 320},
      {R"({"sampleRate": 48000, "channelCnt": 2})", 48000, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string key = R"({"che.audio.set_capture_raw_audio_format": )";
    ASSERT_EQ(0, Set(key + c.format + "}"));
    ASSERT_EQ(buffer, currentExternalCapturePushBuffer());
    EXPECT_EQ(c.rate, buffer->sampleRate());
    EXPECT_EQ(c.channels, buffer->channels());
    EXPECT_EQ(c.held, buffer->heldBytes());
  }
  EXPECT_EQ(-1, ::pushAudioFrame(&frame));
}

// The render format with pulling on makes the engine's hardware interface the
// application's pull source, once; switching pulling off drops it.
TEST_F(AudioCodecSettingsTest, ARenderRawFormatWithPullingOnInstallsThePullSource) {
  std::vector<int16_t> samples(480, -7);
  IAudioFrameObserver::AudioFrame frame{};
  frame.samples = 480;
  frame.bytesPerSample = 2;
  frame.channels = 1;
  frame.samplesPerSec = 48000;
  frame.buffer = samples.data();
  engine_->pull_sample = 42;
  ASSERT_EQ(nullptr, currentExternalRenderPullSource());
  ASSERT_EQ(0, Set(R"({"che.audio.set_render_raw_audio_format":
                       {"sampleRate": 48000, "channelCnt": 1, "samplesPerCall": 480}})"));
  EXPECT_EQ(nullptr, currentExternalRenderPullSource()) << "pulling is off";
  EXPECT_EQ(-1, ::pullAudioFrame(&frame));

  ASSERT_EQ(0, Set(R"({"che.audio.external_render.pull": true})"));
  ASSERT_EQ(0, Set(R"({"che.audio.set_render_raw_audio_format":
                       {"sampleRate": 48000, "channelCnt": 1, "samplesPerCall": 480}})"));
  ASSERT_NE(nullptr, currentExternalRenderPullSource());
  EXPECT_EQ(48000, Int("che.audio.external_render.pull.samplerate"));
  EXPECT_EQ(1, Int("che.audio.external_render.pull.channel"));
  EXPECT_EQ(0, ::pullAudioFrame(&frame));
  EXPECT_EQ(std::vector<int16_t>(480, 42), samples);
  // A later format keeps the installed source and its keys.
  ASSERT_EQ(0, Set(R"({"che.audio.set_render_raw_audio_format":
                       {"sampleRate": 16000, "channelCnt": 2, "samplesPerCall": 160}})"));
  EXPECT_EQ(48000, Int("che.audio.external_render.pull.samplerate"));
  EXPECT_EQ(1, Int("che.audio.external_render.pull.channel"));

  ASSERT_EQ(0, Set(R"({"che.audio.external_render.pull": false})"));
  EXPECT_EQ(nullptr, currentExternalRenderPullSource());
  EXPECT_EQ(-1, ::pullAudioFrame(&frame));
}

TEST_F(AudioCodecSettingsTest, TheResetLeavesZiraWithBothFlagsClear) {
  ASSERT_EQ(0, Set(R"({"che.audio.specify.codec": "G722"})"));
  ASSERT_EQ(0, Set(R"({"che.audio.bitrate.level": 2})"));
  wrapper_->resetAudioSettings();
  std::string name;
  ASSERT_TRUE(collection_.readString("che.audio.codec.name", &name));
  EXPECT_EQ("ZIRA", name);
  EXPECT_FALSE(collection_.codecSpecified);
  EXPECT_FALSE(collection_.codecOverride);
  EXPECT_EQ(-1, Int("che.audio.bitrate.level"));
  EXPECT_EQ(-1, Int("che.audio.dtx.mode"));
  EXPECT_EQ(std::make_pair(1, 0), engine_->last_multi_frame);
  // The next request is the policy's again.
  EXPECT_EQ(0, wrapper_->setCodecByName("G722", false));
  EXPECT_EQ("ZIRA/1", Sent());
}

// ---- modes -------------------------------------------------------------------------

TEST_F(AudioCodecSettingsTest, TheApplicationModeAndItsEventFollowEngineModeAndScenario) {
  struct Row {
    int engineMode;
    int scenario;
    bool liveNotComm;
    bool audience;
    bool unified;
    int mode;
    bool howling;
    bool streaming;
    int event;
  };
  const Row rows[] = {
      {1, 5, false, false, false, 5, true, false, 21},
      {1, 5, true, false, false, 5, true, false, 20},
      {1, 5, false, true, false, 5, true, false, 22},
      {1, 2, false, true, false, 6, true, false, 22},
      {1, 1, false, false, false, 4, false, true, 21},
      {1, 7, false, true, false, 6, false, true, 22},
      {0, 5, false, false, false, 0, true, true, 23},
      {2, 5, false, false, false, 2, true, true, 24},
      {2, 5, false, false, true, 0, true, true, 24},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.engineMode << "/" << row.scenario << "/" << row.mode);
    collection_.engineMode = row.engineMode;
    collection_.audioProfileScenario = row.scenario;
    collection_.liveNotCommunication = row.liveNotComm;
    collection_.applicationMode = -1;
    Bool("che.audio.audienceMode", row.audience);
    Bool("che.enable.unified.comm", row.unified);
    Bool("che.audio.enable.howling_control", true);
    Bool("che.audio.quality.streaming", true);
    const int before = Events(row.event);
    EXPECT_EQ(0, wrapper_->updateSettings(nullptr));
    EXPECT_EQ(row.mode, collection_.applicationMode);
    EXPECT_EQ(row.howling, IsTrue("che.audio.enable.howling_control"));
    EXPECT_EQ(row.streaming, IsTrue("che.audio.quality.streaming"));
    EXPECT_EQ(before + 1, Events(row.event));
  }
}

TEST_F(AudioCodecSettingsTest, TheSameEngineModeIsAppliedOnce) {
  collection_.engineMode = 0;
  const int before = Events(23);
  wrapper_->applyEngineMode(4);
  wrapper_->applyEngineMode(4);
  wrapper_->isCalling();  // waits for the worker
  EXPECT_EQ(4, wrapper_->appliedEngineMode());
  EXPECT_EQ(before + 1, Events(23));
}

TEST_F(AudioCodecSettingsTest, RoutingUsesTheEchoRouteAndTheModelsOwnRouting) {
  Bool("che.audio.override_apm", true);
  Bool("che.audio.enable.aec", true);
  Bool("che.audio.AESforSpeaker", true);
  wrapper_->setRouting(7);
  wrapper_->isCalling();
  EXPECT_EQ(4, wrapper_->apmConfigMode());
  EXPECT_EQ(1, engine_->last_aecm_route);
  EXPECT_EQ(7, engine_->last_apm_routing);
  EXPECT_FALSE(wrapper_->howlingAllowed());

  ASSERT_TRUE(collection_.writeInt("che.audio.magicId", 990));
  wrapper_->setRouting(7);
  wrapper_->isCalling();
  EXPECT_EQ(1, engine_->last_apm_routing);
  EXPECT_EQ(1, wrapper_->processingRouting());
  EXPECT_EQ(7, wrapper_->routing());
}

TEST_F(AudioCodecSettingsTest, GameSoundSuppressionByDeviceModel) {
  bool needed = true;
  EXPECT_EQ(-1, wrapper_->setGameSoundSuppression(&needed));  // not game mode
  collection_.engineMode = 2;
  struct Row {
    int model;
    bool needed;
    int audioMode;
    bool music;
  };
  for (const Row& row : {Row{21, true, 3, false}, Row{47, true, 0, true}, Row{2, false, 3, false}}) {
    SCOPED_TRACE(row.model);
    ASSERT_TRUE(collection_.writeInt("che.audio.magicId", row.model));
    EXPECT_EQ(0, wrapper_->setGameSoundSuppression(&needed));
    EXPECT_EQ(row.needed, needed);
    EXPECT_EQ(row.audioMode, Int("che.audio.audioMode"));
    EXPECT_EQ(row.music, IsTrue("che.audio.stream_music"));
  }
}

// ---- the bandwidth switch on the send path -----------------------------------
// On the manual clock, which stays on for its process: the bounded waits of
// the binary's other cases would never end on it.

TEST_F(AudioCodecSettingsTest, LowVideoBandwidthHoldsZelaUntilItRecoversForMoreThanTheHold) {
  tavro::me_test::RunOnTheManualClock([&] {
    me_test::ManualMediaClock clock;
    collection_.engineMode = 0;
    Bool("che.extSmoothMode", true);
    const unsigned char data[2] = {1, 2};
    wrapper_->SendPacket(data, 2, 85, 1, 0);  // bit rate unknown: nothing
    EXPECT_EQ("none", Sent());

    setVideoSendTargetKbps(79);
    wrapper_->SendPacket(data, 2, 85, 1, 0);
    EXPECT_EQ("ZELA/1", Sent());
    EXPECT_EQ(std::make_pair(8, 0), engine_->last_multi_frame);
    EXPECT_NE(-1, wrapper_->codecSwitchMs());
    int frames = 0, interleave = 0;
    wrapper_->getMultiFrameInterleaveStatus(frames, interleave);

    me_test::ScopedTraceCapture trace;
    EXPECT_EQ(AudioEngineWrapper::kCodecRefused, wrapper_->setCodecByName("OPUS", false));
    EXPECT_TRUE(Traced(trace, "bypass setCodec, due to last policy is still effective",
                       TavroRTC::kTraceWarning));
    EXPECT_EQ(0, wrapper_->setMultiFrameInterleave(3, 1));  // ignored while held
    EXPECT_EQ(std::make_pair(8, 0), engine_->last_multi_frame);

    setVideoSendTargetKbps(100);
    clock.AdvanceMs(20000);
    wrapper_->SendPacket(data, 2, 82, 1, 0);
    EXPECT_EQ("ZELA/1", Sent());

    setVideoSendTargetKbps(101);
    const int64_t since = wrapper_->codecSwitchMs();
    clock.AdvanceMs(since + 12000 - clock.NowMs());
    wrapper_->SendPacket(data, 2, 82, 1, 0);
    EXPECT_EQ("ZELA/1", Sent());
    clock.AdvanceMs(1);
    wrapper_->SendPacket(data, 2, 82, 1, 0);
    EXPECT_EQ("ZIRA/1", Sent());
    EXPECT_EQ(-1, wrapper_->codecSwitchMs());
    EXPECT_EQ(std::make_pair(1, 0), engine_->last_multi_frame);  // the remembered setting
  });
}

TEST_F(AudioCodecSettingsTest, TheLowRateNetworkTypeSwitchesToZelaOnItsChange) {
  tavro::me_test::RunOnTheManualClock([&] {
    me_test::ManualMediaClock clock;
    collection_.engineMode = 0;
    Bool("che.extSmoothMode", true);
    setLocalNetworkType(3);
    const unsigned char data[2] = {1, 2};
    wrapper_->SendPacket(data, 2, 85, 1, 0);
    EXPECT_EQ("ZELA/1", Sent());
    EXPECT_EQ(std::make_pair(8, 0), engine_->last_multi_frame);
    const int sets = log_.Count("che:SetSendCodec(ZELA)");
    wrapper_->SendPacket(data, 2, 82, 1, 0);  // unchanged network: nothing again
    EXPECT_EQ(sets, log_.Count("che:SetSendCodec(ZELA)"));
  });
}

}  // namespace
}  // namespace media
}  // namespace tavro
