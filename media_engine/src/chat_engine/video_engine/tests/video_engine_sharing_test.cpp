// Screen and window sharing over the engine's desktop source: the requests'
// JSON, the start at the normalised size, the end of a share, and pictures
// of the kit's desktop capturer reaching the kit's encoder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "media_engine/desktop_fakes.h"
#include "media_engine/recording_trace_sink.h"
#include "video_engine_rig.h"

namespace tavro {
namespace me_test {
namespace {


bool NoTaskPending(media::VideoEngine& e) { return e.pendingTasks() == 0; }

TEST(VideoEngineSharing, RequestsReadTheirMembersWithDefaults) {
  struct Case {
    const char* what;
    bool window;
    const char* json;
    int result;
    int device;
    int width, height, frameRate, bitrate;
    bool cursor;
    int64_t windowId;
  } cases[] = {
      {"screen, no members", false, "{}", 0, 2048, 1920, 1080, 5, 0, false, 0},
      {"screen, full", false,
       R"({"dimensionWidth":1280,"dimensionHeight":720,"frameRate":15,"bitRate":800,"captureMouseCursor":true})",
       0, 2048, 1280, 720, 15, 800000, true, 0},
      {"screen, one side only", false, R"({"dimensionWidth":1280,"frameRate":10})", 0, 2048, 1920,
       1080, 10, 0, false, 0},
      {"window without its id", true, R"({"dimensionWidth":1280,"dimensionHeight":720})", -22, 1,
       0, 0, 0, 0, false, 0},
      {"window with a numeric id", true, R"({"windowId":42})", -22, 1, 0, 0, 0, 0, false, 0},
      {"window", true, R"({"windowId":"12345678901","bitRate":500,"regionWidth":30})", 0, 2049,
       1920, 1080, 5, 500000, false, 12345678901LL},
      {"no JSON", false, "dimensionWidth", -22, 1, 0, 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig;
    media::VideoEngine& engine = rig.Build();
    ASSERT_EQ(engine.Init(), 0);
    const int result = c.window ? engine.startScreenCaptureWindow(c.json)
                                : engine.startScreenCaptureScreen(c.json);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(engine.captureDeviceIndex(), c.device);
    const media::VideoEngine::ScreenSettings s = engine.screenSettings();
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.frameRate, c.frameRate);
    EXPECT_EQ(s.bitrate, c.bitrate);
    EXPECT_EQ(s.captureMouseCursor, c.cursor);
    EXPECT_EQ(s.windowId, c.windowId);
    if (c.result == 0) {
      EXPECT_EQ(engine.desktopCapture().windowMode(), false) << "decided by the next start";
      if (c.window) {
        EXPECT_EQ(engine.desktopCapture().windowId(), c.windowId);
      }
    }
  }
}

TEST(VideoEngineSharing, RequestsThroughTheirParameters) {
  EngineRig rig;
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  rig.Set(R"({"che.video.start_screen_capture_window":{"windowId":"7","dimensionWidth":640,"dimensionHeight":480}})");
  EXPECT_EQ(engine.captureDeviceIndex(), 2049);
  EXPECT_EQ(engine.screenSettings().windowId, 7);
  EXPECT_EQ(engine.screenSettings().width, 640);
  rig.Set(R"({"che.video.stop_screen_capture":true})");
  EXPECT_EQ(engine.captureDeviceIndex(), 1) << "not started: the device before the share";
}

// This platform's window capturer has no pictures, but the start runs: the
// 4K dimension is halved, the share is kind 2, the profile goes out.
TEST(VideoEngineSharing, WindowShareStartsAtTheNormalisedSizeAsKindTwo) {
  EngineRig rig;
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.startScreenCaptureWindow(
                R"({"windowId":"99","dimensionWidth":3840,"dimensionHeight":2160,"frameRate":15})"),
            0);
  EXPECT_EQ(engine.changeScreenCaptureParameters(R"({"frameRate":10})"), -1)
      << "not sharing yet: nothing to update";
  // As the chat engine starts local video: the source of the kind, then the start.
  ASSERT_EQ(engine.attachCaptureSource(), 0);
  engine.startCapture();
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine) && engine.isCapturingNoWait(); }, 2000));
  EXPECT_EQ(engine.captureSourceKind(), 2);
  ASSERT_FALSE(rig.ModulesOf(0)[0]->content_modes.empty());
  EXPECT_EQ(rig.ModulesOf(0)[0]->content_modes.back(), 2049) << "the encoder codes a window";
  EXPECT_TRUE(engine.desktopCapture().windowMode());
  EXPECT_EQ(engine.desktopCapture().captureSourceKind(), 2);
  const auto profiles = rig.listener.Calls("onVideoProfile");
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].uid, 1920u);
  EXPECT_EQ(profiles[0].a, 1080);
  EXPECT_EQ(profiles[0].b, 15);
  EXPECT_EQ(engine.startScreenCaptureScreen("{}"), -1) << "stop sharing first";
  EXPECT_EQ(engine.startScreenCaptureWindow(R"({"windowId":"1"})"), -1);

  // The end of the share: kind 3 and an empty profile; the stop goes back
  // to the device in use before it.
  EXPECT_EQ(engine.stopScreenCapture(), 0);
  EXPECT_EQ(engine.captureSourceKind(), 3);
  ASSERT_EQ(rig.listener.Calls("onVideoProfile").size(), 2u);
  EXPECT_EQ(rig.listener.Calls("onVideoProfile")[1].uid, 0u);
  EXPECT_EQ(engine.changeScreenCaptureRegion(R"({"regionWidth":10,"regionHeight":10})"), -1);
  EXPECT_EQ(engine.stopCapture(), 0);
  EXPECT_EQ(engine.captureSourceKind(), 0);
  EXPECT_EQ(engine.captureDeviceIndex(), 1);
  EXPECT_EQ(engine.screenSettings().windowId, 0);
  std::string id;
  EXPECT_TRUE(rig.collection->readString("che.video.local.camera_id", &id));
  EXPECT_EQ(id, "TavroCapInvalid") << "camera 1 does not exist here";
}

