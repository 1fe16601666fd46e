// The high/low-stream encoder wrapper: low-stream sizes and rates, real
// frames through both x264 streams decoded back with libavcodec, input-rate
// adjustment and the live low-stream bitrate on the manual clock.
#include "modules/video_coding/codecs/h264/include/encoder_wrapper.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "media_engine/fake_video_coding.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/video_coding/codecs/h264/tests/avc_encoder_test_util.h"
#include "modules/video_coding/codecs/h264/tests/encoder_settings.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/tests/engine_parameters.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavroRTC {
namespace {

using avc_enc_test::Yuv;
using tavro::me_test::ManualMediaClock;
using tavro::me_test::RecordingEncodedImageCallback;

using avc_enc_test::Settings;

using avc_enc_test::Fill;

// Sets the process-wide application mode copy for a test and restores it.
struct ScopedApplicationMode {
  explicit ScopedApplicationMode(int mode) : saved(ProcessApplicationMode()) {
    SetProcessApplicationMode(mode);
  }
  ~ScopedApplicationMode() { SetProcessApplicationMode(saved); }
  int saved;
};

class EncoderWrapperTest : public ::testing::Test {
 protected:
  std::unique_ptr<EncoderWrapper> Make(const VideoCodec& s, bool codecModeFlag = false) {
    std::unique_ptr<EncoderWrapper> w(EncoderWrapper::Create(&params.config, codecModeFlag, s));
    EXPECT_TRUE(w);
    if (!w) return w;
    EXPECT_EQ(0, w->InitEncode(&s, 1, 1200));
    EXPECT_EQ(0, w->RegisterEncodeCompleteCallback(&callback));
    return w;
  }
  int32_t Offer(EncoderWrapper* w, const Yuv& picture, int index, int64_t render_ms) {
    I420VideoFrame frame;
    Fill(picture, &frame);
    frame.set_timestamp(static_cast<uint32_t>(index) * 6000u);
    frame.set_render_time_ms(render_ms);
    return w->Encode(frame, nullptr, nullptr);
  }

  EngineParameters params;
  RecordingEncodedImageCallback callback;
};

TEST_F(EncoderWrapperTest, LowStreamOutsideLiveModeFollowsTheLargerSide) {
  ScopedApplicationMode mode(0);
  struct Case {
    int w, h, kbps;
    int lw, lh;
    uint32_t low_kbps;
  } cases[] = {{1280, 720, 1000, 288, 162, 100},
               {480, 640, 800, 216, 288, 105},
               {320, 240, 500, 144, 108, 66},
               {100, 100, 500, 64, 64, 112}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto w = Make(Settings(c.w, c.h, 15, c.kbps));
    const VideoCodec& low = w->low_settings();
    EXPECT_EQ(c.lw, low.width);
    EXPECT_EQ(c.lh, low.height);
    EXPECT_EQ(c.low_kbps, low.maxBitrate);
    EXPECT_EQ(c.low_kbps, low.startBitrate);
    EXPECT_EQ(5, low.maxFramerate);
    EXPECT_EQ(kVideoCodecH264, low.codecType);
    EXPECT_EQ(1, low.plTypeFlag);
    EXPECT_EQ(1, low.lowStreamFlag);
    EXPECT_EQ(c.lw, w->low_frame().width());
    EXPECT_EQ(c.lh, w->low_frame().height());
  }
}

TEST_F(EncoderWrapperTest, LowStreamInLiveModeComesFromTheAspectTable) {
  struct Case {
    const char* name;
    int mode;
    bool flag;
    int w, h;
    uint16_t lowWidth, lowHeight, lowFps;
    uint32_t lowKbps;
    int lw, lh;
    uint32_t low_kbps;
    int low_fps;
  } cases[] = {
      {"16:9", 1, false, 1280, 720, 0, 0, 0, 0, 192, 108, 50, 5},
      {"4:3", 1, false, 640, 480, 0, 0, 0, 0, 160, 120, 45, 5},
      {"square", 1, false, 480, 480, 0, 0, 0, 0, 160, 160, 68, 5},
      {"portrait 9:16", 1, false, 720, 1280, 0, 0, 0, 0, 108, 192, 50, 5},
      {"wide 2.4:1, no row", 1, false, 1200, 500, 0, 0, 0, 0, 160, 66, 68, 5},
      {"codec-mode flag: non-live rule", 1, true, 1280, 720, 0, 0, 0, 0, 288, 162, 100, 5},
      {"overrides win", 1, false, 1280, 720, 320, 180, 7, 90, 320, 180, 90, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedApplicationMode mode(c.mode);
    VideoCodec s = Settings(c.w, c.h, 15, 1000);
    s.lowWidth = c.lowWidth;
    s.lowHeight = c.lowHeight;
    s.lowFramerate = c.lowFps;
    s.lowBitrate = c.lowKbps;
    auto w = Make(s, c.flag);
    EXPECT_EQ(c.lw, w->low_settings().width);
    EXPECT_EQ(c.lh, w->low_settings().height);
    EXPECT_EQ(c.low_kbps, w->low_settings().maxBitrate);
    EXPECT_EQ(c.low_fps, w->low_settings().maxFramerate);
  }
}

TEST_F(EncoderWrapperTest, CreateRefusesH265AndHasNoHardwareEncoders) {
  VideoCodec hevc = Settings(640, 360, 15, 500);
  hevc.codecType = kVideoCodecH265;
  EXPECT_EQ(nullptr, EncoderWrapper::Create(&params.config, false, hevc));
  auto w = Make(Settings(640, 360, 15, 500));
  EXPECT_EQ(-1, w->SwitchEncoder(true, 0));
  EXPECT_EQ(-1, w->SwitchEncoder(true, 1));
  EXPECT_EQ(-1, w->SwitchEncoder(false, 2));
  EXPECT_EQ(0, w->SwitchEncoder(false, 0));
  EXPECT_EQ(0, w->SwitchEncoder(false, 1));
}

double PlanePsnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += (a[i] - b[i]) * (a[i] - b[i]);
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sse);
}

