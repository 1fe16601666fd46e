// The visual quality controller over the real engine parameter collection:
// its ladders, the configuration it fills, the frame-rate bounds and the
// resize steps it asks of a recorded encoder handle.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "modules/video_coding/codecs/h264/include/visual_quality_controller.h"
#include "modules/video_coding/main/source/tests/engine_parameters.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

struct ResizeRecorder : VqcEncoderHandle {
  int Resize(int width, int height, int index, float) override {
    calls.push_back({width, height, index});
    return 0;
  }
  struct Call {
    int width, height, index;
    bool operator==(const Call& o) const { return width == o.width && height == o.height && index == o.index; }
  };
  std::vector<Call> calls;
};

VideoCodec H264Codec(int w, int h, int fps) {
  VideoCodec codec{};
  codec.codecType = kVideoCodecH264;
  codec.width = static_cast<uint16_t>(w);
  codec.height = static_cast<uint16_t>(h);
  codec.maxFramerate = static_cast<uint8_t>(fps);
  codec.startBitrate = 500;
  codec.maxBitrate = 800;
  codec.vqcValue = -1;
  codec.codecSpecific.H264.keyFrameInterval = 0;
  return codec;
}

class VqcTest : public ::testing::Test {
 protected:
  // The classic ladder unless a test asks for the new one.
  VqcTest() : clock_(1000000000), vqc_(&clock_) {
    parameters_.Set(R"({"che.video.new_vqc": false, "che.video.enableAutoVideoResize": 0})");
    vqc_.SetEncoderHandle(&handle_);
  }
  void Init(const VideoCodec& codec, int stream = 0) {
    vqc_.CheckInitialize(0, codec.width, codec.height, &cfg_, &parameters_.config, &codec, stream, 0);
  }
  void Frames(int count, int qp, int w = 640, int h = 360) {
    for (int i = 0; i < count; ++i) {
      vqc_.stats.qp = qp;
      vqc_.stats.width = w;
      vqc_.stats.height = h;
      vqc_.UpdateQuality();
    }
  }
  EngineParameters parameters_;
  SimulatedClock clock_;
  VisualQualityController vqc_;
  ResizeRecorder handle_;
  VqcEncoderConfig cfg_;
};

TEST_F(VqcTest, ClassicLadderOfA640x360Picture) {
  Init(H264Codec(640, 360, 15));
  const std::pair<int, int> expected[] = {{640, 360}, {452, 254}, {320, 180}, {228, 128},
                                          {160, 90},  {116, 66},  {0, 0}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(expected[i].first, vqc_.LadderWidthAt(i)) << i;
    EXPECT_EQ(expected[i].second, vqc_.LadderHeightAt(i)) << i;
  }
  EXPECT_EQ(0, vqc_.LadderIndex());
  EXPECT_EQ(640, cfg_.width);
  EXPECT_EQ(0, cfg_.streamAndIndex);
  EXPECT_EQ(512, cfg_.scenario);
  EXPECT_EQ(1537, cfg_.complexity);
  EXPECT_EQ(257, cfg_.structure);
  EXPECT_EQ(2, cfg_.keyFrameInterval);  // below 1 in the codec record
  EXPECT_EQ(45, cfg_.maxQp);
  EXPECT_EQ(18, cfg_.minQp);
  EXPECT_EQ(0, cfg_.frameRateControl);
  EXPECT_EQ(15, vqc_.OutputFrameRate());
}

TEST_F(VqcTest, SecondStreamAndSmallPicturesTakeTheirOwnQpRange) {
  Init(H264Codec(640, 360, 15), 1);
  EXPECT_EQ(51, cfg_.maxQp);
  EXPECT_EQ(10, cfg_.minQp);
  EXPECT_EQ(1536, cfg_.complexity);
  EXPECT_EQ(16, cfg_.streamAndIndex);
  EXPECT_EQ(1, cfg_.keyFrameInterval);
  VisualQualityController small(&clock_);
  VqcEncoderConfig cfg;
  const VideoCodec codec = H264Codec(320, 180, 15);
  small.CheckInitialize(0, 320, 180, &cfg, &parameters_.config, &codec, 0, 0);
  EXPECT_EQ(38, cfg.maxQp);
  EXPECT_EQ(18, cfg.minQp);
  // Parameters narrower than 12 are moved apart.
  ASSERT_EQ(0, parameters_.Set(R"({"che.video.maxQP": 30, "che.video.minQP": 26})"));
  VisualQualityController narrow(&clock_);
  narrow.CheckInitialize(0, 320, 180, &cfg, &parameters_.config, &codec, 0, 0);
  EXPECT_EQ(34, cfg.maxQp);
  EXPECT_EQ(22, cfg.minQp);
}

