#include "common_video/interface/i420_video_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common_video/interface/plane.h"
#include "common_video/interface/texture_video_frame.h"

namespace TavroRTC {
namespace {

struct StrideCase {
  int width, height, stride_y, stride_u, stride_v;
  int want_y, want_u, want_v;
  int want_size_y, want_size_u;
};

TEST(I420VideoFrameTest, CreateEmptyFrameRoundsYStrideAndSizesPlanes) {
  const StrideCase cases[] = {
      // 8 is not a multiple of 16: 16/8/8, planes 128 and 32.
      {8, 8, 8, 4, 4, 16, 8, 8, 128, 32},
      // 20 becomes 32; the given chroma strides are ignored.
      {16, 4, 20, 10, 10, 32, 16, 16, 128, 32},
      {16, 4, 20, 40, 3, 32, 16, 16, 128, 32},
      // A multiple of 16 keeps all three as given.
      {16, 4, 32, 20, 20, 32, 20, 20, 128, 40},
      // Odd height: three chroma rows.
      {16, 5, 16, 8, 8, 16, 8, 8, 80, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride_y);
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(c.width, c.height, c.stride_y, c.stride_u, c.stride_v));
    EXPECT_EQ(c.want_y, frame.stride(kYPlane));
    EXPECT_EQ(c.want_u, frame.stride(kUPlane));
    EXPECT_EQ(c.want_v, frame.stride(kVPlane));
    EXPECT_EQ(c.want_size_y, frame.allocated_size(kYPlane));
    EXPECT_EQ(c.want_size_u, frame.allocated_size(kUPlane));
    EXPECT_EQ(c.want_v * ((c.height + 1) / 2), frame.allocated_size(kVPlane));
    EXPECT_FALSE(frame.IsZeroSize());
    EXPECT_EQ(c.width, frame.width());
    EXPECT_EQ(c.height, frame.height());
  }
}

TEST(I420VideoFrameTest, CreateEmptyFrameRefusesBadDimensionsAndKeepsFrame) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(16, 16, 16, 8, 8));
  frame.set_timestamp(77);
  const int bad[][5] = {{0, 16, 16, 8, 8}, {16, 0, 16, 8, 8}, {48, 16, 32, 16, 16},
                        {32, 16, 32, 15, 16}, {32, 16, 32, 16, 15}, {-4, 16, 16, 8, 8}};
  for (const auto& b : bad) {
    EXPECT_EQ(-1, frame.CreateEmptyFrame(b[0], b[1], b[2], b[3], b[4]));
  }
  EXPECT_EQ(16, frame.width());
  EXPECT_EQ(77u, frame.timestamp());
}

TEST(I420VideoFrameTest, NewFrameHasItsInitialValues) {
  I420VideoFrame frame;
  EXPECT_TRUE(frame.IsZeroSize());
  EXPECT_EQ(11, frame.aux_kind());
  EXPECT_EQ(-1, frame.stream_index());
  EXPECT_EQ(nullptr, frame.aux_handle());
  EXPECT_FALSE(frame.held_back());
  EXPECT_EQ(nullptr, frame.texture_handle());
  EXPECT_EQ(nullptr, frame.buffer(kYPlane));
  EXPECT_EQ(0, frame.width());
  EXPECT_EQ(0u, frame.timestamp());
  EXPECT_EQ(0, frame.render_time_ms());
  EXPECT_EQ(0, frame.origin_time_ms());
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ((i % 5 == 0) ? 1.0f : 0.0f, frame.transform_matrix()[i]) << i;
  }
}

TEST(I420VideoFrameTest, SetWidthAndHeightAreVerifiedAgainstStrides) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(16, 8, 16, 8, 8));
  EXPECT_EQ(-1, frame.set_width(17));
  EXPECT_EQ(16, frame.width());
  EXPECT_EQ(0, frame.set_width(15));
  EXPECT_EQ(15, frame.width());
  EXPECT_EQ(-1, frame.set_height(0));
  EXPECT_EQ(8, frame.height());
  EXPECT_EQ(0, frame.set_height(6));
  EXPECT_EQ(6, frame.height());
}