TEST_F(EncoderWrapperTest, BothStreamsDecodeCloseToTheirInputAndTheHighStreamKeepsItsRate) {
  ScopedApplicationMode mode(0);
  params.Set(R"({"che.video.setting_fr_auto_adjust":false})");
  ManualMediaClock clock;
  const int kW = 1280, kH = 720, kFps = 15, kKbps = 1500, kFrames = 5 * kFps;
  auto w = Make(Settings(kW, kH, kFps, kKbps));
  ASSERT_EQ(288, w->low_settings().width);
  std::vector<Yuv> inputs;
  for (int i = 0; i < kFrames; ++i) {
    if (i == kFps) {
      EncoderRateParameters p;
      p.kind = 1;
      p.targetBitrateKbps = kKbps;
      p.streamCount = 2;
      w->SetRateParameters(&p);
    }
    inputs.push_back(avc_enc_test::MovingPattern(kW, kH, i));
    ASSERT_EQ(0, Offer(w.get(), inputs.back(), i, clock.NowMs()));
    clock.AdvanceMs(i % 3 == 2 ? 66 : 67);
  }
  std::vector<std::vector<uint8_t>> high, low;
  std::vector<int> high_index, low_index;
  size_t high_bytes = 0;
  for (const auto& f : callback.frames) {
    const int index = static_cast<int>(f.timestamp / 6000);
    if (f.stream == 0) {
      high.push_back(f.data);
      high_index.push_back(index);
      high_bytes += f.data.size();
    } else {
      EXPECT_GE(index, kFps) << "low stream before it was switched on";
      low.push_back(f.data);
      low_index.push_back(index);
    }
  }
  EXPECT_EQ(static_cast<size_t>(kFrames), high.size());
  // 5 fps of the 4 s with the low stream on.
  EXPECT_GE(low.size(), 18u);
  EXPECT_LE(low.size(), 22u);
  const double kbps = high_bytes * 8.0 / 5.0 / 1000.0;
  RecordProperty("high_kbps", std::to_string(kbps));
  EXPECT_NEAR(kKbps, kbps, kKbps * 0.15);

  const avc_enc_test::Decoded hd = avc_enc_test::DecodeAll(high);
  ASSERT_TRUE(hd.ok);
  ASSERT_EQ(high.size(), hd.pictures.size());
  double worst_high = 99;
  for (size_t i = 0; i < hd.pictures.size(); ++i) {
    ASSERT_EQ(kW, hd.pictures[i].width);
    worst_high = std::min(worst_high, avc_enc_test::LumaPsnr(hd.pictures[i], inputs[high_index[i]]));
  }
  RecordProperty("worst_high_psnr", std::to_string(worst_high));
  EXPECT_GE(worst_high, 30.0);

  const avc_enc_test::Decoded ld = avc_enc_test::DecodeAll(low);
  ASSERT_TRUE(ld.ok);
  ASSERT_EQ(low.size(), ld.pictures.size());
  double worst_low = 99;
  const int lw = 288, lh = 162;
  std::vector<uint8_t> ry(lw * lh), ru(lw / 2 * lh / 2), rv(lw / 2 * lh / 2);
  for (size_t i = 0; i < ld.pictures.size(); ++i) {
    ASSERT_EQ(lw, ld.pictures[i].width);
    ASSERT_EQ(lh, ld.pictures[i].height);
    // 16:9 into 16:9: the whole picture, box-scaled.
    const Yuv& in = inputs[low_index[i]];
    libyuv::I420Scale(in.y.data(), kW, in.u.data(), kW / 2, in.v.data(), kW / 2, kW, kH,
                      ry.data(), lw, ru.data(), lw / 2, rv.data(), lw / 2, lw, lh,
                      libyuv::kFilterBox);
    worst_low = std::min(worst_low, PlanePsnr(ld.pictures[i].y.data(), ry.data(), ry.size()));
  }
  RecordProperty("worst_low_psnr", std::to_string(worst_low));
  EXPECT_GE(worst_low, 30.0);
}