TEST_F(VqcTest, BaseBitrateEstimates) {
  EXPECT_EQ(200, VisualQualityController::EstimateBaseBitrate(640, 360, 15, 1));
  EXPECT_EQ(0, VisualQualityController::EstimateBaseBitrate(640, 360, 15, 3));
  EXPECT_EQ(200, VisualQualityController::EstimateBaseBitrate(640, 360, 15, 2));
  EXPECT_EQ(303, VisualQualityController::EstimateBaseBitrate(640, 360, 30, 1));
}

TEST_F(VqcTest, SetFrameRateWithFrameRateControlKeepsTheFloor) {
  ASSERT_EQ(0, parameters_.Set(R"({"che.video.minFramerate": 9, "che.video.startFramerate": 12})"));
  vqc_.SetRateControlMode(2048);  // screen content: frame-rate control on
  Init(H264Codec(640, 360, 15));
  ASSERT_TRUE(vqc_.FrameRateControl());
  ASSERT_FLOAT_EQ(9, vqc_.FloorFrameRate());
  ASSERT_FLOAT_EQ(12, vqc_.CurrentFrameRate());
  EXPECT_EQ(-1, vqc_.SetFrameRate(0));
  EXPECT_FLOAT_EQ(12, vqc_.CurrentFrameRate());
  ASSERT_EQ(0, vqc_.SetFrameRate(7));
  EXPECT_FLOAT_EQ(7, vqc_.TargetFrameRate());
  EXPECT_FLOAT_EQ(7, vqc_.FloorFrameRate());
  EXPECT_FLOAT_EQ(7, vqc_.ReferenceFrameRate());
  EXPECT_FLOAT_EQ(7, vqc_.CurrentFrameRate());
  EXPECT_EQ(7, vqc_.OutputFrameRate());
  ASSERT_EQ(0, vqc_.SetFrameRate(20));
  EXPECT_FLOAT_EQ(20, vqc_.TargetFrameRate());
  EXPECT_FLOAT_EQ(7, vqc_.FloorFrameRate());
  EXPECT_FLOAT_EQ(7, vqc_.ReferenceFrameRate());
  EXPECT_FLOAT_EQ(7, vqc_.CurrentFrameRate());
  // Without frame-rate control all three follow.
  VisualQualityController plain(&clock_);
  const VideoCodec codec = H264Codec(640, 360, 15);
  plain.CheckInitialize(0, 640, 360, &cfg_, &parameters_.config, &codec, 0, 0);
  ASSERT_EQ(0, plain.SetFrameRate(10));
  EXPECT_FLOAT_EQ(10, plain.FloorFrameRate());
  EXPECT_FLOAT_EQ(10, plain.CurrentFrameRate());
}

TEST_F(VqcTest, QpOutsideOneToFiftyOneChangesNothing) {
  Init(H264Codec(640, 360, 15));
  Frames(3, 30);
  const float smoothed = vqc_.SmoothedQp();
  const int frames = vqc_.FrameCount();
  Frames(1, 0);
  Frames(1, 52);
  EXPECT_EQ(frames, vqc_.FrameCount());
  EXPECT_FLOAT_EQ(smoothed, vqc_.SmoothedQp());
  EXPECT_FLOAT_EQ(30, smoothed);
}

TEST_F(VqcTest, HighQpStepsDownTheLadderThroughTheEncoderHandle) {
  ASSERT_EQ(0, parameters_.Set(R"({"che.video.enableAutoVideoResize": 1})"));
  Init(H264Codec(640, 360, 15));
  EXPECT_EQ(1, cfg_.autoResizeLevel);
  Frames(150, 50);  // not yet more than 10 x 15 frames
  EXPECT_EQ(0, vqc_.ResizeDecision());
  EXPECT_EQ(0, vqc_.NotifyResize());
  Frames(1, 50);
  EXPECT_EQ(1, vqc_.ResizeDecision());
  EXPECT_EQ(0, vqc_.NotifyResize());
  ASSERT_EQ(1u, handle_.calls.size());
  EXPECT_TRUE((ResizeRecorder::Call{452, 254, 1} == handle_.calls[0]));
  EXPECT_EQ(0, vqc_.FrameCount());  // counting starts again
  // Low QP for long enough steps back up.
  Frames(151, 20, 452, 254);
  EXPECT_EQ(2, vqc_.ResizeDecision());
  EXPECT_EQ(0, vqc_.NotifyResize());
  ASSERT_EQ(2u, handle_.calls.size());
  EXPECT_TRUE((ResizeRecorder::Call{640, 360, 0} == handle_.calls[1]));
  // Resizing is refused while the parameter is off.
  ASSERT_EQ(0, parameters_.Set(R"({"che.video.enableAutoVideoResize": 0})"));
  EXPECT_EQ(-1, vqc_.NotifyResize());
}