TEST(I420VideoFrameTest, ResetSizeKeepsBuffersForASameSizeFrame) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(32, 16, 32, 16, 16));
  const uint8_t* y = frame.buffer(kYPlane);
  const uint8_t* u = frame.buffer(kUPlane);
  frame.ResetSize();
  EXPECT_TRUE(frame.IsZeroSize());
  EXPECT_EQ(512, frame.allocated_size(kYPlane));
  ASSERT_EQ(0, frame.CreateEmptyFrame(32, 16, 32, 16, 16));
  EXPECT_EQ(y, frame.buffer(kYPlane));
  EXPECT_EQ(u, frame.buffer(kUPlane));
  // A smaller frame never shrinks the allocation either.
  ASSERT_EQ(0, frame.CreateEmptyFrame(16, 8, 16, 8, 8));
  EXPECT_EQ(y, frame.buffer(kYPlane));
  EXPECT_EQ(512, frame.allocated_size(kYPlane));
}

TEST(I420VideoFrameTest, PlaneMemoryIs64ByteAligned) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(33, 17, 48, 24, 24));
  for (PlaneType p : {kYPlane, kUPlane, kVPlane}) {
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(frame.buffer(p)) % 64);
  }
}

void FillFrameFields(I420VideoFrame* f, int seed) {
  f->set_timestamp(1000 + seed);
  f->set_render_time_ms(2000 + seed);
  f->set_origin_time_ms(3000 + seed);
  f->set_frame_type(6);
  f->set_rotation(90);
  f->set_stream_index(seed);
  f->set_texture_id(40 + seed);
  f->set_aux_kind(5);
  f->set_aux_handle(reinterpret_cast<void*>(0x1234));
  f->set_held_back(seed % 2 == 1);
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + seed);
  f->set_transform_matrix(m);
}

TEST(I420VideoFrameTest, CopyFrameCopiesPixelsAndFieldsButKeepsStreamIndex) {
  I420VideoFrame src;
  ASSERT_EQ(0, src.CreateEmptyFrame(16, 4, 16, 8, 8));
  for (PlaneType p : {kYPlane, kUPlane, kVPlane})
    memset(src.buffer(p), 10 + p, static_cast<size_t>(src.allocated_size(p)));
  FillFrameFields(&src, 3);
  I420VideoFrame dst;
  dst.set_stream_index(9);
  ASSERT_EQ(0, dst.CopyFrame(src));
  EXPECT_EQ(9, dst.stream_index());
  EXPECT_NE(src.buffer(kYPlane), dst.buffer(kYPlane));
  for (PlaneType p : {kYPlane, kUPlane, kVPlane}) {
    EXPECT_EQ(0, memcmp(src.buffer(p), dst.buffer(p), static_cast<size_t>(src.allocated_size(p))));
    EXPECT_EQ(src.stride(p), dst.stride(p));
  }
  EXPECT_EQ(1003u, dst.timestamp());
  EXPECT_EQ(2003, dst.render_time_ms());
  EXPECT_EQ(3003, dst.origin_time_ms());
  EXPECT_EQ(6, dst.frame_type());
  EXPECT_EQ(90, dst.rotation());
  EXPECT_EQ(43, dst.texture_id());
  EXPECT_EQ(5, dst.aux_kind());
  EXPECT_EQ(reinterpret_cast<void*>(0x1234), dst.aux_handle());
  EXPECT_TRUE(dst.held_back());
  EXPECT_EQ(0, memcmp(src.transform_matrix(), dst.transform_matrix(), 16 * sizeof(float)));

  I420VideoFrame empty;
  EXPECT_EQ(-1, dst.CopyFrame(empty));
}

