// The send codec's configuration: the H.265 level table, the engine's
// parameter check with its traces and status reports, codec requests, the
// codec size list and the weak-network size.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <cjson/cJSON.h>

#include "chat_engine/video_engine/h265_level_table.h"
#include "modules/utility/interface/codec_mode.h"
#include "chat_engine/video_engine/tests/video_engine_rig.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/real_clock_run.h"
#include "media_engine/recording_trace_sink.h"

namespace tavro {
namespace me_test {
namespace {

using media::VideoEngine;

std::string Status(int category, int code) {
  return "observer:OnChatEngineStatus(" + std::to_string((category << 24) | code) + ")";
}

TEST(H265Levels, TheFirstLevelHoldingSizeAndRate) {
  const struct {
    int width, height, fps, level;
  } rows[] = {
      {128, 96, 30, 0},      {640, 360, 30, 2},     {1280, 720, 30, 4},   {1920, 1080, 60, 6},
      {3840, 2160, 120, 9},  {7680, 4320, 60, 10},  {7680, 4320, 120, 11},
      {8192, 8192, 30, -1},  // larger than any level's picture
      {0, 720, 30, -1},      {1280, -720, 30, -1},  {1280, 720, 0, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + "@" + std::to_string(r.fps));
    EXPECT_EQ(media::H265LevelFor(r.width, r.height, r.fps), r.level);
  }
}

TEST(H265Levels, SaveRatiosAreBoundedAndTakenInTableOrder) {
  EXPECT_EQ(media::setH265SaveBitrateRatioForLevel(11, 99), 0);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatio(11), 0.99);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatioFor(7680, 4320, 120), 0.99);
  EXPECT_EQ(media::setH265SaveBitrateRatioForLevel(12, 10), -1);
  EXPECT_EQ(media::setH265SaveBitrateRatioForLevel(3, 100), -1);
  EXPECT_EQ(media::setH265SaveBitrateRatioForLevel(-1, 5), -1);
  EXPECT_EQ(media::setH265SaveBitrateRatioForLevel(3, -1), -1);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatio(3), 0.0);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatio(12), 0.0);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatioFor(8192, 8192, 30), 0.0) << "no level";

  EXPECT_EQ(media::SetH265SaveBitrateRatios(nullptr), -1);
  cJSON* list = cJSON_CreateArray();
  EXPECT_EQ(media::SetH265SaveBitrateRatios(list), -1);
  cJSON_Delete(list);

  // The walk stops at the first refused value; rows before it keep theirs.
  cJSON* ratios = cJSON_Parse(
      R"({"H265_8K_60FPS":120,"H265_640X360_30FPS":30,"H265_8K_120FPS":5,"other":7})");
  ASSERT_NE(ratios, nullptr);
  EXPECT_EQ(media::SetH265SaveBitrateRatios(ratios), -1);
  cJSON_Delete(ratios);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatio(2), 0.30);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatio(10), 0.0);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatio(11), 0.99) << "after the refused row";

  ratios = cJSON_Parse(R"({"H265_640X360_30FPS":0,"H265_8K_120FPS":0})");
  EXPECT_EQ(media::SetH265SaveBitrateRatios(ratios), 0);
  cJSON_Delete(ratios);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatio(2), 0.0);
  EXPECT_DOUBLE_EQ(media::H265SaveBitrateRatio(11), 0.0);
}

// The engine's check of a requested profile: the corrected values and bits,
// one status report per corrected group and its trace.
TEST(VideoParameterCheck, CorrectionsAreTracedAndReported) {
  const struct Row {
    const char* what;
    int engineMode;
    const char* parameters;
    int width, height, fps, bitrate;
    int bits, outWidth, outHeight, outFps, outBitrate;
    int sizeReports, fpsReports, rateReports;
    const char* traced;
  } rows[] = {
      {"communication default", 0, nullptr, 640, 360, 15, 0, 0, 640, 360, 15, 400000, 0, 0, 0,
       "validate video parameters resolution 640x360, fps 15, rate 0"},
      {"live default", 1, nullptr, 640, 360, 15, 0, 0, 640, 360, 15, 800000, 0, 0, 0, nullptr},
      {"communication asking for the live rules", 0, R"({"che.audio.live_for_comm":true})", 640, 360,
       15, 0, 0, 640, 360, 15, 800000, 0, 0, 0, nullptr},
      {"size off the multiples of 4", 0, nullptr, 638, 358, 15, 400000, 0, 640, 360, 15, 400000, 0, 0,
       0, nullptr},
      {"too wide", 0, nullptr, 5000, 300, 15, -1, 0x01, 4096, 300, 15, -1, 1, 0, 0,
       "width 5000 larger than pre-set 4096."},
      {"too small both ways", 0, nullptr, 20, 30, 15, -1, 0x0A, 64, 64, 15, -1, 2, 0, 0,
       "height 30 smaller than supported 64."},
      {"raw audio mode's smaller minimum", 0, R"({"che.video.raw_audio_mode":true})", 20, 30, 15, -1,
       0, 20, 32, 15, -1, 0, 0, 0, "Raw audio mode, force minimum resolution to 16x16."},
      {"frame rate 0", 0, nullptr, 640, 360, 0, 0, 0x20, 640, 360, 1, -1, 0, 1, 0,
       "fps 0 higher than supported 1."},
      {"frame rate 61", 0, nullptr, 640, 360, 61, 0, 0x10, 640, 360, 60, -1, 0, 1, 0,
       "fps 61 higher than pre-set 60."},
      {"rate too large", 1, nullptr, 640, 360, 15, 10000000, 0x40, 640, 360, 15, 1200000, 0, 0, 1,
       "rate 10000000 too large, clip to a smaller value."},
      {"rate too small", 0, nullptr, 640, 360, 15, 1000, 0x80, 640, 360, 15, 200000, 0, 0, 1,
       "rate 1000 too small, clip to a larger value."},
      {"screen content's default below its lower limit", 0, R"({"che.video.video_content":2})", 320,
       240, 15, -1, 0x80, 320, 240, 15, -1, 0, 0, 1, nullptr},
      {"freestyle customer", 0, R"({"che.video.freestyle_customer":true})", 641, 479, 0, 99, 0, 644,
       480, 0, 99, 0, 0, 0, "customer freestyle, only force the width and height to be 4x."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EngineRig rig;
    EngineCallLog calls;
    FakeChatEngineObserver observer(&calls);
    rig.observer = &observer;
    rig.collection->engineMode = r.engineMode;
    if (r.parameters) {
      ASSERT_EQ(rig.Set(r.parameters), 0);
    }
    VideoEngine& engine = rig.Build();
    ScopedTraceCapture capture;
    int width = r.width, height = r.height, fps = r.fps, bitrate = r.bitrate;
    EXPECT_EQ(engine.validateVideoParameters(&width, &height, &fps, &bitrate), r.bits);
    EXPECT_EQ(width, r.outWidth);
    EXPECT_EQ(height, r.outHeight);
    EXPECT_EQ(fps, r.outFps);
    if (r.outBitrate >= 0) {
      EXPECT_EQ(bitrate, r.outBitrate);
    }
    EXPECT_EQ(calls.Count(Status(3, 1)), r.sizeReports);
    EXPECT_EQ(calls.Count(Status(3, 2)), r.fpsReports);
    EXPECT_EQ(calls.Count(Status(3, 3)), r.rateReports);
    capture.Flush();
    if (r.traced) {
      EXPECT_EQ(capture.sink().Matching(r.traced).size(), 1u);
    }
  }
}

// Under H.265, a size below the lowest allowed level asks for H.264 once;
// through the listener when one is set, else by switching at once.
TEST(VideoParameterCheck, H265BelowTheMinimumLevelAsksForH264) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  ASSERT_EQ(rig.Set(R"({"che.video.h265_min_enc_level":2})"), 0);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.updateCodec(2, 0, 0), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  ASSERT_EQ(engine.codecIndex(), 2);

  int width = 1280, height = 720, fps = 30, bitrate = 0;
  engine.validateVideoParameters(&width, &height, &fps, &bitrate);
  EXPECT_TRUE(rig.listener.Calls("onUpdateVideoCodecRequest").empty()) << "level 4 is allowed";

  width = 320, height = 240, fps = 15, bitrate = 0;  // level 1
  engine.validateVideoParameters(&width, &height, &fps, &bitrate);
  const auto requests = rig.listener.Calls("onUpdateVideoCodecRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].a, 1);
  EXPECT_EQ(engine.codecIndex(), 2) << "the listener decides";

  engine.setVideoListener(nullptr);
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  const size_t registered = send->registered.size();
  engine.validateVideoParameters(&width, &height, &fps, &bitrate);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_EQ(engine.codecIndex(), 1);
  ASSERT_GT(send->registered.size(), registered);
  EXPECT_STREQ(send->registered.back().plName, "H264");
  int stored = -1;
  EXPECT_TRUE(rig.collection->readInt("che.video.videoCodecIndex", &stored));
  EXPECT_EQ(stored, 1);
}

TEST(CodecRequests, OnlyALowerIndexIsPassedOn) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  rig.collection->writeInt("che.video.videoCodecIndex", 1);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.codecIndex(), 1);
  ScopedTraceCapture capture;
  EXPECT_EQ(engine.updateCodecRequest(2), 0);
  EXPECT_EQ(engine.updateCodecRequest(1), 0);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("increase codec index from 1 to 2 not allowed").size(), 1u);
  EXPECT_EQ(capture.sink().Matching("increase codec index from 1 to 1 not allowed").size(), 1u);
  EXPECT_TRUE(rig.listener.Calls("onUpdateVideoCodecRequest").empty());
  EXPECT_EQ(engine.updateCodecRequest(0), 0);
  ASSERT_EQ(rig.listener.Calls("onUpdateVideoCodecRequest").size(), 1u);
  EXPECT_EQ(rig.listener.Calls("onUpdateVideoCodecRequest")[0].a, 0);
}