TEST(VideoEngineSharing, CaptureSizeNormalisation) {
  struct Case {
    int w, h, outW, outH;
  } cases[] = {{3840, 2160, 1920, 1080}, {3001, 1000, 1500, 500}, {3000, 2000, 3000, 2000},
               {1366, 767, 1364, 764},   {6000, 3002, 3000, 1500}, {2, 3, 0, 0}};
  for (const Case& c : cases) {
    int w = c.w, h = c.h;
    media::VideoEngine::normaliseCaptureSize(&w, &h);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
  }
}

// The kit's desktop capturer behind the engine: a red screen reaches the
// encoder as red I420; a region change restarts the running share.
TEST(VideoEngineSharing, ScreenPicturesReachTheEncoderAndARegionChangeRestarts) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ArgbDesktopCapturer* capturer = nullptr;
  int made = 0;
  TavroDesktopCapture::Platform platform;
  platform.capturer = [&](bool window) -> TavroRTC::DesktopCapturer* {
    EXPECT_FALSE(window);
    ++made;
    capturer = new ArgbDesktopCapturer(640, 360);
    capturer->flat = true;
    const uint8_t red[4] = {0, 0, 255, 255};
    std::memcpy(capturer->flat_pixel, red, 4);
    return capturer;
  };
  engine.desktopCapture().setPlatform(platform);
  ASSERT_EQ(engine.startScreenCaptureScreen(
                R"({"dimensionWidth":640,"dimensionHeight":360,"frameRate":15})"),
            0);
  ASSERT_EQ(engine.attachCaptureSource(), 0);
  engine.startCapture();
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine) && engine.isCapturingNoWait(); }, 2000));
  EXPECT_EQ(engine.captureSourceKind(), 1);
  auto modules = rig.ModulesOf(0);
  ASSERT_FALSE(modules.empty());
  FakeVideoCodingModule* encoder = modules.front();
  int w = 0, h = 0;
  std::vector<uint8_t> luma;
  ASSERT_TRUE(WaitUntil([&] {
    encoder->LastInput(&w, &h, &luma);
    return w > 0;
  }, 3000));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  EXPECT_NEAR(luma[static_cast<size_t>(h / 2) * w + w / 2], 82, 2) << "red, not blue";

  EXPECT_EQ(engine.changeScreenCaptureRegion(R"({"regionX":0,"regionWidth":0,"regionHeight":9})"), 0)
      << "no width: nothing changes";
  EXPECT_EQ(made, 1);
  EXPECT_EQ(engine.changeScreenCaptureRegion(
                R"({"regionX":8,"regionY":4,"regionWidth":320,"regionHeight":180})"),
            0);
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine) && engine.isCapturingNoWait(); }, 2000));
  EXPECT_EQ(made, 2) << "stopped and started again";
  const media::VideoEngine::ScreenSettings s = engine.screenSettings();
  EXPECT_EQ(s.regionX, 8);
  EXPECT_EQ(s.regionWidth, 320);
  EXPECT_EQ(engine.changeScreenCaptureParameters(R"({"dimensionWidth":320,"dimensionHeight":180})"), 0);
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine) && engine.isCapturingNoWait(); }, 2000));
  EXPECT_EQ(made, 3);
  EXPECT_EQ(engine.screenSettings().width, 320);
  engine.stopCapture();
}