TEST(I420VideoFrameTest, SwapFrameExchangesEverythingIncludingStreamIndex) {
  I420VideoFrame a, b;
  ASSERT_EQ(0, a.CreateEmptyFrame(16, 4, 16, 8, 8));
  ASSERT_EQ(0, b.CreateEmptyFrame(32, 8, 32, 16, 16));
  FillFrameFields(&a, 1);
  FillFrameFields(&b, 2);
  const uint8_t* a_y = a.buffer(kYPlane);
  const uint8_t* b_y = b.buffer(kYPlane);
  a.SwapFrame(&b);
  EXPECT_EQ(b_y, a.buffer(kYPlane));
  EXPECT_EQ(a_y, b.buffer(kYPlane));
  EXPECT_EQ(32, a.width());
  EXPECT_EQ(16, b.width());
  EXPECT_EQ(2, a.stream_index());
  EXPECT_EQ(1, b.stream_index());
  EXPECT_EQ(1002u, a.timestamp());
  EXPECT_FALSE(a.held_back());
  EXPECT_TRUE(b.held_back());
  EXPECT_EQ(2.0f, a.transform_matrix()[0]);
}

TEST(I420VideoFrameTest, CreateFrameWithUnroundedStrideReadsBackCallerPixels) {
  // 18x5 picture, caller rows 20 (Y) and 10 (chroma) apart: stored as 32/16/16.
  const int w = 18, h = 5, sy = 20, sc = 10, ch = 3;
  std::vector<uint8_t> y(sy * h), u(sc * ch), v(sc * ch);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(200 - i);
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateFrame(static_cast<int>(y.size()), y.data(), static_cast<int>(u.size()),
                                 u.data(), static_cast<int>(v.size()), v.data(), w, h, sy, sc, sc));
  EXPECT_EQ(32, frame.stride(kYPlane));
  EXPECT_EQ(16, frame.stride(kUPlane));
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      ASSERT_EQ(y[r * sy + c], frame.buffer(kYPlane)[r * 32 + c]) << r << "," << c;
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < (w + 1) / 2; ++c) {
      ASSERT_EQ(u[r * sc + c], frame.buffer(kUPlane)[r * 16 + c]);
      ASSERT_EQ(v[r * sc + c], frame.buffer(kVPlane)[r * 16 + c]);
    }
  EXPECT_EQ(32 * h, frame.allocated_size(kYPlane));
}

TEST(I420VideoFrameTest, CreateFrameNeverReadsPastShortCallerPlanes) {
  // The caller's Y bytes cover only 2.5 rows: the rest comes out cleared and
  // ASan sees no read past the vectors.
  std::vector<uint8_t> y(50, 7), u(10, 8), v(10, 9);
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateFrame(50, y.data(), 10, u.data(), 10, v.data(), 20, 5, 20, 10, 10));
  EXPECT_EQ(7, frame.buffer(kYPlane)[2 * 32 + 9]);
  EXPECT_EQ(0, frame.buffer(kYPlane)[2 * 32 + 10]);
  EXPECT_EQ(0, frame.buffer(kYPlane)[4 * 32]);
}

TEST(I420VideoFrameTest, CreateFrameRefusesEmptyPlanesAndBadDimensions) {
  std::vector<uint8_t> bytes(64, 1);
  I420VideoFrame frame;
  EXPECT_EQ(-1, frame.CreateFrame(0, bytes.data(), 8, bytes.data(), 8, bytes.data(), 4, 4, 16, 8, 8));
  EXPECT_EQ(-1, frame.CreateFrame(64, bytes.data(), 0, bytes.data(), 8, bytes.data(), 4, 4, 16, 8, 8));
  EXPECT_EQ(-1, frame.CreateFrame(64, bytes.data(), 8, bytes.data(), 0, bytes.data(), 4, 4, 16, 8, 8));
  EXPECT_EQ(-1, frame.CreateFrame(64, bytes.data(), 8, bytes.data(), 8, bytes.data(), 0, 4, 16, 8, 8));
  EXPECT_EQ(-1, frame.CreateFrame(64, nullptr, 8, bytes.data(), 8, bytes.data(), 4, 4, 16, 8, 8));
  EXPECT_TRUE(frame.IsZeroSize());
  EXPECT_EQ(0, frame.CreateFrame(64, bytes.data(), 8, bytes.data(), 8, bytes.data(), 4, 4, 16, 8, 8));
  EXPECT_EQ(64, frame.allocated_size(kYPlane));
}