TEST_F(EncoderWrapperTest, LowFrameIsCroppedToItsAspectBeforeScaling) {
  ScopedApplicationMode mode(1);
  ManualMediaClock clock;
  // 4:3 input into the 16:9 low stream set by override: rows are cropped.
  VideoCodec s = Settings(320, 240, 15, 400);
  s.lowWidth = 160;
  s.lowHeight = 90;
  s.lowFramerate = 15;
  auto w = Make(s);
  EncoderRateParameters p;
  p.targetBitrateKbps = 400;
  p.streamCount = 2;
  w->SetRateParameters(&p);
  Yuv in = avc_enc_test::Flat(320, 240, 0);
  // Rows 30..209 are the kept band (c = (240 - 180) / 2 = 30).
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) in.y[y * 320 + x] = (y < 30 || y >= 210) ? 250 : 40;
  }
  ASSERT_EQ(0, Offer(w.get(), in, 0, clock.NowMs()));
  const I420VideoFrame& low = w->low_frame();
  ASSERT_EQ(160, low.width());
  for (int y = 0; y < 90; ++y) EXPECT_EQ(40, low.buffer(kYPlane)[y * low.stride(kYPlane) + 80]) << y;
}

TEST_F(EncoderWrapperTest, RepeatedRenderTimeEncodesNothing) {
  ManualMediaClock clock;
  auto w = Make(Settings(320, 240, 15, 400));
  tavro::me_test::ScopedTraceCapture trace;
  const Yuv picture = avc_enc_test::MovingPattern(320, 240, 0);
  ASSERT_EQ(0, Offer(w.get(), picture, 0, 5000));
  ASSERT_EQ(0, Offer(w.get(), picture, 1, 5000));
  EXPECT_EQ(1u, callback.frames.size());
  trace.Flush();
  EXPECT_FALSE(trace.sink().Matching("current frame with same render ms(timestamp) as prev frame!!")
                   .empty());
}

TEST_F(EncoderWrapperTest, InputRateAdjustsTheHighControllerAndRecovers) {
  params.Set(R"({"che.video.setting_fr_auto_adjust":true})");
  ManualMediaClock clock;
  auto w = Make(Settings(160, 120, 15, 200));
  w->SetFrameRate(15);
  ASSERT_EQ(15, w->current_frame_rate());
  int index = 0;
  auto run = [&](int interval_ms, int frames) {
    for (int i = 0; i < frames; ++i, ++index) {
      ASSERT_EQ(0, Offer(w.get(), avc_enc_test::Flat(160, 120, static_cast<uint8_t>(index)), index,
                         clock.NowMs()));
      clock.AdvanceMs(interval_ms);
    }
  };
  run(100, 35);  // 10 fps for 3.5 s
  EXPECT_EQ(10, w->current_frame_rate());
  EXPECT_EQ(10, w->high_controller().LastFrameRateSet());
  run(71, 50);  // about 14 fps for 3.5 s
  EXPECT_EQ(15, w->current_frame_rate());
  EXPECT_EQ(15, w->high_controller().LastFrameRateSet());
}

