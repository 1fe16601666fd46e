#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core_service/audio_frame.h"
#include "core_service/user_view.h"

namespace tavro {
namespace recording {
namespace {

TEST(AudioFrame, SavesAndCopiesOneFrame) {
  audio_frame f;
  EXPECT_EQ(f.data(), nullptr);
  std::vector<uint8_t> src(480 * 2 * 2);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);

  // No buffer yet: both calls do nothing.
  f.SaveFrame(src.data());
  std::vector<uint8_t> dst(src.size(), 0xEE);
  f.CopyFrame(dst.data(), 480, 2, 2, 48000);
  EXPECT_EQ(dst[0], 0xEE);

  f.InitFrameBuffer(480, 2, 2, 48000);
  ASSERT_EQ(f.size(), src.size());
  f.SaveFrame(src.data());
  f.CopyFrame(dst.data(), 480, 2, 2, 48000);
  EXPECT_EQ(dst, src);

  // Same format: buffer and content stay.
  const uint8_t* before = f.data();
  f.InitFrameBuffer(480, 2, 2, 48000);
  EXPECT_EQ(f.data(), before);
  std::fill(dst.begin(), dst.end(), 0);
  f.CopyFrame(dst.data(), 480, 2, 2, 48000);
  EXPECT_EQ(dst, src);
}

TEST(AudioFrame, SmallerDestinationGetsOnlyWhatFits) {
  audio_frame f;
  f.InitFrameBuffer(480, 2, 2, 48000);
  std::vector<uint8_t> src(f.size(), 7);
  f.SaveFrame(src.data());
  // A mono destination of the same sample count holds half the bytes; the
  // exact-size heap block catches any write past it.
  std::vector<uint8_t> mono(480 * 2, 0);
  f.CopyFrame(mono.data(), 480, 2, 1, 48000);
  EXPECT_EQ(mono.back(), 7);
}

TEST(AudioFrame, FormatChangesReallocate) {
  struct Case {
    int32_t samples, bytes, channels, rate;
    size_t size;
  };
  const Case cases[] = {
      {441, 2, 2, 44100, 441 * 4},
      {441, 2, 2, 32000, 441 * 4},  // rate alone also reallocates
      {160, 2, 1, 16000, 320},
      {0, 2, 1, 16000, 0},
      {-160, 2, 1, 16000, 0},  // a negative count leaves no buffer
  };
  audio_frame f;
  for (const Case& c : cases) {
    f.InitFrameBuffer(c.samples, c.bytes, c.channels, c.rate);
    EXPECT_EQ(f.size(), c.size);
    EXPECT_EQ(f.samples_per_sec(), c.rate);
    EXPECT_EQ(f.data() == nullptr, c.size == 0);
  }
}

TEST(UserView, RegionIsClampedIntoTheCanvas) {
  user_view v(42, RENDER_MODE_FIT, 3, 0.5);
  EXPECT_EQ(v.uid, 42u);
  EXPECT_EQ(v.number, 3);
  EXPECT_EQ(v.mode, RENDER_MODE_FIT);
  EXPECT_DOUBLE_EQ(v.alpha, 0.5);
  EXPECT_TRUE(v.label.empty());
  EXPECT_TRUE(v.is_full_screen());  // starts as the whole canvas

  struct Case {
    double in[4];
    double out[4];
    bool full;
  };
  const Case cases[] = {
      {{-0.5, 0.2, 1.5, 0.3}, {0, 0.2, 1, 0.3}, false},
      {{0.005, 0, 0.995, 1}, {0.005, 0, 0.995, 1}, true},
      {{0, 0, 0.99, 1}, {0, 0, 0.99, 1}, false},
      {{NAN, 0, 1, INFINITY}, {0, 0, 1, 1}, true},
  };
  for (const Case& c : cases) {
    v.set_render_region(c.in[0], c.in[1], c.in[2], c.in[3]);
    EXPECT_DOUBLE_EQ(v.x, c.out[0]);
    EXPECT_DOUBLE_EQ(v.y, c.out[1]);
    EXPECT_DOUBLE_EQ(v.width, c.out[2]);
    EXPECT_DOUBLE_EQ(v.height, c.out[3]);
    EXPECT_EQ(v.is_full_screen(), c.full);
  }
}

TEST(UserView, CopiesAndSwapsAsAValue) {
  user_view a(1, RENDER_MODE_CROP, 0, 1.0);
  a.label = "first";
  a.set_render_region(0.1, 0.2, 0.3, 0.4);
  user_view b(2, RENDER_MODE_FIT, 9, 0.25);
  user_view copy = a;
  swap(a, b);
  EXPECT_EQ(a.uid, 2u);
  EXPECT_EQ(a.number, 9);
  EXPECT_TRUE(a.label.empty());
  EXPECT_EQ(b.uid, 1u);
  EXPECT_EQ(b.label, "first");
  EXPECT_DOUBLE_EQ(b.height, 0.4);
  EXPECT_EQ(copy.label, "first");
  EXPECT_DOUBLE_EQ(copy.x, 0.1);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