TEST(CodecSizes, TheListAndItsTexts) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  char text[32] = "";
  EXPECT_EQ(engine.numOfCodecSizes(), -1) << "before Init";
  EXPECT_EQ(engine.getCodecSizeInfo(0, text, sizeof text), -1);
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(engine.numOfCodecSizes(), 11);
  const struct {
    int index;
    const char* text;
  } rows[] = {{0, "176*144"}, {1, "264*216"}, {6, "640*360"}, {10, "1920*1080"}};
  for (const auto& r : rows) {
    ASSERT_EQ(engine.getCodecSizeInfo(r.index, text, sizeof text), 0) << r.index;
    EXPECT_STREQ(text, r.text);
  }
  char small[4] = "";
  EXPECT_EQ(engine.getCodecSizeInfo(10, small, sizeof small), 0) << "cut to the buffer";
  EXPECT_STREQ(small, "192");
  ScopedTraceCapture capture;
  EXPECT_EQ(engine.getCodecSizeInfo(11, text, sizeof text), -1);
  EXPECT_EQ(engine.getCodecSizeInfo(-1, text, sizeof text), -1);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("Could not get codec size for index: 11").size(), 1u);
}

TEST(CodecList, TheThreeCodecsAndTheirNames) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  EXPECT_EQ(engine.numOfCodecs(), -1) << "before Init";
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(engine.numOfCodecs(), 3);
  const struct {
    int index;
    const char* name;
    int payloadType;
  } rows[] = {{0, "VP8", 100}, {1, "H264", 107}, {2, "H265", 109}};
  char name[16] = "";
  for (const auto& r : rows) {
    int payloadType = 0;
    ASSERT_EQ(engine.getCodecInfo(r.index, name, sizeof name, &payloadType), 0) << r.index;
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(payloadType, r.payloadType);
  }
  ScopedTraceCapture capture;
  EXPECT_EQ(engine.getCodecInfo(3, name, sizeof name, nullptr), -1);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("Could not get codec for index: 3").size(), 1u);
}

// The smooth mode: a weak network (type 3) maps 320x180 to 212x120 at 10
// frames per second; any other network keeps the size at 15.
TEST(SmoothMode, AWeakNetworkTakesTheSmallerSize) {
  const struct {
    int network;
    int width, height, fps;
  } rows[] = {{3, 212, 120, 10}, {5, 320, 180, 15}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.network);
    EngineRig rig;
    rig.collection->writeBool("che.video.standardVP8", true);
    rig.collection->writeInt("che.video.videoCodecIndex", 1);
    VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_EQ(rig.Set(R"({"che.extSmoothMode":true})"), 0);
    engine.notifyNetworkType(0, r.network);
    ASSERT_TRUE(WaitForTasks(engine));
    ASSERT_EQ(engine.queueSetCodec(1, 320, 180), 0);
    ASSERT_TRUE(WaitForTasks(engine));
    FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
    ASSERT_FALSE(send->registered.empty());
    EXPECT_EQ(send->registered.back().width, r.width);
    EXPECT_EQ(send->registered.back().height, r.height);
    EXPECT_EQ(send->registered.back().maxFramerate, r.fps);
  }
}

// The send module's limit is in bits per second, as callers give it: capped
// by the supported maximum, or set by the network in smooth mode.
TEST(MaxBitrate, TheLimitReachesTheSendModuleInBitsPerSecond) {
  const struct {
    const char* what;
    const char* parameters;
    int network;  // local, 0 for none
    unsigned requested;
    uint32_t applied;
  } rows[] = {
      {"as asked", nullptr, 0, 500000, 500000},
      {"capped by the supported maximum", R"({"che.video.maxBitRateSupported":300000})", 0, 500000,
       300000},
      {"smooth mode, weak network", R"({"che.extSmoothMode":true})", 3, 1000000, 80000},
      {"smooth mode, network 4", R"({"che.extSmoothMode":true})", 4, 1000000, 240000},
      {"smooth mode, network 5", R"({"che.extSmoothMode":true})", 5, 1000000, 400000},
      {"smooth mode, a good network", R"({"che.extSmoothMode":true})", 0, 100000, 500000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EngineRig rig;
    if (r.parameters) {
      ASSERT_EQ(rig.Set(r.parameters), 0);
    }
    VideoEngine& engine = rig.Build();
    EXPECT_EQ(engine.setMaxVideoBitrate(r.requested), -1) << "before Init";
    ASSERT_EQ(engine.Init(), 0);
    if (r.network) engine.notifyNetworkType(0, r.network);
    FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
    EXPECT_EQ(engine.setMaxVideoBitrate(r.requested), 0);
    ASSERT_FALSE(send->max_bitrates.empty());
    EXPECT_EQ(send->max_bitrates.back(), r.applied);
  }
}

// The profile's maximum and minimum: the maximum reaches the send module,
// the back channel gets the broadcast minimum in kbit/s (-1 for none).
TEST(MaxBitrate, TheProfilesMinimumReachesTheBackChannel) {
  const struct {
    int maximum, minimum;
    int broadcastMinimum;
  } rows[] = {
      {800000, 200000, 200}, {800000, -1000, -1000}, {800000, 0, 0}, {300000, 400000, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.maximum) + " / " + std::to_string(r.minimum));
    EngineRig rig;
    VideoEngine& engine = rig.Build();
    EXPECT_EQ(engine.updateVideoBitrate(r.maximum, r.minimum), -1) << "before Init";
    ASSERT_EQ(engine.Init(), 0);
    FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
    EXPECT_EQ(engine.updateVideoBitrate(r.maximum, r.minimum), 0);
    ASSERT_FALSE(send->max_bitrates.empty());
    EXPECT_EQ(send->max_bitrates.back(), static_cast<uint32_t>(r.maximum));
    ASSERT_FALSE(rig.bc->broadcast_minimums.empty());
    EXPECT_EQ(rig.bc->broadcast_minimums.back(), r.broadcastMinimum);
  }
}

TEST(SendTarget, TheBackChannelsTargetAndTheKeyFrameRequest) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  EXPECT_EQ(engine.getSendTargetBitRate(), 0) << "before Init";
  EXPECT_EQ(engine.setActualSendBitrate(-1, 300), -1) << "before Init";
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(engine.setActualSendBitrate(-1, 300), 0);
  ASSERT_EQ(rig.bc->actual_send_bitrates.size(), 1u);
  EXPECT_EQ(rig.bc->actual_send_bitrates[0], std::make_pair(-1, 300));
  ASSERT_NE(rig.bc, nullptr);
  EXPECT_EQ(engine.getSendTargetBitRate(), 200) << "no target yet";
  rig.bc->send_target = 650;
  EXPECT_EQ(engine.getSendTargetBitRate(), 650);
  EXPECT_EQ(engine.RequestEncodeKeyFrame(), 0);
  ASSERT_FALSE(rig.bc->key_frame_requests.empty());
  EXPECT_EQ(rig.bc->key_frame_requests.back(), 3);
}

