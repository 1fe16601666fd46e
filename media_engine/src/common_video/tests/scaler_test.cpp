#include "common_video/libyuv/include/scaler.h"

#include <gtest/gtest.h>

#include <cstring>

namespace TavroRTC {
namespace {

void FlatFrame(I420VideoFrame* frame, int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  ASSERT_EQ(0, frame->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
  memset(frame->buffer(kYPlane), y, static_cast<size_t>(frame->allocated_size(kYPlane)));
  memset(frame->buffer(kUPlane), u, static_cast<size_t>(frame->allocated_size(kUPlane)));
  memset(frame->buffer(kVPlane), v, static_cast<size_t>(frame->allocated_size(kVPlane)));
}

TEST(ScalerTest, ConfigureRefusesBadSizesAndTypesAndLeavesItUnconfigured) {
  const struct { int sw, sh, dw, dh; VideoType st, dt; } bad[] = {
      {0, 10, 10, 10, kI420, kI420},   {10, 0, 10, 10, kI420, kI420},
      {10, 10, 0, 10, kI420, kI420},   {10, 10, 10, -1, kI420, kI420},
      {10, 10, 10, 10, kI420, kYV12},  {10, 10, 10, 10, kARGB, kARGB},
      {10, 10, 10, 10, kNV12, kNV12},
  };
  I420VideoFrame src, dst;
  FlatFrame(&src, 16, 16, 1, 2, 3);
  for (const auto& b : bad) {
    Scaler scaler;
    ASSERT_EQ(0, scaler.Configure(16, 16, 8, 8, kI420, kI420, 2));
    EXPECT_EQ(-1, scaler.Configure(b.sw, b.sh, b.dw, b.dh, b.st, b.dt, 2));
    EXPECT_EQ(-2, scaler.Scale(src, &dst));
  }
  for (VideoType t : {kI420, kIYUV, kYV12}) {
    Scaler scaler;
    EXPECT_EQ(0, scaler.Configure(16, 16, 8, 8, t, t, 2));
  }
}

TEST(ScalerTest, ScaleOfAnEmptySourceIsRefusedFirst) {
  Scaler scaler;
  I420VideoFrame empty, dst;
  EXPECT_EQ(-1, scaler.Scale(empty, &dst));
  EXPECT_EQ(-2, [&] { I420VideoFrame src; FlatFrame(&src, 8, 8, 0, 0, 0); return scaler.Scale(src, &dst); }());
}

TEST(ScalerTest, ScaleSizesTheDestinationAndScalesPixels) {
  const struct { int sw, sh, dw, dh, stride_y, stride_c; } cases[] = {
      {640, 360, 320, 180, 320, 160},
      {640, 360, 100, 50, 112, 56},  // Y stride rounded to 16, chroma half of it
      {160, 90, 641, 361, 656, 328},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dw);
    I420VideoFrame src, dst;
    FlatFrame(&src, c.sw, c.sh, 90, 60, 200);
    Scaler scaler;
    ASSERT_EQ(0, scaler.Configure(c.sw, c.sh, c.dw, c.dh, kI420, kI420, 2));
    ASSERT_EQ(0, scaler.Scale(src, &dst));
    EXPECT_EQ(c.dw, dst.width());
    EXPECT_EQ(c.dh, dst.height());
    EXPECT_EQ(c.stride_y, dst.stride(kYPlane));
    EXPECT_EQ(c.stride_c, dst.stride(kUPlane));
    EXPECT_EQ(90, dst.buffer(kYPlane)[(c.dh - 1) * dst.stride(kYPlane) + c.dw - 1]);
    EXPECT_EQ(60, dst.buffer(kUPlane)[0]);
    EXPECT_EQ(200, dst.buffer(kVPlane)[((c.dh + 1) / 2 - 1) * dst.stride(kVPlane)]);
  }
}

TEST(ScalerTest, SourceSmallerThanConfiguredIsRefused) {
  I420VideoFrame src, dst;
  FlatFrame(&src, 64, 32, 1, 2, 3);
  Scaler scaler;
  ASSERT_EQ(0, scaler.Configure(128, 64, 64, 32, kI420, kI420, 2));
  EXPECT_EQ(-1, scaler.Scale(src, &dst));
}

TEST(ScalerDeathTest, NullDestinationAsserts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  I420VideoFrame src;
  FlatFrame(&src, 8, 8, 0, 0, 0);
  Scaler scaler;
  EXPECT_DEATH(scaler.Scale(src, nullptr), "dst_frame");
}

}  // namespace
}  // namespace TavroRTC