TEST_F(VqcTest, NewLadderUsesTheListOfLongSides) {
  ASSERT_EQ(0, parameters_.Set(R"({"che.video.new_vqc": true})"));
  Init(H264Codec(1280, 720, 15));
  const std::pair<int, int> expected[] = {{1280, 720}, {960, 540}, {640, 360}, {480, 272}, {0, 0}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(expected[i].first, vqc_.LadderWidthAt(i)) << i;
    EXPECT_EQ(expected[i].second, vqc_.LadderHeightAt(i)) << i;
  }
}

// The new ladder in live broadcasting steps on the bitrate alone. At 15 fps
// twice the base estimate is 1112 kbit/s for 1280x720, 726 for 960x540 and
// 400 for 640x360; the decimal coefficients scale the current entry's.
class NewLadderBitrateTest : public VqcTest {
 protected:
  NewLadderBitrateTest() {
    parameters_.Set(R"({"che.engine_mode": {"mode": 1}})");
    parameters_.Set(R"({"che.video.new_vqc": true, "che.video.enableAutoVideoResize": 1})");
  }
  // One frame at `kbps`, `afterMs` after the previous one.
  void Frame(int kbps, int64_t afterMs) {
    clock_.AdvanceMs(afterMs);
    vqc_.stats.bitrateKbps = kbps;
    Frames(1, 30, vqc_.LadderWidth(), vqc_.LadderHeight());
  }
  // Frames at `kbps` over `ms` (one a second), then whether a step was asked.
  int Hold(int kbps, int64_t ms) {
    Frame(kbps, 0);
    for (int64_t t = 0; t < ms; t += 1000) Frame(kbps, 1000);
    return vqc_.ResizeDecision();
  }
};

TEST_F(NewLadderBitrateTest, DefaultCoefficientsStepDownAfterTheHoldAndBackUp) {
  Init(H264Codec(1280, 720, 15));
  ASSERT_EQ(1280, vqc_.LadderWidth());
  // 500 < 0.5 x 1112: down once the 10 s hold has passed, to the first
  // entry that fits (640x360), one entry per resize.
  EXPECT_EQ(0, Hold(500, 9000));
  Frame(500, 1001);
  EXPECT_EQ(1, vqc_.ResizeDecision());
  EXPECT_EQ(0, vqc_.NotifyResize());
  ASSERT_EQ(1u, handle_.calls.size());
  EXPECT_TRUE((ResizeRecorder::Call{960, 540, 1} == handle_.calls[0]));
  EXPECT_EQ(0, vqc_.NotifyResize());  // taken once
  EXPECT_EQ(1u, handle_.calls.size());
  // Between 0.5 x 726 and 1.5 x 726 the size stays, however long.
  EXPECT_EQ(0, Hold(800, 30000));
  // 1200 > 1.5 x 726: up after the 5 s hold, 1280x720 fitting 1200.
  EXPECT_EQ(0, Hold(1200, 5000));
  Frame(1200, 1001);
  EXPECT_EQ(2, vqc_.ResizeDecision());
  EXPECT_EQ(0, vqc_.NotifyResize());
  ASSERT_EQ(2u, handle_.calls.size());
  EXPECT_TRUE((ResizeRecorder::Call{1280, 720, 0} == handle_.calls[1]));
}

TEST_F(NewLadderBitrateTest, CoefficientsSetByTheApplicationMoveTheBounds) {
  struct Case {
    const char* coefficients;
    int kbps;
    int decision;
  } const cases[] = {
      {"", 1000, 0},                                                       // 556 .. 1668
      {R"({"che.video.low_br_coeff_for_auto_resize": 0.95})", 1000, 1},    // below 1056
      {R"({"che.video.low_br_coeff_for_auto_resize": 0.25})", 500, 0},     // above 278
      {R"({"che.video.high_br_coeff_for_auto_resize": 0.75})", 1000, 0},   // no entry above 0
      {R"({"che.video.low_br_coeff_for_auto_resize": 1})", 1000, 1},       // a whole number
  };
  for (const Case& c : cases) {
    EngineParameters parameters;
    parameters.Set(R"({"che.engine_mode": {"mode": 1}})");
    parameters.Set(R"({"che.video.new_vqc": true, "che.video.enableAutoVideoResize": 1})");
    if (*c.coefficients) {
      ASSERT_EQ(0, parameters.Set(c.coefficients)) << c.coefficients;
    }
    VisualQualityController vqc(&clock_);
    vqc.SetEncoderHandle(&handle_);
    const VideoCodec codec = H264Codec(1280, 720, 15);
    vqc.CheckInitialize(0, 1280, 720, &cfg_, &parameters.config, &codec, 0, 0);
    vqc.stats = {1280, 720, c.kbps, 30, 0, 0};
    vqc.UpdateQuality();
    clock_.AdvanceMs(10001);
    vqc.UpdateQuality();
    EXPECT_EQ(c.decision, vqc.ResizeDecision()) << c.coefficients;
  }
}

}  // namespace
}  // namespace TavroRTC