TEST(I420VideoFrameTest, PadStrideRepeatsTheLastPixelOfEachRow) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(5, 3, 16, 8, 8));
  for (PlaneType p : {kYPlane, kUPlane, kVPlane})
    for (int i = 0; i < frame.allocated_size(p); ++i) frame.buffer(p)[i] = static_cast<uint8_t>(i);
  frame.PadStride();
  for (int r = 0; r < 3; ++r)
    for (int c = 5; c < 16; ++c) EXPECT_EQ(r * 16 + 4, frame.buffer(kYPlane)[r * 16 + c]);
  // Odd width 5: three real chroma columns stay, padding follows the third,
  // and the odd last chroma row is padded too.
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(r * 8 + 2, frame.buffer(kUPlane)[r * 8 + 2]);
    for (int c = 3; c < 8; ++c) EXPECT_EQ(r * 8 + 2, frame.buffer(kVPlane)[r * 8 + c]);
  }
}

TEST(I420VideoFrameTest, PadStrideLeavesAFrameAsWideAsItsStride) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(16, 2, 16, 12, 12));
  for (PlaneType p : {kYPlane, kUPlane, kVPlane})
    for (int i = 0; i < frame.allocated_size(p); ++i) frame.buffer(p)[i] = static_cast<uint8_t>(i);
  frame.PadStride();
  for (int i = 0; i < frame.allocated_size(kUPlane); ++i)
    EXPECT_EQ(i, frame.buffer(kUPlane)[i]);
}

TEST(PlaneTest, OperationsRefuseNonPositiveSizes) {
  Plane plane;
  uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(-1, plane.Reserve(0));
  EXPECT_EQ(-1, plane.Allocate(0, 4, 4));
  EXPECT_EQ(-1, plane.Allocate(4, 0, 4));
  EXPECT_EQ(-1, plane.Allocate(4, 4, 0));
  EXPECT_EQ(-1, plane.Copy(0, 4, bytes));
  Plane empty;
  EXPECT_EQ(-1, plane.Copy(empty));
  EXPECT_EQ(nullptr, plane.buffer());
  EXPECT_EQ(0, plane.allocated_size());
}

TEST(PlaneTest, ReserveGrowsKeepingContentAndNeverShrinks) {
  Plane plane;
  uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_EQ(0, plane.Copy(4, 4, bytes));
  ASSERT_EQ(0, plane.Reserve(64));
  EXPECT_EQ(0, memcmp(bytes, plane.buffer(), 4));
  const uint8_t* kept = plane.buffer();
  EXPECT_EQ(0, plane.Reserve(32));
  EXPECT_EQ(kept, plane.buffer());
}

class CountingHandle : public NativeHandle {
 public:
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  int refs = 0;
};

TEST(TextureVideoFrameTest, HoldsAReferenceAndAcceptsAnySize) {
  CountingHandle handle;
  {
    TextureVideoFrame frame(&handle, 640, 360, 90, 1234);
    EXPECT_EQ(1, handle.refs);
    EXPECT_EQ(&handle, frame.texture_handle());
    EXPECT_EQ(640, frame.width());
    EXPECT_EQ(360, frame.height());
    EXPECT_EQ(90u, frame.timestamp());
    EXPECT_EQ(1234, frame.render_time_ms());
    EXPECT_EQ(0, frame.VerifyDimensions(0, -1, 0, 0, 0));
  }
  EXPECT_EQ(0, handle.refs);
  TextureVideoFrame no_handle(nullptr, 2, 2, 0, 0);
  EXPECT_EQ(nullptr, no_handle.texture_handle());
}