// What a registration takes from the engine's state: the frame-id extension
// of a software H.264 encoder in the standard form, a live sender's start
// bitrate from the back channel, and after it the settings observer.
TEST(SendCodec, TheRegistrationFollowsTheFormModeAndBackChannel) {
  const struct {
    const char* what;
    bool standard;
    int engineMode;
    int codecIndex;
    const char* parameters;
    bool currentHardware;
    int backChannelTarget;
    bool frameIdExtension;
    uint32_t startBitrate;  // the rig's list gives 0
  } rows[] = {
      {"live, standard H.264", true, 1, 1, nullptr, false, 350, true, 350},
      {"no target yet", true, 1, 1, nullptr, false, -1, true, 200},
      {"communication", true, 0, 1, nullptr, false, 350, true, 0},
      {"the SEI carries the frame id", true, 1, 1, R"({"che.video.ref_sei":true})", false, 350,
       false, 350},
      {"extension switched off", true, 1, 1, R"({"che.video.ref_rtp_extension":false})", false,
       350, false, 350},
      {"VP8", true, 1, 0, nullptr, false, 350, false, 350},
      {"a hardware encoder runs", true, 1, 1, nullptr, true, 350, false, 350},
      {"the evp form", false, 1, 1, nullptr, false, 350, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EngineRig rig;
    rig.collection->writeBool("che.video.standardVP8", r.standard);
    rig.collection->engineMode = r.engineMode;
    if (r.parameters) {
      ASSERT_EQ(rig.Set(r.parameters), 0);
    }
    VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
    send->send_codec.hardwareEncoding = r.currentHardware ? 1 : 0;
    rig.bc->send_target = r.backChannelTarget;
    rig.rtp->extensions.clear();
    rig.rtp->deregistered.clear();
    const size_t before = rig.log.Calls().size();
    ASSERT_EQ(engine.queueSetCodec(r.codecIndex, 320, 180), 0);
    ASSERT_TRUE(WaitForTasks(engine));
    ASSERT_FALSE(send->registered.empty());
    EXPECT_EQ(send->registered.back().startBitrate, r.startBitrate);
    if (r.frameIdExtension) {
      ASSERT_EQ(rig.rtp->extensions.size(), 1u);
      EXPECT_EQ(rig.rtp->extensions[0], std::make_pair(static_cast<int>(TavroRTC::kExtFrameId), 10));
      EXPECT_TRUE(rig.rtp->deregistered.empty());
    } else {
      EXPECT_TRUE(rig.rtp->extensions.empty());
      EXPECT_EQ(rig.rtp->deregistered, std::vector<int>{TavroRTC::kExtFrameId});
    }
    const std::vector<std::string> all = rig.log.Calls();
    const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
    const auto registered = std::find(calls.begin(), calls.end(), "vcm:RegisterSendCodec");
    ASSERT_NE(registered, calls.end());
    EXPECT_NE(std::find(registered, calls.end(), "vcm:SetStreamObserver"), calls.end())
        << "the settings observer is registered with the new encoder";
  }
}

// An engine on H.264 with a frame scaler, its send codec at 640x360 as the
// coding module reports it.
struct ScaledEngine {
  explicit ScaledEngine(int codecIndex = 1, const char* parameters = nullptr) {
    rig.withScaler = true;
    rig.collection->writeBool("che.video.standardVP8", true);
    rig.collection->writeInt("che.video.videoCodecIndex", codecIndex);
    rig.collection->writeInt("che.video.maxVideoFrameRate", 15);
    rig.cameras = {{"front", "cam-0"}, {"back", "cam-1"}};
    if (parameters) {
      EXPECT_EQ(rig.Set(parameters), 0);
    }
    VideoEngine& e = rig.Build();
    EXPECT_EQ(e.Init(), 0);
    send = rig.ModulesOf(0)[0];
    send->send_codec.width = 640;
    send->send_codec.height = 360;
    send->send_codec.maxFramerate = 15;
  }
  VideoEngine& engine() { return *rig.engine; }
  // A start of camera 1 over a synthetic capture module.
  void Capture() {
    ASSERT_EQ(engine().startCapture(), 0);
    ASSERT_TRUE(WaitForTasks(engine()));
    ASSERT_TRUE(engine().isCapturingNoWait());
  }
  EngineRig rig;
  FakeVideoCodingModule* send = nullptr;
};

// A new size is scaled when the registered encoder can keep it, else the
// codec is registered again at it; a portrait size of a running camera
// is turned first.
TEST(CodecResolution, ScaledOrRegisteredByWhatTheEncoderHolds) {
  const struct {
    const char* what;
    int codecIndex;
    bool capture;
    bool keepPrerotation;
    int width, height;
    int registeredWidth, registeredHeight;  // 0: nothing registered
    int scaledWidth, scaledHeight;          // 0: the scaler untouched
    int codecWidth, codecHeight;            // the engine's codec size after it
  } rows[] = {
      {"the same size", 1, false, true, 640, 360, 0, 0, 640, 360, 640, 360},
      {"raised to the same size", 1, false, true, 638, 358, 0, 0, 640, 360, 640, 360},
      {"a larger size", 1, false, true, 1280, 720, 1280, 720, 1280, 720, 1280, 720},
      {"smaller, H.264 while capturing", 1, true, true, 320, 180, 320, 180, 320, 180, 320, 180},
      {"smaller, VP8 while capturing", 0, true, true, 320, 180, 0, 0, 320, 180, 320, 180},
      {"smaller, VP8 not capturing", 0, false, true, 320, 180, 320, 180, 320, 180, 320, 180},
      {"portrait of a camera not pre-rotated", 1, true, false, 360, 640, 0, 0, 640, 360, 640, 360},
      {"portrait of a pre-rotated camera", 1, true, true, 360, 640, 360, 640, 360, 640, 360, 640},
      {"portrait without capture", 1, false, false, 360, 640, 360, 640, 360, 640, 360, 640},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ScaledEngine e(r.codecIndex, r.keepPrerotation ? nullptr : R"({"che.video.keep_prerotation":false})");
    if (r.capture) e.Capture();
    const size_t registered = e.send->registered.size();
    e.rig.scaler->targets.clear();
    EXPECT_EQ(e.engine().setCodecResolution(r.width, r.height), 0);
    ASSERT_TRUE(WaitForTasks(e.engine()));
    if (r.registeredWidth) {
      ASSERT_EQ(e.send->registered.size(), registered + 1);
      EXPECT_EQ(e.send->registered.back().width, r.registeredWidth);
      EXPECT_EQ(e.send->registered.back().height, r.registeredHeight);
    } else {
      EXPECT_EQ(e.send->registered.size(), registered);
    }
    ASSERT_FALSE(e.rig.scaler->targets.empty());
    EXPECT_EQ(e.rig.scaler->targets.back().width, static_cast<uint32_t>(r.scaledWidth));
    EXPECT_EQ(e.rig.scaler->targets.back().height, static_cast<uint32_t>(r.scaledHeight));
    int width = 0, height = 0, rotation = -1;
    e.engine().getCodecTarget(&width, &height, &rotation);
    EXPECT_EQ(width, r.codecWidth);
    EXPECT_EQ(height, r.codecHeight);
  }
}

TEST(CodecResolution, RefusalsAreTraced) {
  {
    EngineRig rig;
    EXPECT_EQ(rig.Build().setCodecResolution(640, 360), -1) << "before Init";
  }
  ScaledEngine e;
  e.rig.scaler->SetResult("SetTarget", -1);
  ScopedTraceCapture capture;
  EXPECT_EQ(e.engine().setCodecResolution(640, 360), -1);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("Could not set resolution to 640 x 360 (w == h)").size(), 1u);
  // A registration then fails at the scaler as well, and registers nothing.
  const size_t registered = e.send->registered.size();
  EXPECT_EQ(e.engine().setCodecResolution(1280, 720), 0) << "queued";
  ASSERT_TRUE(WaitForTasks(e.engine()));
  EXPECT_EQ(e.send->registered.size(), registered);
  EXPECT_TRUE(capture.sink().WaitFor("Could not set VPM target dimensions", 2000));
}

