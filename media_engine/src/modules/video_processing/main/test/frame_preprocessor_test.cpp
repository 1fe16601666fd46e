// The decimator on the kit's manual clock and the preprocessor's geometry on
// coordinate-coded pictures: every output pixel is traced to its source.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "modules/video_processing/main/source/frame_decimator.h"
#include "modules/video_processing/main/source/frame_preprocessor.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/test_png.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ManualMediaClock;

// Keeps (1) or drops (0) each of `count` pictures arriving every `period` ms.
std::vector<int> pattern(FrameDecimator& d, ManualMediaClock& clock, double periodMs, int count) {
  std::vector<int> kept;
  double t = 0;
  for (int i = 0; i < count; ++i) {
    d.RecordArrival();
    kept.push_back(d.ShouldDrop() ? 0 : 1);
    const double next = t + periodMs;
    clock.AdvanceMs(static_cast<int64_t>(next) - static_cast<int64_t>(t));
    t = next;
  }
  return kept;
}

TEST(FrameDecimator, DropsToTheTargetRate) {
  ManualMediaClock clock;
  FrameDecimator at60;
  std::vector<int> kept = pattern(at60, clock, 1000.0 / 60, 240);
  // Settled: every second picture goes.
  for (int i = 200; i < 240; i += 2) EXPECT_NE(kept[i], kept[i + 1]) << i;

  FrameDecimator at45;
  kept = pattern(at45, clock, 1000.0 / 45, 240);
  int drops = 0;
  for (int i = 150; i < 240; ++i) drops += kept[i] == 0;
  EXPECT_NEAR(drops, 30, 1) << "one of every three";
  for (int i = 150; i < 237; ++i)
    if (kept[i] == 0) {
      EXPECT_EQ(kept[i + 1] + kept[i + 2], 2) << i;
    }
}

TEST(FrameDecimator, RatesAndTheirLimits) {
  FrameDecimator d;
  EXPECT_EQ(d.SetTargetRate(100), 0);
  EXPECT_EQ(d.TargetRate(), 60u);
  EXPECT_EQ(d.SetMaxRate(20), 0);
  EXPECT_EQ(d.TargetRate(), 20u);
  EXPECT_EQ(d.SetTargetRate(0), -3);
  EXPECT_EQ(d.SetMaxRate(0), -3);
}

// Luma = (x + 3 * y) mod 251 of the source pixel, so a value names its origin.
void codedPicture(I420VideoFrame& f, int w, int h) {
  f.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.buffer(kYPlane)[y * f.stride(kYPlane) + x] = static_cast<uint8_t>((x + 3 * y) % 251);
  std::fill(f.buffer(kUPlane), f.buffer(kUPlane) + f.allocated_size(kUPlane), 128);
  std::fill(f.buffer(kVPlane), f.buffer(kVPlane) + f.allocated_size(kVPlane), 128);
  f.set_timestamp(9000);
  f.set_render_time_ms(1234);
}

uint8_t at(const I420VideoFrame& f, int x, int y) { return f.buffer(kYPlane)[y * f.stride(kYPlane) + x]; }
uint8_t coded(int x, int y) { return static_cast<uint8_t>((x + 3 * y) % 251); }

class Preprocessor : public ::testing::Test {
 protected:
  Preprocessor() {
    pre_.EnableFrameDecimation(false);
    pre_.SetResampleMode(0);  // geometry alone
  }
  ManualMediaClock clock_;
  FramePreprocessor pre_;
  I420VideoFrame in_;
  I420VideoFrame* out_ = nullptr;
};

TEST_F(Preprocessor, TurnsAndCropsToTheTargetOrientation) {
  struct Row {
    const char* what;
    int w, h, rotation, tw, th;
    int outW, outH;
    // Source coordinates of output pixel (x, y).
    std::function<std::pair<int, int>(int, int)> source;
  } rows[] = {
      // libyuv's 90: output (x, y) from source (y', H' - 1 - x) of the crop.
      {"landscape, 90, landscape target", 640, 480, 90, 640, 360, 480, 360,
       [](int x, int y) { return std::make_pair(140 + y, 479 - x); }},
      {"landscape, 0, portrait target", 640, 480, 0, 360, 640, 272, 480,
       [](int x, int y) { return std::make_pair(184 + x, y); }},
      {"portrait, 270, landscape target", 480, 640, 270, 640, 360, 640, 480,
       [](int x, int y) { return std::make_pair(479 - y, x); }},
      {"portrait, 270, portrait target", 480, 640, 270, 360, 640, 360, 480,
       [](int x, int y) { return std::make_pair(479 - y, 140 + x); }},
  };
  for (const Row& r : rows) {
    codedPicture(in_, r.w, r.h);
    ASSERT_EQ(pre_.Preprocess(in_, &out_, r.rotation, r.tw, r.th, false), 0) << r.what;
    ASSERT_NE(out_, nullptr) << r.what;
    ASSERT_EQ(out_->width(), r.outW) << r.what;
    ASSERT_EQ(out_->height(), r.outH) << r.what;
    EXPECT_EQ(out_->timestamp(), 9000u);
    EXPECT_EQ(out_->render_time_ms(), 1234);
    int wrong = 0;
    for (int y = 0; y < r.outH; y += 7)
      for (int x = 0; x < r.outW; x += 5) {
        const auto s = r.source(x, y);
        wrong += at(*out_, x, y) != coded(s.first, s.second);
      }
    EXPECT_EQ(wrong, 0) << r.what;
  }
}

