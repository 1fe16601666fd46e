// The send codec's configuration: the H.265 level table, the engine's
// parameter check with its traces and status reports, codec requests, the
// codec size list and the weak-network size.
#include <chrono>
#include <string>
#include <thread>

#include <cjson/cJSON.h>

#include "chat_engine/video_engine/h265_level_table.h"
#include "chat_engine/video_engine/tests/video_engine_rig.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/recording_trace_sink.h"

namespace tavro {
namespace me_test {
namespace {

using media::VideoEngine;

bool WaitForTasks(VideoEngine& engine) {
  for (int i = 0; i < 400 && engine.pendingTasks() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return engine.pendingTasks() == 0;
}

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

TEST(SendTarget, TheBackChannelsTargetAndTheKeyFrameRequest) {
  EngineRig rig;
  VideoEngine& engine = rig.Build();
  EXPECT_EQ(engine.getSendTargetBitRate(), 0) << "before Init";
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_NE(rig.bc, nullptr);
  EXPECT_EQ(engine.getSendTargetBitRate(), 200) << "no target yet";
  rig.bc->send_target = 650;
  EXPECT_EQ(engine.getSendTargetBitRate(), 650);
  EXPECT_EQ(engine.RequestEncodeKeyFrame(), 0);
  ASSERT_FALSE(rig.bc->key_frame_requests.empty());
  EXPECT_EQ(rig.bc->key_frame_requests.back(), 3);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