// Without capture a new rate is registered; while a camera runs it cannot
// exceed the rate it was started with and only the scaler and the encoder
// take it; the smooth mode sets the rate by the network.
TEST(CodecRates, RegisteredOrAppliedToTheRunningEncoder) {
  const struct {
    const char* what;
    const char* parameters;
    int network;
    bool capture;
    int requested;
    int registeredRate;  // 0: nothing registered
    int appliedRate;     // at the scaler and the encoder; 0: neither
    const char* traced;
  } rows[] = {
      {"not capturing", nullptr, 0, false, 24, 24, 0, nullptr},
      {"capturing, lower", nullptr, 0, true, 10, 0, 10, nullptr},
      {"capturing, above the camera's", nullptr, 0, true, 30, 0, 15,
       "set frame rate to 30 might not work because it higher than the capture frameRate is roughly 15"},
      {"smooth mode, weak network", R"({"che.extSmoothMode":true})", 3, true, 30, 10, 0, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ScaledEngine e(1, r.parameters);
    if (r.network) {
      e.engine().notifyNetworkType(0, r.network);
      ASSERT_TRUE(WaitForTasks(e.engine()));
    }
    if (r.capture) e.Capture();
    const size_t registered = e.send->registered.size();
    e.rig.scaler->targets.clear();
    ScopedTraceCapture capture;
    EXPECT_EQ(e.engine().setCodecRates(0, r.requested), 0);
    ASSERT_TRUE(WaitForTasks(e.engine()));
    if (r.registeredRate) {
      ASSERT_GT(e.send->registered.size(), registered);
      EXPECT_EQ(e.send->registered.back().maxFramerate, r.registeredRate);
    } else {
      EXPECT_EQ(e.send->registered.size(), registered);
    }
    if (r.appliedRate) {
      ASSERT_EQ(e.rig.scaler->targets.size(), 1u);
      EXPECT_EQ(e.rig.scaler->targets[0].frameRate, static_cast<uint32_t>(r.appliedRate));
      EXPECT_EQ(e.rig.scaler->targets[0].width, 640u);
      ASSERT_FALSE(e.send->encoder_frame_rates.empty());
      EXPECT_EQ(e.send->encoder_frame_rates.back(), static_cast<uint32_t>(r.appliedRate));
    } else {
      EXPECT_TRUE(e.send->encoder_frame_rates.empty());
    }
    capture.Flush();
    if (r.traced) {
      EXPECT_EQ(capture.sink().Matching(r.traced).size(), 1u);
    }
  }
  EngineRig rig;
  EXPECT_EQ(rig.Build().setCodecRates(0, 15), -1) << "before Init";
}

// The adjusting rate goes to the running encoder, never above its maximum
// nor for screen content.
TEST(CodecRates, TheAdjustedRateStaysWithinTheCodecsMaximum) {
  const struct {
    const char* what;
    const char* parameters;
    int rate;
    int result;
    const char* traced;
    bool qualityControl;
  } rows[] = {
      {"within", nullptr, 10, 0, "adjust frame rate to 10", false},
      {"above the maximum", nullptr, 20, -1,
       "can not adjust frame rate greater than codec max framerate", false},
      {"screen content", R"({"che.video.video_content":2})", 10, -1,
       "Cannot adjust frame rate for scc mode", false},
      {"the quality control steers the rate", nullptr, 10, -1,
       "Cannot adjust frame rate when VQC is on", true},
      {"steered, but no quality preference", R"({"che.video.video_quality_preference":-1})", 10,
       0, "adjust frame rate to 10", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ScaledEngine e(1, r.parameters);
    e.send->quality_controls_frame_rate = r.qualityControl;
    e.rig.scaler->targets.clear();
    ScopedTraceCapture capture;
    EXPECT_EQ(e.engine().adjustCodecFrameRates(r.rate), r.result);
    capture.Flush();
    EXPECT_EQ(capture.sink().Matching(r.traced).size(), 1u);
    if (r.result == 0) {
      ASSERT_EQ(e.rig.scaler->targets.size(), 1u);
      EXPECT_EQ(e.rig.scaler->targets[0].frameRate, 10u);
      ASSERT_EQ(e.send->encoder_frame_rates.size(), 1u);
      EXPECT_EQ(e.send->encoder_frame_rates[0], 10u);
    } else {
      EXPECT_TRUE(e.rig.scaler->targets.empty());
      EXPECT_TRUE(e.send->encoder_frame_rates.empty());
    }
  }
  ScaledEngine e;
  ASSERT_EQ(e.rig.Set(R"({"che.video.local.adjust.frame_rate":12})"), 0);
  ASSERT_FALSE(e.send->encoder_frame_rates.empty()) << "the key reaches the engine";
  EXPECT_EQ(e.send->encoder_frame_rates.back(), 12u);
}

// Switching to the hardware encoder and back resets the encoder: a new
// registration with a key frame, though the size stays.
TEST(CodecHardware, ASwitchRegistersTheCodecAgain) {
  ScaledEngine e;
  VideoEngine& engine = e.engine();
  EXPECT_EQ(engine.queueSetCodec(1, 1280, 720), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  const TavroRTC::VideoCodec current = e.send->registered.back();
  e.send->send_codec = current;
  const size_t registered = e.send->registered.size();
  const size_t intra = e.send->intra_requests.size();
  EXPECT_EQ(engine.queueSetCodec(1, current.width, current.height), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_EQ(e.send->registered.size(), registered) << "nothing changed";

  EXPECT_EQ(engine.setCodecHardware(true), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  int stored = -1;
  EXPECT_TRUE(e.rig.collection->readInt("che.hardware_encoding", &stored));
  EXPECT_EQ(stored, 1);
  ASSERT_EQ(e.send->registered.size(), registered + 1);
  EXPECT_EQ(e.send->registered.back().width, current.width);
  EXPECT_EQ(e.send->intra_requests.size(), intra + 1);

  // The module now runs a hardware encoder; turning it off resets again.
  e.send->send_codec.hardwareEncoding = 1;
  EXPECT_EQ(engine.setCodecHardware(false), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_EQ(e.send->registered.size(), registered + 2);
  EXPECT_EQ(e.send->intra_requests.size(), intra + 2);

  // Texture input makes another encoder: switching it resets once.
  e.send->send_codec.hardwareEncoding = 0;
  ASSERT_EQ(e.rig.Set(R"({"che.video.enable_external_texture_input":true})"), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(engine.queueSetCodec(1, current.width, current.height), 0);
    ASSERT_TRUE(WaitForTasks(engine));
  }
  EXPECT_EQ(e.send->registered.size(), registered + 3);
  EXPECT_EQ(e.send->intra_requests.size(), intra + 3);
}

// The coding module's resize request: never larger than the registered
// codec and only at the codec's aspect ratio.
TEST(FrameResize, OnlySmallerAtTheSameRatio) {
  const struct {
    const char* what;
    int autoResize;
    int width, height;
    int result;
    const char* traced;
  } rows[] = {
      {"same ratio", 1, 480, 270, 0, "request (480 x 270)"},
      {"another ratio", 1, 480, 360, -1, "Could not resize to a new ratio (480 / 360)"},
      {"larger", 1, 1280, 720, -1, "resize to a bigger resolution than initialized values"},
      {"resize off", 0, 480, 270, -1, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ScaledEngine e;
    e.rig.collection->writeInt("che.video.enableAutoVideoResize", r.autoResize);
    e.rig.scaler->targets.clear();
    ScopedTraceCapture capture;
    EXPECT_EQ(e.engine().onRequestVideoFrameResize(r.width, r.height), r.result);
    capture.Flush();
    if (r.traced) {
      EXPECT_EQ(capture.sink().Matching(r.traced).size(), 1u);
    }
    if (r.result == 0) {
      ASSERT_EQ(e.rig.scaler->targets.size(), 1u);
      EXPECT_EQ(e.rig.scaler->targets[0].width, 480u);
      EXPECT_EQ(e.rig.scaler->targets[0].height, 270u);
    } else {
      EXPECT_TRUE(e.rig.scaler->targets.empty());
    }
  }
  // An H.264 resize drops the pending key-frame request; VP8 keeps it.
  for (int index : {1, 0}) {
    SCOPED_TRACE(index);
    ScaledEngine e(index);
    e.rig.collection->writeInt("che.video.enableAutoVideoResize", 1);
    const int clears = e.rig.log.Count("vcm:ClearBcManagerState");
    ASSERT_EQ(e.engine().onRequestVideoFrameResize(480, 270), 0);
    EXPECT_EQ(e.rig.log.Count("vcm:ClearBcManagerState"), clears + (index == 1 ? 1 : 0));
  }
}

// What the capturer is asked for: the send codec's size and rate, a 16:9
// or 8:5 size as 4:3 while capture follows the codec.
TEST(PreferredFrameSettings, TheSendCodecsSizeForTheCamera) {
  const struct {
    int width, height;
    bool follow;
    int askedWidth, askedHeight;
  } rows[] = {
      {640, 360, true, 640, 480},   {360, 640, true, 640, 480},   {512, 320, true, 640, 480},
      {320, 512, true, 640, 480},   {640, 360, false, 640, 360},  {1280, 720, true, 1280, 720},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    ScaledEngine e;
    e.engine().setCaptureFollowsCodec(r.follow);
    e.send->send_codec.width = static_cast<uint16_t>(r.width);
    e.send->send_codec.height = static_cast<uint16_t>(r.height);
    int width = 0, height = 0, rate = 0;
    EXPECT_EQ(e.engine().GetPreferedFrameSettings(&width, &height, &rate), 0);
    EXPECT_EQ(width, r.askedWidth);
    EXPECT_EQ(height, r.askedHeight);
    EXPECT_EQ(rate, 15);
  }
  ScaledEngine e;
  e.send->SetResult("SendCodec", -1);
  ScopedTraceCapture capture;
  int width = 0, height = 0, rate = 0;
  EXPECT_EQ(e.engine().GetPreferedFrameSettings(&width, &height, &rate), -1);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("Could not get VCM send codec").size(), 1u);
}

// The low stream's limits: sides 64..320 and even, 1..15 frames per second,
// 5..400 kbit/s.
TEST(LowStream, LimitsAreBroughtIntoTheirRanges) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  const struct {
    int width, height, fps, kbps;
    VideoEngine::LowStreamLimits stored;
  } rows[] = {
      {63, 321, 0, 4, {64, 320, 1, 5}},
      {101, 99, 16, 401, {102, 100, 15, 400}},
      {160, 90, 7, 65, {160, 90, 7, 65}},
      {-5, 1000, -3, 0, {64, 320, 1, 5}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + "@" +
                 std::to_string(r.fps) + " " + std::to_string(r.kbps));
    EXPECT_EQ(engine.setCodecResolutionLow(r.width, r.height), 0);
    EXPECT_EQ(engine.setCodecFramerateLow(r.fps), 0);
    EXPECT_EQ(engine.setMaxVideoBitrateLow(r.kbps), 0);
    const VideoEngine::LowStreamLimits l = engine.lowStreamLimits();
    EXPECT_EQ(l.width, r.stored.width);
    EXPECT_EQ(l.height, r.stored.height);
    EXPECT_EQ(l.frameRate, r.stored.frameRate);
    EXPECT_EQ(l.bitrateKbps, r.stored.bitrateKbps);
  }
  ScopedTraceCapture capture;
  engine.setCodecResolutionLow(101, 321);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("setCodecResolutionLow: width(101) is not multiple of 2").size(), 1u);
  EXPECT_EQ(capture.sink().Matching("setCodecResolutionLow: height(321) is more than 320").size(), 1u);
}

// The parameter needs all four members; what it sets reaches the next
// registration of the send codec.
TEST(LowStream, TheParameterRegistersTheLimits) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  rig.collection->writeInt("che.video.videoCodecIndex", 1);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  ASSERT_TRUE(WaitForTasks(engine));
  const size_t registered = send->registered.size();

  cJSON* partial = cJSON_Parse(R"({"width":160,"height":90,"frameRate":7})");
  EXPECT_EQ(engine.setLowStreamParameters(partial), -22);
  cJSON_Delete(partial);
  EXPECT_EQ(engine.setLowStreamParameters(nullptr), -22);
  EXPECT_EQ(engine.lowStreamLimits().width, 0) << "nothing changed";

  cJSON* none = cJSON_Parse(R"({"width":0,"height":90,"frameRate":0,"bitRate":0})");
  EXPECT_EQ(engine.setLowStreamParameters(none), 0);
  cJSON_Delete(none);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_EQ(send->registered.size(), registered) << "nothing applied, nothing registered";
  EXPECT_EQ(engine.lowStreamLimits().height, 0);

  ASSERT_EQ(rig.Set(R"({"che.video.lowBitRateStreamParameter":{"width":160,"height":90,"frameRate":7,"bitRate":65}})"),
            0);
  ASSERT_TRUE(WaitForTasks(engine));
  ASSERT_EQ(send->registered.size(), registered + 1);
  const TavroRTC::VideoCodec& codec = send->registered.back();
  EXPECT_EQ(codec.lowWidth, 160);
  EXPECT_EQ(codec.lowHeight, 90);
  EXPECT_EQ(codec.lowFramerate, 7);
  EXPECT_EQ(codec.lowBitrate, 65u);
  EXPECT_EQ(codec.width, 640) << "the high stream keeps its size";
}

// The FEC method follows its parameter unless a receiver forced RS-FEC.
TEST(FecMethod, TheSettingAndTheForcedChoice) {
  const struct {
    int forced;  // -1: not forced
    int value;
    int method;
  } rows[] = {
      {-1, 0, 0}, {-1, 1, 1}, {-1, 2, 2}, {0, 1, 1}, {0, 2, 1}, {0, 0, 0}, {1, 1, 2}, {1, 0, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.forced) + " / " + std::to_string(r.value));
    EngineRig rig;
    VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    if (r.forced >= 0) engine.forceRsFec(r.forced == 1);
    ScopedTraceCapture capture;
    ASSERT_EQ(rig.Set("{\"che.video.fecMethod\":" + std::to_string(r.value) + "}"), 0);
    EXPECT_EQ(engine.fecMethod(), r.method);
    capture.Flush();
    EXPECT_EQ(capture.sink()
                  .Matching("Setting video fec method " + std::to_string(r.value) + ", real using " +
                            std::to_string(r.method))
                  .size(),
              1u);
  }
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.setFecMethod(1), 0);
  ScopedTraceCapture capture;
  EXPECT_EQ(engine.setFecMethod(3), 0);
  EXPECT_EQ(engine.setFecMethod(-1), 0);
  EXPECT_EQ(engine.fecMethod(), 1) << "out-of-range values are ignored";
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("Setting video fec method error (3)").size(), 1u);
  EXPECT_EQ(capture.sink().Matching("Setting video fec method error (-1)").size(), 1u);
  // Forcing off falls back to the setting.
  rig.collection->writeInt("che.video.fecMethod", 2);
  engine.forceRsFec(true);
  EXPECT_EQ(engine.fecMethod(), 2);
  engine.forceRsFec(false);
  EXPECT_EQ(engine.fecMethod(), 1);

  // The FEC level is not taken; it answers 0 once the engine runs.
  EXPECT_EQ(engine.setSendFecLevel(3), 0);
  EngineRig idle;
  EXPECT_EQ(idle.Build().setSendFecLevel(3), -1);
}