// Kept geometry without a watermark goes on as the input itself; with one,
// the mark goes on a picture of the preprocessor's and never on the caller's.
TEST_F(Preprocessor, KeptGeometryGoesOnAsItIsAndAWatermarkMarksACopy) {
  codedPicture(in_, 64, 48);
  ASSERT_EQ(pre_.Preprocess(in_, &out_, 90, 640, 360, true), 0);
  EXPECT_EQ(out_, nullptr) << "nothing to change: the input goes on";

  char tmpl[] = "/tmp/preprocessor_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string red = tavro::me_test::WritePng(tmpl, "red.png", 8, 8, [](int, int) {
    return std::vector<int>{255, 0, 0, 255};
  });
  ASSERT_EQ(pre_.SetWatermark(red.c_str(), 0, 0, 8, 8), 0);
  ASSERT_EQ(pre_.Preprocess(in_, &out_, 90, 640, 360, true), 0);
  ASSERT_NE(out_, nullptr);
  ASSERT_NE(out_, &in_);
  EXPECT_EQ(out_->width(), 64);
  EXPECT_EQ(out_->render_time_ms(), 1234);
  EXPECT_NE(at(*out_, 2, 2), coded(2, 2)) << "marked";
  EXPECT_EQ(at(*out_, 10, 20), coded(10, 20)) << "outside the mark";
  EXPECT_EQ(at(in_, 2, 2), coded(2, 2)) << "the caller's picture is not marked";
  EXPECT_EQ(std::system(("rm -rf '" + std::string(tmpl) + "'").c_str()), 0);
}

TEST_F(Preprocessor, BadInputIsRefused) {
  codedPicture(in_, 64, 48);
  I420VideoFrame narrow;
  codedPicture(narrow, 15, 48);
  EXPECT_EQ(pre_.Preprocess(narrow, &out_, 0, 640, 360, false), -3);
  EXPECT_EQ(pre_.Preprocess(in_, &out_, 45, 640, 360, false), -3) << "only quarter turns";
  I420VideoFrame empty;
  EXPECT_EQ(pre_.Preprocess(empty, &out_, 0, 640, 360, false), -3);
}

TEST_F(Preprocessor, ScalesToTheTargetAndMeasuresEverySecondPicture) {
  FramePreprocessor scaling;
  scaling.EnableFrameDecimation(false);
  ASSERT_EQ(scaling.SetTarget(320, 240, 30), 0);
  EXPECT_EQ(scaling.SetTarget(0, 240, 30), -3);
  codedPicture(in_, 640, 480);
  ASSERT_EQ(scaling.Preprocess(in_, &out_, 0, 320, 240, false), 0);
  ASSERT_NE(out_, nullptr);
  EXPECT_EQ(out_->width(), 320);
  EXPECT_EQ(out_->height(), 240);
  EXPECT_EQ(out_->timestamp(), 9000u);

  pre_.EnableMetrics(true);
  ASSERT_EQ(pre_.SetTarget(128, 96, 30), 0);
  std::vector<float> motion;
  for (int i = 0; i < 5; ++i) {
    codedPicture(in_, 128, 96);
    for (int k = 0; k <= i; ++k) in_.buffer(kYPlane)[50 * in_.stride(kYPlane) + 20 + 8 * k] = 255;  // more motion each time
    ASSERT_EQ(pre_.Preprocess(in_, &out_, 0, 128, 96, false), 0);
    ASSERT_NE(pre_.LastMetrics(), nullptr);
    EXPECT_GT(pre_.LastMetrics()->spatial_pred_err, 0.0f);
    motion.push_back(pre_.LastMetrics()->motion_magnitude);
  }
  // Pictures 1, 3 and 5 are measured; 2 and 4 leave the last metrics as they were.
  EXPECT_EQ(motion[0], 0.0f) << "no previous picture";
  EXPECT_EQ(motion[1], motion[0]);
  EXPECT_GT(motion[2], 0.0f);
  EXPECT_EQ(motion[3], motion[2]);
  EXPECT_NE(motion[4], motion[2]);
  codedPicture(in_, 32, 32);
  FramePreprocessor tiny;
  tiny.EnableFrameDecimation(false);
  tiny.EnableMetrics(true);
  ASSERT_EQ(tiny.SetTarget(32, 32, 30), 0);
  ASSERT_EQ(tiny.Preprocess(in_, &out_, 0, 32, 32, false), 0);
  EXPECT_EQ(tiny.LastMetrics(), nullptr) << "32 x 32 is too small to measure";
}

TEST_F(Preprocessor, DecimatedPicturesAreDroppedBeforeAnyWork) {
  FramePreprocessor decimating;
  ASSERT_EQ(decimating.SetTarget(64, 48, 10), 0);
  codedPicture(in_, 64, 48);
  int dropped = 0;
  for (int i = 0; i < 90; ++i) {
    dropped += decimating.Preprocess(in_, &out_, 0, 64, 48, false) == 1;
    clock_.AdvanceMs(33);
  }
  EXPECT_GT(dropped, 45) << "30 fps thinned to 10";
}

}  // namespace
}  // namespace TavroRTC