using I420VideoFrameDeathTest = testing::Test;

TEST(I420VideoFrameDeathTest, ReferenceCountingAndBadPlanesAssert) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  I420VideoFrame frame;
  EXPECT_DEATH(frame.AddRef(), "false");
  EXPECT_DEATH(frame.Release(), "false");
  EXPECT_DEATH(frame.buffer(static_cast<PlaneType>(3)), "false");
}

TEST(I420VideoFrameDeathTest, PlaneOperationsOnATextureFrameAreNotReached) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TextureVideoFrame frame(nullptr, 4, 4, 0, 0);
  EXPECT_DEATH(frame.CreateEmptyFrame(4, 4, 16, 8, 8), "false");
  EXPECT_DEATH(frame.IsZeroSize(), "false");
  EXPECT_DEATH(frame.stride(kYPlane), "false");
  I420VideoFrame other;
  EXPECT_DEATH(frame.SwapFrame(&other), "false");
}

}  // namespace
}  // namespace TavroRTC

namespace TavroRTC {
namespace {

// Shown planes are someone else's bytes: the keeper lives exactly as long
// as some frame shows them, a writer gets its own copy and the bytes stay as
// they were, and what cannot be shown as given is refused.
TEST(I420VideoFrameTest, SharedPlanesLiveWithTheirKeeperAndAreCopiedBeforeAWrite) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(32 * 4 + 2 * 16 * 2, 0);
  for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> original = *bytes;
  const uint8_t* y = bytes->data();
  const uint8_t* u = y + 32 * 4;
  const uint8_t* v = u + 16 * 2;
  std::weak_ptr<std::vector<uint8_t>> alive = bytes;
  {
    I420VideoFrame frame;
    EXPECT_EQ(-1, frame.ShareFrame(20, 4, y, 24, u, 16, v, 16, bytes));  // Y stride not of 16
    EXPECT_EQ(-1, frame.ShareFrame(40, 4, y, 32, u, 16, v, 16, bytes));  // narrower than the picture
    EXPECT_EQ(-1, frame.ShareFrame(20, 4, y, 32, u, 16, v, 16, nullptr));
    EXPECT_TRUE(frame.IsZeroSize());
    ASSERT_EQ(0, frame.ShareFrame(20, 4, y, 32, u, 16, v, 16, bytes));
    bytes.reset();
    EXPECT_FALSE(alive.expired());
    const I420VideoFrame& shown = frame;
    EXPECT_EQ(y, shown.buffer(kYPlane));
    EXPECT_EQ(32 * 4, shown.allocated_size(kYPlane));
    EXPECT_EQ(16, shown.stride(kUPlane));

    I420VideoFrame copy;
    ASSERT_EQ(0, copy.CopyFrame(frame));
    EXPECT_NE(y, static_cast<const I420VideoFrame&>(copy).buffer(kYPlane));
    EXPECT_EQ(0, memcmp(copy.buffer(kVPlane), v, 16 * 2));

    I420VideoFrame taker;
    taker.SwapFrame(&frame);  // the keeper moves with the planes
    EXPECT_EQ(u, static_cast<const I420VideoFrame&>(taker).buffer(kUPlane));
    frame.ResetSize();
    EXPECT_FALSE(alive.expired());

    uint8_t* own = taker.buffer(kYPlane);
    ASSERT_NE(nullptr, own);
    EXPECT_NE(y, own);
    EXPECT_EQ(0, memcmp(own, y, 32 * 4));
    memset(own, 0xEE, 32 * 4);
    ASSERT_FALSE(alive.expired());  // U and V still shown
    EXPECT_EQ(original, std::vector<uint8_t>(y, y + original.size()));
    EXPECT_NE(nullptr, taker.buffer(kUPlane));
    EXPECT_NE(nullptr, taker.buffer(kVPlane));
    EXPECT_TRUE(alive.expired());
  }
}

}  // namespace
}  // namespace TavroRTC