// The evp indexes switch the packet form: every remote user's decoding
// starts over and its next packet builds a new decode module. Within one
// form only the codec changes.
TEST(CodecMode, TheOtherPacketFormRestartsRemoteDecoding) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_FALSE(TavroRTC::IsEvpCodecMode());
  for (uint32_t uid : {7u, 9u}) {
    TestPacket p(100, 1);
    ASSERT_EQ(engine.receiveNetPacket(uid, p.info), 0);
  }
  ASSERT_EQ(rig.ModulesOf(7).size(), 1u);
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];

  EXPECT_EQ(engine.setCodec(9), -1);
  EXPECT_EQ(engine.setCodec(-1), -1);
  EXPECT_EQ(engine.setCodec(1), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_TRUE(rig.bc->removed_users.empty()) << "the same form";
  EXPECT_STREQ(send->registered.back().plName, "H264");

  EXPECT_EQ(engine.setCodec(7), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_TRUE(TavroRTC::IsEvpCodecMode());
  EXPECT_EQ(engine.codecIndex(), 0);
  EXPECT_STREQ(send->registered.back().plName, "VP8");
  std::vector<uint32_t> removed = rig.bc->removed_users;
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(rig.log.Count("unpacker:StopUserDecoding"), 2);
  EXPECT_EQ(std::count(rig.rtp->deregistered.begin(), rig.rtp->deregistered.end(),
                       static_cast<int>(TavroRTC::kExtVideoRotation)),
            1);
  EXPECT_EQ(engine.GetCodingModule(7, false, -1, -1), nullptr);
  // The released modules are gone; the rig's list still names them.
  const size_t made = rig.made.size();
  TestPacket p(100, 4);
  ASSERT_EQ(engine.receiveNetPacket(7, p.info), 0);
  EXPECT_EQ(rig.made.size(), made + 1) << "a new decode module";
  EXPECT_NE(engine.GetCodingModule(7, false, -1, -1), nullptr);

  // Back to the standard form.
  rig.bc->removed_users.clear();
  EXPECT_EQ(engine.setCodec(1), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_FALSE(TavroRTC::IsEvpCodecMode());
  EXPECT_EQ(rig.bc->removed_users.size(), 2u);
}

// The send module takes the engine again as its transport and its
// statistics sink; a refusal ends the switch after the form changed.
TEST(CodecMode, ARefusedRegistrationEndsTheSwitch) {
  const struct {
    const char* refused;
    const char* text;
  } rows[] = {
      {"RegisterTransportCallback", "setCodec: VCM::RegisterTransportCallback failure"},
      {"RegisterSendStatisticsCallback", "setCodec: VCM::RegisterSendStatisticsCallback failure"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.refused);
    EngineRig rig;
    rig.collection->writeBool("che.video.standardVP8", true);
    VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    TestPacket p(100, 1);
    ASSERT_EQ(engine.receiveNetPacket(7, p.info), 0);
    FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
    const int statistics = rig.log.Count("vcm:RegisterSendStatisticsCallback");
    EXPECT_EQ(engine.setCodec(8), 0);
    EXPECT_EQ(rig.log.Count("vcm:RegisterSendStatisticsCallback"), statistics + 1);
    send->SetResult(r.refused, -1);
    ScopedTraceCapture capture;
    EXPECT_EQ(engine.setCodec(1), -1);
    capture.Flush();
    EXPECT_EQ(capture.sink().Matching(r.text).size(), 1u);
    EXPECT_FALSE(TavroRTC::IsEvpCodecMode()) << "the form changed before the refusal";
    EXPECT_EQ(rig.bc->removed_users.size(), 2u) << "user 7 restarted at each switch";
    ASSERT_TRUE(WaitForTasks(engine));
  }
}

// A live engine whose low stream is configured and asked for by user 7.
struct LiveLowStream {
  LiveLowStream(int width, int height, int fps, int kbps, int mode = 1, bool liveForComm = true,
                bool requested = true) {
    rig.collection->writeBool("che.video.standardVP8", true);
    rig.collection->writeInt("che.video.videoCodecIndex", 1);
    rig.collection->writeBool("che.audio.live_for_comm", liveForComm);
    VideoEngine& e = rig.Build();
    EXPECT_EQ(e.Init(), 0);
    rig.collection->engineMode = mode;
    e.setCodecResolutionLow(width, height);
    e.setCodecFramerateLow(fps);
    e.setMaxVideoBitrateLow(kbps);
    TestPacket p(100, 1);
    EXPECT_EQ(e.receiveNetPacket(7, p.info), 0);
    if (requested) {
      EXPECT_EQ(e.requestLowStream(7, 1), 0);
    }
    send = rig.ModulesOf(0)[0];
  }
  VideoEngine& engine() { return *rig.engine; }
  EngineRig rig;
  FakeVideoCodingModule* send = nullptr;
};

void ExpectLow(const VideoEngine::LowStreamLimits& l, int width, int height, int fps, int kbps) {
  EXPECT_EQ(l.width, width);
  EXPECT_EQ(l.height, height);
  EXPECT_EQ(l.frameRate, fps);
  EXPECT_EQ(l.bitrateKbps, kbps);
}

// The low stream by the channel's size: up to 5 peers as configured, 6 to
// 9 at most 10 fps and 100 kbit/s, 10 and more also at most 192x108 (for
// 16:9), 8 fps and 64 kbit/s; each class change registers the codec again.
TEST(PeerCount, TheLowStreamShrinksInLargeChannels) {
  LiveLowStream e(320, 180, 15, 200);
  ASSERT_TRUE(e.engine().lowStreamSending());
  const struct {
    int count;
    bool registers;
    VideoEngine::LowStreamLimits low;
  } steps[] = {
      {5, false, {320, 180, 15, 200}}, {6, true, {320, 180, 10, 100}}, {9, false, {320, 180, 10, 100}},
      {10, true, {192, 108, 8, 64}},   {4, true, {320, 180, 15, 200}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.count);
    ASSERT_TRUE(WaitForTasks(e.engine()));
    const size_t registered = e.send->registered.size();
    e.engine().notifyPeerCount(step.count);
    ASSERT_TRUE(WaitForTasks(e.engine()));
    ExpectLow(e.engine().effectiveLowStream(), step.low.width, step.low.height, step.low.frameRate,
              step.low.bitrateKbps);
    ASSERT_EQ(e.send->registered.size(), registered + (step.registers ? 1 : 0));
    if (step.registers) {
      EXPECT_EQ(e.send->registered.back().lowWidth, step.low.width);
      EXPECT_EQ(e.send->registered.back().lowFramerate, step.low.frameRate);
      EXPECT_EQ(e.send->registered.back().lowBitrate, static_cast<uint32_t>(step.low.bitrateKbps));
    }
  }
}

TEST(PeerCount, LargeChannelSizesFollowTheAspectRatio) {
  const struct {
    int width, height;
    int cutWidth, cutHeight;
  } rows[] = {
      {320, 180, 192, 108},
      {240, 320, 120, 160},
      {200, 100, 192, 100},  // 0.5 is within 0.1 of 16:9
      {320, 128, 320, 128},  // no ratio near: the size stays
      {160, 160, 160, 160},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    LiveLowStream e(r.width, r.height, 15, 200);
    e.engine().notifyPeerCount(12);
    ExpectLow(e.engine().effectiveLowStream(), r.cutWidth, r.cutHeight, 8, 64);
  }
}

// Only a live channel whose low stream runs and is not already small
// follows the count.
TEST(PeerCount, TheLowStreamStaysWhereTheRuleDoesNotApply) {
  const struct {
    const char* what;
    int kbps, mode;
    bool liveForComm, requested;
    int width;  // in class 1 the rate shows the change
    bool changes;
  } rows[] = {
      {"60 kbit/s is small enough", 60, 1, true, true, 320, false},
      {"61 kbit/s is not", 61, 1, true, true, 320, true},
      {"communication mode", 200, 0, true, true, 320, false},
      {"without live for communication", 200, 1, false, true, 320, false},
      {"nobody asked for it", 200, 1, true, false, 320, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LiveLowStream e(r.width, 180, 15, r.kbps, r.mode, r.liveForComm, r.requested);
    e.engine().notifyPeerCount(7);
    EXPECT_EQ(e.engine().effectiveLowStream().frameRate, r.changes ? 10 : 15);
  }
}

// A peer's stream request: the low one starts the low stream when it is
// automatic; a VP8 sender rebuilds its encoder for it.
TEST(LowStream, APeersRequestStartsIt) {
  LiveLowStream e(320, 180, 15, 200, 1, true, false);
  const int streamTypes = e.rig.log.Count("unpacker:SetUserStreamType");
  int rebuilds = e.rig.log.Count("vcm:EnableReCreateFlag");
  EXPECT_EQ(e.engine().requestLowStream(99, 1), -1) << "unknown user";
  EXPECT_TRUE(e.engine().lowStreamSuppressed());
  EXPECT_EQ(e.engine().requestLowStream(7, 0), 0);
  EXPECT_FALSE(e.engine().lowStreamSending()) << "the high stream";
  EXPECT_EQ(e.rig.log.Count("unpacker:SetUserStreamType"), streamTypes + 1);
  EXPECT_EQ(e.rig.log.Count("vcm:EnableReCreateFlag"), rebuilds + 1) << "the high stream rebuilds";
  EXPECT_EQ(e.engine().requestLowStream(7, 1), 0);
  EXPECT_TRUE(e.engine().lowStreamSending());
  EXPECT_FALSE(e.engine().lowStreamSuppressed());
  EXPECT_EQ(e.rig.log.Count("vcm:EnableReCreateFlag"), rebuilds + 1) << "H.264 keeps its encoder";

  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  rig.collection->writeInt("che.video.videoCodecIndex", 0);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.codecIndex(), 0);
  TestPacket p(100, 1);
  ASSERT_EQ(engine.receiveNetPacket(7, p.info), 0);
  rebuilds = rig.log.Count("vcm:EnableReCreateFlag");
  EXPECT_EQ(engine.requestLowStream(7, 1), 0);
  EXPECT_EQ(rig.log.Count("vcm:EnableReCreateFlag"), rebuilds + 1);
}

// In a large group the group policy picks the streams: a peer's request no
// longer starts the low stream.
TEST(LowStream, ALargeGroupLeavesTheStreamsToItsPolicy) {
  LiveLowStream e(320, 180, 15, 200, 1, true, false);
  e.engine().setLargeGroupVideoCallMode(true);
  EXPECT_TRUE(e.engine().largeGroupMode());
  EXPECT_FALSE(e.engine().autoStreamAssignment());
  EXPECT_EQ(e.engine().requestLowStream(7, 1), 0);
  EXPECT_TRUE(e.engine().lowStreamSuppressed());
  EXPECT_FALSE(e.engine().lowStreamSending());
  EXPECT_TRUE(e.rig.bc->multi_stream_modes.empty());

  e.engine().setLargeGroupVideoCallMode(false);
  EXPECT_TRUE(e.engine().autoStreamAssignment());
  EXPECT_EQ(e.engine().requestLowStream(7, 1), 0);
  EXPECT_TRUE(e.engine().lowStreamSending());
  EXPECT_EQ(e.rig.bc->multi_stream_modes, std::vector<int>{1});
}

// The group policy reaches the engine through its own interface: the mode,
// the users report it parses and its stream choice per user.
TEST(LowStream, TheGroupPolicysOperationsThroughItsInterface) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  TestPacket p(100, 1);
  ASSERT_EQ(engine.receiveNetPacket(7, p.info), 0);
  auto* group = dynamic_cast<TavroRTC::LargeGroupVideoEngine*>(static_cast<media::IVideoEngine*>(&engine));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->setLargeGroupVideoCallMode(true), 0);
  EXPECT_TRUE(engine.largeGroupMode());
  const std::string report = group->getUsersVideoReport();
  EXPECT_EQ(report.rfind(" users: 2\n", 0), 0u) << report;
  EXPECT_NE(report.find(" uid 7 connected "), std::string::npos) << report;

  const struct {
    int mode, stream, result;
    int requested;  // -2: not looked at
    bool switched;
  } rows[] = {{1, 1, 0, 1, false}, {1, 0, 0, 0, false}, {1, 2, -22, 0, false},
              {0, 1, 0, -2, true},  {0, -1, -22, -2, false}, {2, 0, -22, -2, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.mode) + " stream " + std::to_string(r.stream));
    rig.collection->engineMode = r.mode;
    const size_t switches = rig.listener.Calls("switchVideoStream").size();
    EXPECT_EQ(group->selectRemoteStream(7, r.stream), r.result);
    int repeats = 0;
    if (r.requested != -2) {
      EXPECT_EQ(rig.table.GetRequestedStreamType(7, &repeats), r.requested);
    }
    EXPECT_EQ(rig.listener.Calls("switchVideoStream").size(), switches + (r.switched ? 1 : 0));
  }
}