TEST_F(EncoderWrapperTest, LiveLowBitrateFollowsTheTargetWithinItsBounds) {
  ScopedApplicationMode mode(1);
  params.Set(R"({"che.video.rcMethod":1})");
  auto w = Make(Settings(1280, 720, 15, 1000));
  ASSERT_EQ(50u, w->low_settings().maxBitrate);
  SoftwareAvcEncoder* low = w->low_encoder();
  EncoderRateParameters p;
  p.targetBitrateKbps = 100;
  p.referenceBitrateKbps = 200;  // scale 50 / 200
  p.streamCount = 2;
  w->SetRateParameters(&p);
  EXPECT_FLOAT_EQ(0.25f, w->low_bitrate_scale());
  EXPECT_EQ(25, low->target_bitrate_kbps());
  // The same value is not handed again.
  low->SetTargetBitrate(99);
  w->SetRateParameters(&p);
  EXPECT_EQ(99, low->target_bitrate_kbps());
  struct Case {
    int32_t target, low;
  } cases[] = {{40, 20}, {1000, 50}, {160, 40}};
  for (const Case& c : cases) {
    p.targetBitrateKbps = c.target;
    w->SetRateParameters(&p);
    EXPECT_EQ(c.low, low->target_bitrate_kbps()) << c.target;
  }
  // A single stream leaves the low encoder alone.
  low->SetTargetBitrate(99);
  p.streamCount = 1;
  p.targetBitrateKbps = 120;
  w->SetRateParameters(&p);
  EXPECT_EQ(99, low->target_bitrate_kbps());
  EXPECT_EQ(120, w->high_encoder()->target_bitrate_kbps());
}

// Each stream's quality controller fills that encoder's record: the main
// stream by the parameters' rules (camera QP range, denoiser on), the low
// stream by its codec record (QP 10..51, one-second key frames).
TEST_F(EncoderWrapperTest, EachControllerFillsItsEncodersRecord) {
  ScopedApplicationMode mode(0);
  ASSERT_EQ(0, params.Set(R"({"che.video.new_vqc": false})"));
  auto w = Make(Settings(640, 360, 15, 500));
  EncoderRateParameters p;
  p.targetBitrateKbps = 500;
  p.streamCount = 2;
  ASSERT_EQ(0, w->SetRateParameters(&p));
  ManualMediaClock clock;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0, Offer(w.get(), avc_enc_test::Flat(640, 360, static_cast<uint8_t>(i)), i, clock.NowMs()));
    clock.AdvanceMs(67);
  }
  struct Case {
    const char* stream;
    const AvcEncoderConfig* config;
    int width, height, qpMin, qpMax, denoise, keyInterval;
    float frameRate;
  } cases[] = {{"high", w->high_encoder()->GetConfig(), 640, 360, 18, 45, kAvcDenoiseOn, 2, 15},
               {"low", w->low_encoder()->GetConfig(), 288, 162, 10, 51, kAvcDenoiseOff, 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    EXPECT_EQ(c.width, c.config->width);
    EXPECT_EQ(c.height, c.config->height);
    EXPECT_EQ(c.qpMin, c.config->qpMin);
    EXPECT_EQ(c.qpMax, c.config->qpMax);
    EXPECT_EQ(c.denoise, c.config->denoiseSetting);
    EXPECT_EQ(c.keyInterval, c.config->keyFrameInterval);
    EXPECT_FLOAT_EQ(c.frameRate, c.config->frameRate);
    EXPECT_EQ(kAvcStructureIpppi, c.config->structure);
    EXPECT_EQ(kAvcContentCamera, c.config->contentType);
  }
  EXPECT_EQ(45, w->high_controller().info().qpMax);
  EXPECT_EQ(15, w->high_controller().info().frameRate);
  EXPECT_FALSE(callback.frames.empty());
}

