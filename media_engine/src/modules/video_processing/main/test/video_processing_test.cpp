// The processing module's filters, statistics, colour table and helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "modules/video_processing/main/interface/video_processing.h"
#include "modules/video_processing/main/source/exp_filter.h"
#include "modules/video_processing/main/source/periodic_timer.h"
#include "media_engine/manual_media_clock.h"

namespace TavroRTC {
namespace {

using Stats = VideoProcessingModule::FrameStats;

void flat(I420VideoFrame& f, int w, int h, uint8_t luma) {
  f.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
  std::fill(f.buffer(kYPlane), f.buffer(kYPlane) + f.allocated_size(kYPlane), luma);
  std::fill(f.buffer(kUPlane), f.buffer(kUPlane) + f.allocated_size(kUPlane), 128);
  std::fill(f.buffer(kVPlane), f.buffer(kVPlane) + f.allocated_size(kVPlane), 128);
}

struct Module {
  std::unique_ptr<VideoProcessingModule, void (*)(VideoProcessingModule*)> m{VideoProcessingModule::Create(1),
                                                                               VideoProcessingModule::Destroy};
};

TEST(FrameStats, SubsamplingFollowsThePictureSize) {
  struct Row {
    int w, h;
    uint8_t sub;
    uint32_t pixels;
  } rows[] = {{640, 480, 3, 4800}, {176, 144, 1, 6336}, {100, 100, 0, 10000}};
  for (const Row& r : rows) {
    I420VideoFrame f;
    flat(f, r.w, r.h, 50);
    Stats s;
    ASSERT_EQ(VideoProcessingModule::GetFrameStats(&s, f), 0);
    EXPECT_EQ(s.subsample_width, r.sub) << r.w;
    EXPECT_EQ(s.num_pixels, r.pixels) << r.w;
    EXPECT_EQ(s.mean, 50u);
  }
  I420VideoFrame empty;
  Stats s;
  EXPECT_EQ(VideoProcessingModule::GetFrameStats(&s, empty), -3);
}

TEST(BrightnessDetection, WarnsFromTheThirdDarkOrBrightPicture) {
  Module vpm;
  I420VideoFrame dark;
  flat(dark, 176, 144, 50);
  Stats s;
  ASSERT_EQ(VideoProcessingModule::GetFrameStats(&s, dark), 0);
  EXPECT_EQ(vpm.m->BrightnessDetection(dark, s), 0);
  EXPECT_EQ(vpm.m->BrightnessDetection(dark, s), 0);
  EXPECT_EQ(vpm.m->BrightnessDetection(dark, s), 1);

  // 40 % of the sampled pixels at 230 or more, whatever the mean.
  I420VideoFrame bright;
  flat(bright, 100, 100, 100);
  for (int y = 0; y < 40; ++y)
    std::fill(bright.buffer(kYPlane) + y * bright.stride(kYPlane), bright.buffer(kYPlane) + y * bright.stride(kYPlane) + 100,
              240);
  ASSERT_EQ(VideoProcessingModule::GetFrameStats(&s, bright), 0);
  vpm.m->Reset();
  EXPECT_EQ(vpm.m->BrightnessDetection(bright, s), 0);
  EXPECT_EQ(vpm.m->BrightnessDetection(bright, s), 0);
  EXPECT_EQ(vpm.m->BrightnessDetection(bright, s), 2);

  Stats invalid;
  VideoProcessingModule::ClearFrameStats(&invalid);
  EXPECT_EQ(vpm.m->BrightnessDetection(bright, invalid), -3);
}

TEST(Denoising, ReplacesPixelsOnceTheRunningMeanSettles) {
  Module vpm;
  I420VideoFrame grey;
  flat(grey, 64, 48, 128);
  EXPECT_EQ(vpm.m->Denoising(&grey), 0) << "the running mean starts at zero";
  int replaced = 0;
  for (int i = 0; i < 40; ++i) replaced = vpm.m->Denoising(&grey);
  EXPECT_EQ(replaced, 64 * 48);
  EXPECT_NEAR(grey.buffer(kYPlane)[100], 128, 1) << "the Q8 mean settles just below the value";

  Module fresh;
  I420VideoFrame black;
  flat(black, 64, 48, 0);
  EXPECT_EQ(fresh.m->Denoising(&black), 64 * 48);
  I420VideoFrame empty;
  EXPECT_EQ(fresh.m->Denoising(&empty), -1);
}

TEST(Deflickering, MapsAFlickeringPictureAndLeavesASteadyOne) {
  for (bool flicker : {true, false}) {
    Module vpm;
    I420VideoFrame f;
    uint32_t ts = 3000;
    int changed = 0;
    for (int i = 0; i < 60; ++i) {
      // 30 fps pictures of a 100 Hz light: the mean swings with a 10 Hz alias.
      const double phase = 2 * M_PI * 100.0 * i / 30.0;
      const uint8_t luma = static_cast<uint8_t>(flicker ? 128 + 40 * std::sin(phase + 0.3) : 128);
      flat(f, 176, 144, luma);
      for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 176; ++x) f.buffer(kYPlane)[y * f.stride(kYPlane) + x] = static_cast<uint8_t>(luma + (x % 16));
      f.set_timestamp(ts);
      ts += 3000;
      Stats s;
      ASSERT_EQ(VideoProcessingModule::GetFrameStats(&s, f), 0);
      I420VideoFrame before;
      before.CopyFrame(f);
      ASSERT_EQ(vpm.m->Deflickering(&f, &s), 0);
      bool differs = false;
      for (int y = 0; y < 144; ++y)
        differs |= std::memcmp(before.buffer(kYPlane) + y * before.stride(kYPlane),
                               f.buffer(kYPlane) + y * f.stride(kYPlane), 176) != 0;
      changed += differs;
    }
    if (flicker)
      EXPECT_GT(changed, 0) << "the luma map is applied";
    else
      EXPECT_EQ(changed, 0) << "a steady picture is untouched";
  }
  Module vpm;
  I420VideoFrame one;
  flat(one, 176, 1, 10);
  Stats s;
  VideoProcessingModule::GetFrameStats(&s, one);
  EXPECT_EQ(vpm.m->Deflickering(&one, &s), -1);
}

TEST(Brighten, ClampsToTheLumaRange) {
  I420VideoFrame f;
  flat(f, 16, 16, 10);
  f.buffer(kYPlane)[1] = 255;
  f.buffer(kYPlane)[2] = 250;
  ASSERT_EQ(VideoProcessing::Brighten(&f, -20), 0);
  EXPECT_EQ(f.buffer(kYPlane)[0], 0);
  EXPECT_EQ(f.buffer(kYPlane)[1], 235);
  ASSERT_EQ(VideoProcessing::Brighten(&f, 40), 0);
  EXPECT_EQ(f.buffer(kYPlane)[2], 255);
  I420VideoFrame empty;
  EXPECT_EQ(VideoProcessing::Brighten(&empty, 1), -3);
}

TEST(ColorEnhancement, TheTableHasTheGivenPoints) {
  const uint8_t* T = VideoProcessing::ColorEnhancementTable();
  auto t = [T](int u, int v) { return T[u * 256 + v]; };
  EXPECT_EQ(t(64, 128), 62);
  EXPECT_EQ(t(144, 128), 149);
  EXPECT_EQ(t(100, 150), 94);
  EXPECT_EQ(t(150, 100), 155);
  EXPECT_EQ(t(128, 128), 127);
  int unchanged = 0;
  for (int u = 0; u < 256; ++u)
    for (int v = 0; v < 256; ++v) unchanged += t(u, v) == u;
  EXPECT_NEAR(unchanged / 65536.0, 0.8, 0.05);

  I420VideoFrame f;
  flat(f, 16, 16, 100);
  f.buffer(kUPlane)[0] = 100;
  f.buffer(kVPlane)[0] = 150;
  ASSERT_EQ(VideoProcessing::ColorEnhancement(&f), 0);
  EXPECT_EQ(f.buffer(kUPlane)[0], 94);
  EXPECT_EQ(f.buffer(kVPlane)[0], t(150, 100));
  EXPECT_EQ(f.buffer(kUPlane)[1], 127) << "the neutral point";
  I420VideoFrame empty;
  EXPECT_EQ(VideoProcessing::ColorEnhancement(&empty), -1);
}

TEST(SmallHelpers, ExpFilterAndPeriodicTimer) {
  ExpFilter filter(0.9f);
  EXPECT_FLOAT_EQ(filter.Apply(1, 10), 10);
  EXPECT_FLOAT_EQ(filter.Apply(1, 20), 11);
  ExpFilter capped(0.5f, 12);
  capped.Apply(1, 20);
  EXPECT_FLOAT_EQ(capped.filtered(), 12);
  capped.Reset(0.5f);
  EXPECT_FLOAT_EQ(capped.filtered(), -1);

  tavro::me_test::ManualMediaClock clock;
  PeriodicTimer timer(1000);
  timer.MarkProcessed();
  clock.AdvanceMs(1200);
  EXPECT_EQ(timer.TimeUntilDue(), 0u);
  timer.MarkProcessed();
  clock.AdvanceMs(300);
  EXPECT_EQ(timer.TimeUntilDue(), 700u);
}

TEST(VideoProcessingModule, ForwardsToThePreprocessor) {
  Module vpm;
  EXPECT_EQ(vpm.m->TimeUntilNextProcess(), -1);
  EXPECT_EQ(vpm.m->Process(), -1);
  EXPECT_EQ(vpm.m->SetTarget(320, 240, 15), 0);
  EXPECT_EQ(vpm.m->OutputWidth(), 320u);
  EXPECT_EQ(vpm.m->OutputHeight(), 240u);
  EXPECT_EQ(vpm.m->SetMaxRate(0), -3);
  EXPECT_EQ(vpm.m->SetWatermark("/nonexistent/file.png", 0, 0, 10, 10), 2);
  EXPECT_EQ(vpm.m->SetWatermark(nullptr, 0, 0, 0, 0), 0);
  vpm.m->Reset();
  EXPECT_EQ(vpm.m->OutputWidth(), 0u);
}

}  // namespace
}  // namespace TavroRTC