// A receiver's feedback packet, by its kind: reports to the back channel,
// a key-frame request, a low-stream request (first byte 1) or nothing.
TEST(FeedbackPackets, EachKindReachesItsHandler) {
  const struct {
    const char* what;
    int type;
    const char* bytes;
    int length;
    bool message, keyFrame, lowStream;
  } rows[] = {
      {"kind 1", 1, "\xAA\xAA\x01", 3, true, false, false},
      {"kind 4", 4, "\xA0\x02", 2, true, false, false},
      {"kind 5", 5, "\xA0\x03", 2, true, false, false},
      {"empty report", 1, "", 0, false, false, false},
      {"key frame", 3, "", 0, false, true, false},
      {"low stream asked", 6, "\x01", 1, false, false, true},
      {"low stream not asked", 6, "\x00", 1, false, false, false},
      {"low stream without bytes", 6, "", 0, false, false, false},
      {"unknown kind", 7, "\x01", 1, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LiveLowStream e(320, 180, 15, 200, 1, true, false);
    FakeBcManager& bc = *e.rig.bc;
    const size_t messages = bc.messages.size(), keyFrames = bc.key_frame_requests.size();
    EXPECT_EQ(e.engine().receiveVideoFeedbackPacket(r.type, 7, reinterpret_cast<const uint8_t*>(r.bytes),
                                                    r.length),
              0);
    ASSERT_EQ(bc.messages.size(), messages + (r.message ? 1 : 0));
    if (r.message) {
      EXPECT_EQ(bc.messages.back(), std::make_pair(7u, r.length));
      EXPECT_EQ(bc.message_types.back(), r.type) << "the kind goes with the message";
    }
    ASSERT_EQ(bc.key_frame_requests.size(), keyFrames + (r.keyFrame ? 1 : 0));
    if (r.keyFrame) {
      EXPECT_EQ(bc.key_frame_requests.back(), 3);
    }
    EXPECT_EQ(e.engine().lowStreamSending(), r.lowStream);
    EXPECT_EQ(e.engine().lowStreamSuppressed(), !r.lowStream);
  }
}

// A receiver's intra request (a back-channel message, or feedback kind 3)
// makes the encoder's next frames key frames, high and low stream, at most
// once per 300 ms.
TEST(FeedbackPackets, AnIntraRequestAsksTheEncoderForKeyFramesSpaced) {
  tavro::me_test::RunOnTheManualClock([] {
    tavro::me_test::ManualMediaClock clock;
    LiveLowStream e(320, 180, 15, 200, 1, true, true);
    ASSERT_TRUE(e.engine().lowStreamSending());
    FakeBcManager& bc = *e.rig.bc;
    const uint8_t message[] = {0xAA, 0xAA, 0x03};
    e.send->intra_requests.clear();
    EXPECT_EQ(e.engine().receiveVideoFeedbackPacket(1, 7, message, 3), 0);
    EXPECT_TRUE(e.send->intra_requests.empty()) << "a message that asks nothing";
    bc.intra_request_pending = true;
    EXPECT_EQ(e.engine().receiveVideoFeedbackPacket(1, 7, message, 3), 0);
    EXPECT_EQ(e.send->intra_requests, (std::vector<int>{0, 1}));
    clock.AdvanceMs(299);
    EXPECT_EQ(e.engine().receiveVideoFeedbackPacket(3, 7, nullptr, 0), 0);
    EXPECT_EQ(e.send->intra_requests.size(), 2u) << "too soon";
    clock.AdvanceMs(1);
    EXPECT_EQ(e.engine().receiveVideoFeedbackPacket(3, 7, nullptr, 0), 0);
    EXPECT_EQ(e.send->intra_requests, (std::vector<int>{0, 1, 0, 1}));
    // The standard back-channel path of the communication profile.
    clock.AdvanceMs(300);
    bc.intra_request_pending = true;
    EXPECT_EQ(e.engine().receiveBackChannelPacket(7, message, 3, false), 0);
    EXPECT_EQ(e.send->intra_requests.size(), 6u);
  });
}

TEST(FeedbackPackets, TheEvpFormIgnoresThem) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_TRUE(TavroRTC::IsEvpCodecMode());
  const size_t messages = rig.bc->messages.size(), keyFrames = rig.bc->key_frame_requests.size();
  const uint8_t report[] = {0xAA, 0xAA, 0x01};
  for (int type : {1, 2, 3, 4, 5, 6}) EXPECT_EQ(engine.receiveVideoFeedbackPacket(type, 7, report, 3), 0);
  EXPECT_EQ(rig.bc->messages.size(), messages);
  EXPECT_EQ(rig.bc->key_frame_requests.size(), keyFrames);
}