// Screen content puts the high stream's frame rate under its controller.
TEST_F(EncoderWrapperTest, TheControllerSteersTheFrameRateOfScreenContent) {
  const struct {
    const char* what;
    int contentMode;  // 0: none set
    bool steered;
  } rows[] = {{"camera", 0, false}, {"screen", 2048, true}, {"window", 2049, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto w = Make(Settings(640, 360, 15, 500));
    if (r.contentMode) {
      ASSERT_EQ(0, w->SetContentMode(r.contentMode));
    }
    EXPECT_FALSE(w->QualityControlsFrameRate()) << "no picture yet";
    ManualMediaClock clock;
    ASSERT_EQ(0, Offer(w.get(), avc_enc_test::MovingPattern(640, 360, 0), 0, clock.NowMs()));
    EXPECT_EQ(r.steered, w->QualityControlsFrameRate());
  }
}

TEST_F(EncoderWrapperTest, StreamQualityInfoAndForwardedIndices) {
  auto w = Make(Settings(640, 360, 15, 500));
  ManualMediaClock clock;
  ASSERT_EQ(0, Offer(w.get(), avc_enc_test::MovingPattern(640, 360, 0), 0, clock.NowMs()));
  int32_t info[5] = {};
  ASSERT_EQ(0, w->GetStreamQualityInfo(info, 0));
  EXPECT_EQ(640, info[0]);
  EXPECT_EQ(360, info[1]);
  EXPECT_EQ(15, info[3]);
  EXPECT_EQ(kVideoCodecH264, info[4]);
  EXPECT_EQ(-1, w->GetStreamQualityInfo(info, 2));
  EXPECT_EQ(callback.frames.back().info.uniqueFrameIndex, w->BigStreamUniqueFrameIndex());
  w->SetSmallStreamUniqueFrameIndex(41);
  EXPECT_EQ(41, w->SmallStreamUniqueFrameIndex());
}

// Keeps every frame the coding module sends.
struct CollectingTransport : VCMPacketizationCallback {
  int32_t SendData(int frameType, uint32_t, int64_t, const uint8_t* data, uint32_t length, int width,
                   int height, int, uint32_t, int, int streamIndex) override {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back({frameType, width, height, streamIndex,
                      std::vector<uint8_t>(data, data + length)});
    cv.notify_all();
    return 0;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() >= count; });
  }
  struct Frame {
    int type, width, height, stream;
    std::vector<uint8_t> data;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Frame> frames;
};

TEST_F(EncoderWrapperTest, CodingModuleMakesTheWrapperForH264AndSendsDecodableFrames) {
  VideoCodec vp8 = Settings(64, 64, 15, 100);
  vp8.codecType = kVideoCodecVP8;
  std::unique_ptr<VideoEncoder> none(EncoderWrapper::CreateEncoder(&params.config, vp8));
  EXPECT_EQ(nullptr, none);

  VCMCodecDataBase::SetEncoderCreator(&EncoderWrapper::CreateEncoder);
  VideoCodingModule* module = VideoCodingModule::Create(&params.config, 0);
  VideoCodec codec{};
  ASSERT_EQ(0, VideoCodingModule::Codec(&params.config, kVideoCodecH264, &codec));
  codec.width = 320;
  codec.height = 180;
  codec.startBitrate = codec.maxBitrate = 400;
  codec.maxFramerate = 15;
  CollectingTransport transport;
  module->RegisterTransportCallback(&transport);
  ASSERT_EQ(0, module->RegisterSendCodec(&codec, 1, 1200));
  const int kFrames = 6;
  for (int i = 0; i < kFrames; ++i) {
    I420VideoFrame frame;
    Fill(avc_enc_test::MovingPattern(320, 180, i), &frame);
    frame.set_timestamp(static_cast<uint32_t>(i) * 6000u);
    frame.set_render_time_ms(10000 + i * 67);
    ASSERT_EQ(0, module->AddVideoFrame(frame, nullptr, nullptr));
    SleepMs(67);
  }
  ASSERT_TRUE(transport.WaitFor(kFrames));
  VideoCodingModule::Destroy(module);
  VCMCodecDataBase::SetEncoderCreator(nullptr);
  std::vector<std::vector<uint8_t>> units;
  for (const auto& f : transport.frames) {
    EXPECT_EQ(0, f.stream);
    EXPECT_EQ(320, f.width);
    units.push_back(f.data);
  }
  EXPECT_EQ(3, transport.frames[0].type) << "the first frame is a key frame";
  const avc_enc_test::Decoded decoded = avc_enc_test::DecodeAll(units);
  EXPECT_TRUE(decoded.ok);
  ASSERT_EQ(units.size(), decoded.pictures.size());
  EXPECT_EQ(180, decoded.pictures[0].height);
}

}  // namespace
}  // namespace TavroRTC