// A share is coded at its own size and bitrate: its pictures keep their
// captured size (screen flag), the periodic key frames that replace intra
// requests and a codec form switch take the share's size and bitrate, and
// the low stream's parameter waits for the share to end.
TEST(VideoEngineSharing, AShareKeepsItsSizeAndBitrate) {
  EngineRig rig;
  rig.withScaler = true;
  rig.collection->writeBool("che.video.standardVP8", true);
  rig.collection->writeBool("che.video.has_intra_request", true);
  rig.collection->writeBool("che.video.cap_intra_request_neg", true);
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  TavroDesktopCapture::Platform platform;
  platform.capturer = [](bool) -> TavroRTC::DesktopCapturer* {
    auto* c = new ArgbDesktopCapturer(1280, 720);
    c->flat = true;
    return c;
  };
  engine.desktopCapture().setPlatform(platform);
  ASSERT_EQ(engine.startScreenCaptureScreen(
                R"({"dimensionWidth":1280,"dimensionHeight":720,"frameRate":15,"bitRate":300})"),
            0);
  ASSERT_EQ(engine.attachCaptureSource(), 0);
  engine.startCapture();
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine) && engine.isCapturingNoWait(); }, 2000));
  ASSERT_EQ(engine.captureSourceKind(), 1);
  ASSERT_TRUE(engine.intraRequestMode());
  ASSERT_EQ(engine.setCodecResolution(640, 360), 0);
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine); }, 2000));
  const size_t seen = rig.scaler->Preprocessed().size();
  ASSERT_TRUE(WaitUntil([&] { return rig.scaler->Preprocessed().size() > seen; }, 3000));
  const auto last = rig.scaler->Preprocessed().back();
  EXPECT_EQ(last.width, 1280) << "the captured size, not the codec's 640 x 360";
  EXPECT_EQ(last.height, 720);
  EXPECT_TRUE(last.screen);

  ScopedTraceCapture capture;
  EXPECT_EQ(engine.receiveVideoFeedbackPacket(2, 7, nullptr, 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine); }, 2000));
  EXPECT_FALSE(engine.intraRequestMode());
  EXPECT_TRUE(capture.sink().WaitFor("width=1280 height=720", 2000));

  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  ASSERT_EQ(engine.setMaxVideoBitrate(800000), 0);
  ASSERT_EQ(engine.setCodec(7), 0);
  ASSERT_FALSE(send->max_bitrates.empty());
  EXPECT_EQ(send->max_bitrates.back(), 300000u);

  EXPECT_EQ(rig.Set(R"({"che.video.lowBitRateStreamParameter":{"width":160,"height":90,"frameRate":7,"bitRate":65}})"),
            0);
  EXPECT_EQ(engine.lowStreamLimits().width, 0);
  engine.stopCapture();
}