// Kind 2: the receiver cannot use RS-FEC nor ask for key frames; the codec
// is set again with periodic key frames, once.
TEST(FeedbackPackets, KindTwoTurnsForcedRsFecAndIntraRequestsOff) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  rig.collection->writeInt("che.video.videoCodecIndex", 1);
  rig.collection->writeBool("che.enable.unified.comm", true);
  rig.collection->engineMode = 1;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  ASSERT_TRUE(engine.intraRequestMode()) << "a unified live engine takes intra requests";
  engine.forceRsFec(true);
  ASSERT_EQ(engine.fecMethod(), 2);
  ScopedTraceCapture capture;
  EXPECT_EQ(engine.receiveVideoFeedbackPacket(2, 7, nullptr, 0), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  EXPECT_FALSE(engine.intraRequestMode());
  EXPECT_EQ(engine.fecMethod(), 1) << "back to the configured method";
  EXPECT_EQ(engine.receiveVideoFeedbackPacket(2, 7, nullptr, 0), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("Disable Intra Request feature, use periodic key frame").size(), 1u);
  EXPECT_EQ(capture.sink().Matching("_setCodec: index=1 width=640 height=360").size(), 1u);
}

// A web peer in a live channel turns FESK off and re-registers the codec.
TEST(WebPeer, AJoiningWebPeerTurnsFeskOff) {
  const struct {
    int mode;
    bool joined;
    bool feskAfter;
  } rows[] = {{1, true, false}, {1, false, true}, {0, true, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.mode) + (r.joined ? " joined" : " left"));
    EngineRig rig;
    rig.collection->writeBool("che.video.standardVP8", true);
    rig.collection->writeInt("che.video.videoCodecIndex", 1);
    VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_TRUE(WaitForTasks(engine));
    rig.collection->engineMode = r.mode;
    rig.collection->writeBool("che.video.enable_fesk", true);
    const size_t registered = rig.ModulesOf(0)[0]->registered.size();
    engine.notifyWebPeerJoined(r.joined);
    ASSERT_TRUE(WaitForTasks(engine));
    bool fesk = false;
    EXPECT_TRUE(rig.collection->readBool("che.video.enable_fesk", &fesk));
    EXPECT_EQ(fesk, r.feskAfter);
    EXPECT_EQ(rig.ModulesOf(0)[0]->registered.size(), registered + (r.feskAfter ? 0 : 1));
  }
}