// While a window is shared its dimension sizes the encoder, not the engine's
// codec size: sizes stay as asked, the rate, bitrate and resize ratio are
// the share's, and only H.264 takes a new size.
TEST(VideoEngineSharing, TheSharedDimensionSizesTheEncoder) {
  EngineRig rig;
  rig.withScaler = true;
  rig.collection->writeBool("che.video.standardVP8", true);
  rig.collection->writeInt("che.video.videoCodecIndex", 1);
  ASSERT_EQ(rig.Set(R"({"che.video.maxBitRateSupported":1000000})"), 0);
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  FakeVideoCodingModule* send = rig.ModulesOf(0)[0];
  ASSERT_EQ(engine.startScreenCaptureWindow(
                R"({"windowId":"5","dimensionWidth":1280,"dimensionHeight":960,"frameRate":10})"),
            0);
  ASSERT_EQ(engine.attachCaptureSource(), 0);
  engine.startCapture();
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine) && engine.isCapturingNoWait(); }, 2000));
  ASSERT_EQ(engine.captureSourceKind(), 2);
  ASSERT_FALSE(send->registered.empty());
  EXPECT_EQ(send->registered.back().width, 1280);
  EXPECT_EQ(engine.codecSize(), std::make_pair(640, 360));

  EXPECT_EQ(engine.setCodecResolution(1282, 962), 0);
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine); }, 2000));
  EXPECT_EQ(send->registered.back().width, 1282) << "not raised to a multiple of 4";
  EXPECT_EQ(send->registered.back().height, 962);
  EXPECT_EQ(engine.screenSettings().width, 1282);
  EXPECT_EQ(engine.codecSize(), std::make_pair(640, 360));
  const size_t registered = send->registered.size();
  EXPECT_EQ(engine.setCodecResolution(1282, 962), 0);
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine); }, 2000));
  EXPECT_EQ(send->registered.size(), registered) << "the same dimension";

  rig.scaler->targets.clear();
  send->encoder_frame_rates.clear();
  EXPECT_EQ(engine.setCodecRates(0, 30), 0);
  ASSERT_EQ(rig.scaler->targets.size(), 1u);
  EXPECT_EQ(rig.scaler->targets[0].width, 1282u);
  EXPECT_EQ(rig.scaler->targets[0].height, 962u);
  EXPECT_EQ(rig.scaler->targets[0].frameRate, 10u);
  ASSERT_EQ(send->encoder_frame_rates.size(), 1u);
  EXPECT_EQ(send->encoder_frame_rates[0], 10u);
  EXPECT_EQ(engine.adjustCodecFrameRates(5), -1);
  EXPECT_TRUE(send->encoder_frame_rates.size() == 1u) << "the share keeps its rate";
  EXPECT_EQ(engine.setMaxVideoBitrate(3000000), 0);
  EXPECT_EQ(send->max_bitrates.back(), 3000000u) << "not capped by the supported maximum";

  send->send_codec.width = 1282;
  send->send_codec.height = 962;
  EXPECT_EQ(engine.onRequestVideoFrameResize(640, 480), 0) << "the share's 4:3";
  EXPECT_EQ(engine.onRequestVideoFrameResize(640, 360), -1) << "the codec size's 16:9";

  engine.updateCodec(0, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine); }, 2000));
  EXPECT_EQ(engine.setCodecResolution(1280, 720), -1) << "VP8 takes no new screen size";
  EXPECT_EQ(engine.screenSettings().width, 1282);
  engine.stopCapture();
}

// Senders start video before they register their own video source; on a
// host without cameras that start fails, yet the source's pictures are
// encoded while capture stays asked for, and not after a stop.
TEST(VideoEngineSharing, AnApplicationSourceFeedsTheEncoderAfterAStartWithoutCamera) {
  EngineRig rig;
  rig.collection->writeBool("che.video.standardVP8", true);
  media::VideoEngine& engine = rig.Build();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.attachCaptureSource(), 0);
  engine.startCapture();
  ASSERT_TRUE(WaitUntil([&] { return NoTaskPending(engine); }, 2000));
  EXPECT_FALSE(engine.isCapturing());
  EXPECT_TRUE(engine.noCamera());
  std::vector<uint8_t> picture(64 * 36 * 3 / 2, 128);
  auto deliver = [&] {
    return media::PipelineManager::Deliver(&media::PipelineManager::Instance(), picture.data(), 64,
                                           36, 0, 0, 0, 0, 0, 1000, 1);
  };
  deliver();
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), 0) << "no source registered";
  VideoSource source;
  media::PipelineManager::Instance().attachSource(&source, false);
  deliver();
  const int encoded = rig.log.Count("packer:DeliverEncodedFrame");
  EXPECT_GT(encoded, 0);
  engine.stopCapture();
  deliver();
  EXPECT_EQ(rig.log.Count("packer:DeliverEncodedFrame"), encoded) << "stopped: not encoded";
  media::PipelineManager::Instance().attachSource(nullptr, false);
}

}  // namespace
}  // namespace me_test
}  // namespace tavro