// The application's stream choice: in live mode it is taken (0, not -22)
// and a user sending the low stream is asked for a key frame; in
// communication mode the listener switches the stream.
TEST(RemoteStreamType, TheChoiceByEngineMode) {
  const struct {
    const char* what;
    int mode, stream;
    int result;
    int requested;     // the user's requested stream afterwards
    bool intra;        // a key frame asked of the user
    bool switched;     // the listener told
  } rows[] = {
      {"live, low", 1, 1, 0, 1, true, false},
      {"live, high", 1, 0, 0, 0, true, false},
      {"live, any other value asks for low", 1, 5, 0, 1, true, false},
      {"communication, low", 0, 1, 0, -1, false, true},
      {"communication, unknown value", 0, 2, -22, -1, false, false},
      {"another mode", 2, 1, -22, -1, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EngineRig rig;
    rig.collection->writeBool("che.video.standardVP8", true);
    VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    rig.collection->engineMode = r.mode;
    TestPacket p(100, 1, 1);  // on the low stream
    ASSERT_EQ(engine.receiveNetPacket(7, p.info), 0);
    const size_t intra = rig.bc->IntraRequests().size();
    EXPECT_EQ(engine.setRemoteVideoStreamType(7, r.stream), r.result);
    int repeats = 0;
    EXPECT_EQ(rig.table.GetRequestedStreamType(7, &repeats), r.requested);
    EXPECT_EQ(rig.bc->IntraRequests().size(), intra + (r.intra ? 1 : 0));
    EXPECT_EQ(rig.listener.Calls("switchVideoStream").size(), r.switched ? 1u : 0u);
    EXPECT_EQ(engine.autoStreamAssignment(), !r.switched);
    if (r.mode == 1) {
      EXPECT_EQ(engine.setRemoteVideoStreamType(7, r.stream), 0);
      EXPECT_EQ(rig.bc->IntraRequests().size(), intra + 1) << "a repeated choice asks nothing";
    }
  }
  // Through the parameter, both members are needed.
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  rig.collection->engineMode = 0;
  EXPECT_EQ(rig.Set(R"({"che.video.setstream":{"uid":7}})"), 0);
  EXPECT_TRUE(rig.listener.Calls("switchVideoStream").empty());
  EXPECT_EQ(rig.Set(R"({"che.video.setstream":{"uid":7,"stream":1}})"), 0);
  const auto calls = rig.listener.Calls("switchVideoStream");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].uid, 7u);
  EXPECT_EQ(calls[0].a, 1);
}

// Builds the engine over a running camera (640x480 pictures) shown as
// 640x360 video in a view of the given size and render mode.
void StartCameraPreview(EngineRig& rig, int viewW, int viewH, int mode) {
  rig.cameras = {{"front", "cam-0"}, {"back", "cam-1"}};
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.attachCaptureSource(), 0);
  ASSERT_EQ(engine.startCapture(), 0);
  ASSERT_TRUE(WaitForTasks(engine));
  ASSERT_TRUE(engine.isCapturing());
  ASSERT_NE(rig.cameraModule, nullptr);
  ASSERT_EQ(rig.cameraModule->CaptureNext(0), 0);
  ASSERT_EQ(engine.cameraCapture().capturedWidth(), 640);
  rig.table.CreateParticipant(0);
  rig.table.SetViewSize(0, viewW, viewH);
  rig.table.SetRenderMode(0, mode);
  engine.OnLocalViewSizeChanged(640, 360);
}

// A preview touch on a running camera (640x480 pictures shown as 640x360
// video): the view point goes through the render mode into the middle of
// the capture image that the video shows; exposure points are mirrored
// while the local view is.
TEST(CameraPoint, TouchesMapIntoTheCaptureImage) {
  const struct {
    const char* what;
    int viewW, viewH, mode;
    int x, y;
    bool focus;
    int result;
    float nx, ny;
  } rows[] = {
      {"fill, the middle", 320, 180, 1, 160, 90, true, 0, 0.5f, 0.5f},
      {"fill, the top left", 320, 180, 1, 0, 0, true, 0, 0.0f, 0.125f},
      {"fill, a narrower view cuts the sides", 180, 180, 1, 0, 90, true, 0, 70.0f / 320, 0.5f},
      {"fit, inside the picture", 320, 320, 2, 80, 115, true, 0, 0.25f, 0.3125f},
      {"fit, on the band", 320, 320, 2, 160, 50, true, -1, -1, -1},
      {"an unsupported mode", 320, 180, 3, 160, 90, true, -1, -1, -1},
      {"exposure, mirrored", 320, 180, 1, 80, 90, false, 0, 0.75f, 0.5f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EngineRig rig;
    ASSERT_NO_FATAL_FAILURE(StartCameraPreview(rig, r.viewW, r.viewH, r.mode));
    VideoEngine& engine = *rig.engine;
    cJSON* request = cJSON_Parse(
        ("{\"x\":" + std::to_string(r.x) + ",\"y\":" + std::to_string(r.y) + ",\"preview\":true}")
            .c_str());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(r.focus ? engine.setCameraFocus(request) : engine.setCameraExposure(request), r.result);
    cJSON_Delete(request);
    const float gotX = r.focus ? rig.cameraModule->focus_x : rig.cameraModule->exposure_x;
    const float gotY = r.focus ? rig.cameraModule->focus_y : rig.cameraModule->exposure_y;
    EXPECT_NEAR(gotX, r.nx, 0.002f);
    EXPECT_NEAR(gotY, r.ny, 0.002f);
    engine.stopCapture();
  }
}

// The camera's focus and exposure areas come back into the view: out of the
// capture image's band that the video does not show, through the render
// mode; exposure areas mirrored while the local view is.
TEST(CameraPoint, AreasMapBackIntoTheView) {
  const struct {
    const char* what;
    int viewW, viewH, mode;
    float x, y, w, h;
    bool focus;
    bool reported;
    int area[4];
  } rows[] = {
      {"fill", 320, 180, 1, 0.25f, 0.5f, 0.5f, 0.25f, true, true, {80, 90, 160, 60}},
      {"fit, below the band", 320, 320, 2, 0.25f, 0.5f, 0.5f, 0.25f, true, true, {80, 160, 160, 60}},
      {"starting in the cut band", 320, 180, 1, 0.25f, 0.1f, 0.5f, 0.25f, true, false, {}},
      {"an unsupported mode", 320, 180, 3, 0.25f, 0.5f, 0.5f, 0.25f, true, false, {}},
      {"exposure, mirrored", 320, 180, 1, 0.25f, 0.5f, 0.25f, 0.25f, false, true, {160, 90, 80, 60}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EngineRig rig;
    ASSERT_NO_FATAL_FAILURE(StartCameraPreview(rig, r.viewW, r.viewH, r.mode));
    VideoEngine& engine = *rig.engine;
    const char* const call = r.focus ? "onCameraFocusAreaChanged" : "onCameraExposureAreaChanged";
    if (r.focus)
      engine.OnCameraFocusChanged(r.x, r.y, r.w, r.h);
    else
      engine.OnCameraExposureChanged(r.x, r.y, r.w, r.h);
    ASSERT_EQ(rig.listener.Calls(call).size(), r.reported ? 1u : 0u);
    if (r.reported) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.listener.lastArea[i], r.area[i]) << i;
    }
    engine.stopCapture();
  }
  // Without a local participant nothing is reported.
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ScopedTraceCapture capture;
  engine.OnCameraFocusChanged(0.5f, 0.5f, 0.1f, 0.1f);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("OnCameraFocusAreaChanged warning local participant is null").size(), 1u);
  EXPECT_TRUE(rig.listener.Calls("onCameraFocusAreaChanged").empty());
}

// A preview touch: malformed requests are refused, and a well-formed one
// ends at the capture size while no camera has delivered a picture.
TEST(CameraPoint, RequestsStopAtTheFirstFailedCheck) {
  const struct {
    const char* what;
    const char* json;
    bool local;
    int videoWidth;
    int result;
    const char* traced;
  } rows[] = {
      {"no y", R"({"x":10,"preview":true})", true, 640, -22, "failed x/y (10/0) inPreview true"},
      {"x not a number", R"({"x":"10","y":5,"preview":true})", true, 640, -22,
       "failed x/y (0/5) inPreview true"},
      {"no preview", R"({"x":10,"y":5})", true, 640, -22, "failed x/y (10/5) inPreview false"},
      {"no local participant", R"({"x":10,"y":5,"preview":1})", false, 640, -1,
       "warning local participant is null"},
      {"the video size unknown", R"({"x":10,"y":5,"preview":true})", true, 0, -1,
       "setFocus wrong size, view w = 320 h = 180, video w = 0 h = 360"},
      {"a full request", R"({"x":10,"y":5,"preview":true})", true, 640, -1,
       "setFocus capture not launched yet, capture w = -1 h = -1"},
  };
  for (const bool focus : {true, false}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(focus ? "focus: " : "exposure: ") + r.what);
      EngineRig rig;
      VideoEngine& engine = rig.Build();
      ASSERT_EQ(engine.Init(), 0);
      if (r.local) {
        rig.table.CreateParticipant(0);
        rig.table.SetViewSize(0, 320, 180);
        engine.OnLocalViewSizeChanged(r.videoWidth, 360);
      }
      cJSON* request = cJSON_Parse(r.json);
      ASSERT_NE(request, nullptr);
      ScopedTraceCapture capture;
      EXPECT_EQ(focus ? engine.setCameraFocus(request) : engine.setCameraExposure(request), r.result);
      cJSON_Delete(request);
      capture.Flush();
      EXPECT_EQ(capture.sink().Matching(r.traced).size(), 1u);
    }
  }
  // The parameter reaches the request.
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ScopedTraceCapture capture;
  rig.Set(R"({"che.video.camera.focus":{"x":1,"preview":true}})");
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching("setFocus failed x/y (1/0) inPreview true").size(), 1u);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
