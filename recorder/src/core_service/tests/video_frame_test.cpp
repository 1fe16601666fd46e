#include "core_service/video_frame.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame_fixtures.h"

namespace tavro {
namespace recording {
namespace {

using testing::chroma_u;
using testing::chroma_v;
using testing::luma;
using testing::solid;
using testing::tight_planes;

struct StrideCase {
  const char* name;
  bool copy;  // mode-2 copy rather than the (width, height) constructor
  uint32_t width;
  uint32_t y_stride;
  uint32_t c_stride;
};

TEST(VideoFrameLayout, StridesOfAllocatingConstructors) {
  const StrideCase cases[] = {
      {"new 640", false, 640, 640, 320},
      {"new 100", false, 100, 112, 64},
      {"new 2", false, 2, 16, 16},
      {"copy 640", true, 640, 640, 336},
      {"copy 100", true, 100, 112, 64},
      {"copy 64", true, 64, 64, 48},
  };
  for (const StrideCase& c : cases) {
    SCOPED_TRACE(c.name);
    tight_planes src(c.width, 8, 1, 2, 3);
    video_frame f = c.copy ? video_frame(0, c.width, 8, c.width, c.width / 2,
                                         c.width / 2, src.y_bytes.data(),
                                         src.u_bytes.data(), src.v_bytes.data(),
                                         BUFFER_MODE_OWNED)
                           : video_frame(c.width, 8);
    EXPECT_EQ(f.mode, BUFFER_MODE_OWNED);
    EXPECT_EQ(f.rotation, 0);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.y_stride, c.y_stride);
    EXPECT_EQ(f.u_stride, c.c_stride);
    EXPECT_EQ(f.v_stride, c.c_stride);
  }
  video_frame empty(90);
  EXPECT_EQ(empty.rotation, 90);
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(empty.y_plane, nullptr);
  EXPECT_FALSE(empty.has_pixels());
}

TEST(VideoFrameLayout, OwnedCopyKeepsEveryPixel) {
  // Row by row (stride 100 -> 112) and in one block (stride 64 == 64).
  for (uint32_t w : {100u, 64u}) {
    SCOPED_TRACE(w);
    const uint32_t h = 6;
    tight_planes src(w, h, 0, 0, 0);
    for (size_t i = 0; i < src.y_bytes.size(); ++i) src.y_bytes[i] = i % 251;
    for (size_t i = 0; i < src.u_bytes.size(); ++i) src.u_bytes[i] = i % 13;
    for (size_t i = 0; i < src.v_bytes.size(); ++i) src.v_bytes[i] = i % 17;
    video_frame f(0, w, h, w, w / 2, w / 2, src.y_bytes.data(),
                  src.u_bytes.data(), src.v_bytes.data(), BUFFER_MODE_OWNED);
    for (uint32_t r = 0; r < h; ++r) {
      for (uint32_t c = 0; c < w; ++c) {
        ASSERT_EQ(luma(f, c, r), src.y_bytes[r * w + c]);
      }
    }
    for (uint32_t r = 0; r < h / 2; ++r) {
      for (uint32_t c = 0; c < w / 2; ++c) {
        ASSERT_EQ(chroma_u(f, c, r), src.u_bytes[r * (w / 2) + c]);
        ASSERT_EQ(chroma_v(f, c, r), src.v_bytes[r * (w / 2) + c]);
      }
    }
  }
}

TEST(VideoFrameLayout, OwnedCopyReadsOnlyThePicture) {
  // A view 20 wide at column 8 of a 32-byte-stride plane: the new stride is
  // 32 too, and a block copy of stride x rows would run 8 bytes past the
  // plane's last row.
  std::vector<uint8_t> y(32 * 4, 7), u(16 * 2, 8), v(16 * 2, 9);
  video_frame f(0, 20, 4, 32, 16, 16, y.data() + 8, u.data() + 4, v.data() + 4,
                BUFFER_MODE_OWNED);
  EXPECT_EQ(f.y_stride, 32u);
  EXPECT_EQ(luma(f, 19, 3), 7);
  EXPECT_EQ(chroma_u(f, 9, 1), 8);

  // Odd height: the source has height / 2 chroma rows only.
  tight_planes odd(64, 5, 1, 2, 3);
  video_frame g(0, 64, 5, 64, 32, 32, odd.y_bytes.data(), odd.u_bytes.data(),
                odd.v_bytes.data(), BUFFER_MODE_OWNED);
  EXPECT_EQ(chroma_v(g, 31, 1), 3);
  // libyuv touches (height + 1) / 2 chroma rows; the extra one is filled.
  EXPECT_EQ(chroma_v(g, 31, 2), 3);
  g.rotation = 90;
  g.rotate_back();
  EXPECT_EQ(g.width, 5u);
  EXPECT_EQ(g.height, 64u);
}

// A copy into a frame is the owning copy the constructor makes; it lands in
// the frame's own planes only when they have that picture's layout.
TEST(VideoFrameLayout, CopyInMatchesTheOwningCopyAndReusesSameLayout) {
  struct Case {
    const char* name;
    uint32_t before_w, before_h;  // the target's picture before (0: empty)
    buffer_mode before_mode;
    uint32_t w, h;
    bool reused;
  };
  const Case cases[] = {
      {"same size", 100, 6, BUFFER_MODE_OWNED, 100, 6, true},
      {"same size, odd height", 64, 5, BUFFER_MODE_OWNED, 64, 5, true},
      {"empty", 0, 0, BUFFER_MODE_OWNED, 100, 6, false},
      {"other width", 64, 6, BUFFER_MODE_OWNED, 100, 6, false},
      {"other height", 100, 4, BUFFER_MODE_OWNED, 100, 6, false},
      {"borrowed planes", 100, 6, BUFFER_MODE_BORROWED, 100, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tight_planes old_pixels(std::max(c.before_w, 2u), std::max(c.before_h, 2u), 50, 60, 70);
    video_frame target(0);
    if (c.before_w != 0) {
      target = video_frame(0, c.before_w, c.before_h, c.before_w, c.before_w / 2, c.before_w / 2,
                           old_pixels.y_bytes.data(), old_pixels.u_bytes.data(),
                           old_pixels.v_bytes.data(), c.before_mode);
    }
    const uint8_t* old_y = target.y_plane;
    tight_planes src(c.w, c.h, 0, 0, 0);
    for (size_t i = 0; i < src.y_bytes.size(); ++i) src.y_bytes[i] = i % 251;
    for (size_t i = 0; i < src.u_bytes.size(); ++i) src.u_bytes[i] = i % 13;
    for (size_t i = 0; i < src.v_bytes.size(); ++i) src.v_bytes[i] = i % 17;
    target.copy_in(90, c.w, c.h, c.w, c.w / 2, c.w / 2, src.y_bytes.data(), src.u_bytes.data(),
                   src.v_bytes.data());
    video_frame expected(90, c.w, c.h, c.w, c.w / 2, c.w / 2, src.y_bytes.data(), src.u_bytes.data(),
                         src.v_bytes.data(), BUFFER_MODE_OWNED);
    EXPECT_EQ(target.y_plane == old_y, c.reused);
    EXPECT_EQ(target.mode, BUFFER_MODE_OWNED);
    EXPECT_EQ(target.rotation, 90);
    ASSERT_EQ(target.width, c.w);
    ASSERT_EQ(target.height, c.h);
    ASSERT_EQ(target.y_stride, expected.y_stride);
    ASSERT_EQ(target.u_stride, expected.u_stride);
    ASSERT_EQ(target.v_stride, expected.v_stride);
    for (uint32_t r = 0; r < c.h; ++r) {
      for (uint32_t x = 0; x < c.w; ++x) ASSERT_EQ(luma(target, x, r), luma(expected, x, r)) << x << "," << r;
    }
    // (h + 1) / 2 chroma rows: an odd height's extra row too.
    for (uint32_t r = 0; r < (c.h + 1) / 2; ++r) {
      for (uint32_t x = 0; x < c.w / 2; ++x) {
        ASSERT_EQ(chroma_u(target, x, r), chroma_u(expected, x, r)) << x << "," << r;
        ASSERT_EQ(chroma_v(target, x, r), chroma_v(expected, x, r)) << x << "," << r;
      }
    }
  }
}

TEST(VideoFrameOwnership, BorrowedNeverReleasedAdoptedReleased) {
  // Stack planes: releasing them would be caught by the address sanitizer.
  uint8_t y[16 * 2], u[8], v[8];
  { video_frame borrowed(0, 16, 2, 16, 8, 8, y, u, v, BUFFER_MODE_BORROWED); }
  y[0] = 1;
  // Heap planes: not releasing them would be reported as a leak.
  {
    video_frame adopted(0, 16, 2, 16, 8, 8, new uint8_t[32], new uint8_t[8],
                        new uint8_t[8], BUFFER_MODE_ADOPTED);
  }

  video_frame a = solid(32, 4, 10, 20, 30);
  uint8_t* planes = a.y_plane;
  video_frame b(std::move(a));
  EXPECT_EQ(b.y_plane, planes);
  EXPECT_EQ(a.y_plane, nullptr);
  EXPECT_EQ(a.width, 0u);
  EXPECT_EQ(a.mode, BUFFER_MODE_OWNED);

  video_frame c = solid(16, 2, 1, 1, 1);
  c = std::move(b);  // the old planes of c leave with b
  EXPECT_EQ(c.y_plane, planes);
  EXPECT_EQ(b.width, 16u);

  video_frame view(0, 16, 2, 16, 8, 8, y, u, v, BUFFER_MODE_BORROWED);
  c.swap(view);
  EXPECT_EQ(c.mode, BUFFER_MODE_BORROWED);
  EXPECT_EQ(view.mode, BUFFER_MODE_OWNED);
  EXPECT_EQ(view.y_plane, planes);
}

TEST(VideoFrameRotate, TurnsUprightClockwise) {
  struct Case {
    int32_t rotation;
    uint32_t w, h, ys, cs;
    // Where the source pixel (1, 2) lands.
    uint32_t mx, my;
  };
  const uint32_t W = 640, H = 360;
  const Case cases[] = {
      {90, 360, 640, 368, 192, H - 1 - 2, 1},
      {180, 640, 360, 640, 320, W - 1 - 1, H - 1 - 2},
      {270, 360, 640, 368, 192, 2, W - 1 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    video_frame f = solid(W, H, 16, 128, 128);
    f.rotation = c.rotation;
    luma(f, 1, 2) = 235;
    f.rotate_back();
    EXPECT_EQ(f.rotation, 0);
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
    EXPECT_EQ(f.y_stride, c.ys);
    EXPECT_EQ(f.u_stride, c.cs);
    EXPECT_EQ(f.v_stride, c.cs);
    EXPECT_EQ(luma(f, c.mx, c.my), 235);
    EXPECT_EQ(luma(f, 0, 0), 16);
  }
  for (int32_t other : {0, 45, -90}) {
    video_frame f = solid(64, 32, 16, 128, 128);
    uint8_t* before = f.y_plane;
    f.rotation = other;
    f.rotate_back();
    EXPECT_EQ(f.y_plane, before);
    EXPECT_EQ(f.width, 64u);
    EXPECT_EQ(f.rotation, other);
  }
}

TEST(VideoFrameRotate, BorrowedPlanesStayWithTheirOwner) {
  tight_planes owner(32, 16, 50, 60, 70);
  video_frame f = owner.borrow();
  f.rotation = 90;
  f.rotate_back();
  EXPECT_EQ(f.mode, BUFFER_MODE_OWNED);  // new planes are the frame's
  EXPECT_EQ(f.width, 16u);
  EXPECT_EQ(luma(f, 0, 0), 50);
  EXPECT_EQ(owner.y_bytes[0], 50);  // still readable: not released
}

TEST(VideoFrameFill, ColoursConvertToFullRangeYuv) {
  struct Case {
    uint32_t rgb;
    uint8_t y, u, v;
  };
  const Case cases[] = {
      {0x1C1F29, 31, 133, 125},  // R 28, G 31, B 41
      {0xFFFFFF, 255, 128, 128},
      {0xFF0000, 76, 84, 255},
      {0x0000FF, 29, 255, 107},  // U 255.5 truncated
      {0x000000, 0, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rgb);
    video_frame f = solid(64, 32, 1, 2, 3);
    f.fill_region(8, 4, 16, 8, c.rgb);
    EXPECT_EQ(luma(f, 8, 4), c.y);
    EXPECT_EQ(luma(f, 23, 11), c.y);
    EXPECT_EQ(chroma_u(f, 4, 2), c.u);
    EXPECT_EQ(chroma_v(f, 11, 5), c.v);
    // Untouched around it.
    EXPECT_EQ(luma(f, 7, 4), 1);
    EXPECT_EQ(luma(f, 24, 4), 1);
    EXPECT_EQ(luma(f, 8, 12), 1);
    EXPECT_EQ(chroma_u(f, 12, 2), 2);
    EXPECT_EQ(chroma_v(f, 4, 6), 3);
  }
}

TEST(VideoFrameFill, OneRowSkipsChromaAndEdgesClip) {
  video_frame f = solid(64, 32, 1, 2, 3);
  f.fill_region(0, 0, 64, 1, 0xFFFFFF);
  EXPECT_EQ(luma(f, 0, 0), 255);
  EXPECT_EQ(luma(f, 0, 1), 1);
  EXPECT_EQ(chroma_u(f, 0, 0), 2);
  f.fill_region(0, 0, 64, 0, 0xFFFFFF);
  EXPECT_EQ(luma(f, 5, 1), 1);

  // A rectangle running past the frame is cut at the edges.
  tight_planes canvas(64, 32, 1, 2, 3);
  video_frame view = canvas.borrow();
  view.fill_region(60, 30, 100, 100, 0xFFFFFF);
  view.fill_region(64, 0, 4, 4, 0x000000);
  EXPECT_EQ(canvas.y_bytes.back(), 255);
  EXPECT_EQ(canvas.y_bytes[29 * 64 + 63], 1);
  EXPECT_EQ(canvas.u_bytes.back(), 128);
}

// A 1280 x 720 picture drawn into a 400 x 400 canvas.
class VideoFrameScale : public ::testing::Test {
 protected:
  static constexpr uint32_t kSize = 400;
  VideoFrameScale() : canvas(kSize, kSize, 16, 50, 200) {}

  // Rows whose whole width carries luma y (+-1: the box filter's fixed-point
  // rounding), and rows left exactly at the ground.
  void expect_rows(video_frame& f, uint32_t first, uint32_t last, uint8_t y) {
    for (uint32_t r = 0; r < f.height; ++r) {
      for (uint32_t c = 0; c < f.width; ++c) {
        if (r >= first && r <= last) {
          ASSERT_NEAR(luma(f, c, r), y, 1) << "row " << r << " col " << c;
        } else {
          ASSERT_EQ(luma(f, c, r), 16) << "row " << r << " col " << c;
        }
      }
    }
  }

  tight_planes canvas;
};

TEST_F(VideoFrameScale, FitLeavesBarsAboveAndBelow) {
  // Opaque goes straight into the canvas; 0.999 through a temporary picture
  // and an opaque blend copy. Either way rows 87..310 (224 rows: the height
  // is rounded down to even) are painted, nothing outside 87..311.
  for (double alpha : {1.0, 0.999}) {
    SCOPED_TRACE(alpha);
    canvas.fill(16, 50, 200);
    video_frame src = solid(1280, 720, 200, 90, 160);
    video_frame dst = canvas.borrow();
    dst.render_scaled_frame(src, 0, 0, kSize, kSize, alpha,
                            VIDEO_FRAME_RENDER_MODE_FIT);
    expect_rows(dst, 87, 310, 200);
    EXPECT_NEAR(chroma_u(dst, 100, 44), 90, 1);
    EXPECT_EQ(chroma_u(dst, 100, 42), 50);
  }
}

TEST_F(VideoFrameScale, CropKeepsTheMiddleColumns) {
  // Columns 280..999 of the source (chroma 140..499) are the kept part.
  video_frame src(1280, 720);
  for (uint32_t r = 0; r < 720; ++r) {
    for (uint32_t c = 0; c < 1280; ++c) {
      luma(src, c, r) = c < 280 ? 10 : c < 1000 ? 120 : 230;
    }
  }
  for (uint32_t r = 0; r < 360; ++r) {
    for (uint32_t c = 0; c < 640; ++c) {
      chroma_u(src, c, r) = c < 140 ? 40 : c < 500 ? 100 : 160;
      chroma_v(src, c, r) = 128;
    }
  }
  video_frame dst = canvas.borrow();
  dst.render_scaled_frame(src, 0, 0, kSize, kSize, 1.0,
                          VIDEO_FRAME_RENDER_MODE_CROP);
  expect_rows(dst, 0, kSize - 1, 120);
  for (uint32_t c = 0; c < kSize / 2; ++c) {
    ASSERT_NEAR(chroma_u(dst, c, 100), 100, 1) << c;
  }
}

TEST_F(VideoFrameScale, AlphaBlendsOverTheGround) {
  // (src * A + ground * (255 - A) + 255) / 256 with A = alpha * 256.
  struct Case {
    double alpha;
    int y;  // expected luma inside the rectangle, +-1
  };
  const Case cases[] = {
      {1.0, 200},
      {0.999, 200},                            // 255.7: opaque
      {0.5, (200 * 128 + 16 * 127 + 255) / 256},  // A 128
      {0.25, (200 * 64 + 16 * 191 + 255) / 256},
      {0.002, 16},                             // A 0: nothing drawn
      {0.0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    tight_planes ground(kSize, kSize, 16, 50, 200);
    video_frame dst = ground.borrow();
    video_frame src = solid(200, 100, 200, 90, 160);
    dst.render_scaled_frame(src, 100, 100, 200, 100, c.alpha,
                            VIDEO_FRAME_RENDER_MODE_CROP);
    EXPECT_NEAR(luma(dst, 100, 100), c.y, 1);
    EXPECT_NEAR(luma(dst, 299, 199), c.y, 1);
    EXPECT_EQ(luma(dst, 99, 100), 16);
    EXPECT_EQ(luma(dst, 300, 150), 16);
    EXPECT_EQ(luma(dst, 150, 200), 16);
  }
}

TEST_F(VideoFrameScale, EmptySourceDrawsNothing) {
  video_frame dst = canvas.borrow();
  video_frame empty(0);
  for (double alpha : {1.0, 0.5}) {
    for (auto mode : {VIDEO_FRAME_RENDER_MODE_FIT, VIDEO_FRAME_RENDER_MODE_CROP}) {
      dst.render_scaled_frame(empty, 0, 0, kSize, kSize, alpha, mode);
    }
  }
  expect_rows(dst, 1, 0, 0);  // every row at the ground
}

TEST_F(VideoFrameScale, OpaqueRectanglePastTheEdgeIsCut) {
  // The tight canvas puts any write past the picture outside its heap block.
  video_frame dst = canvas.borrow();
  video_frame src = solid(320, 180, 200, 90, 160);
  dst.render_scaled_frame(src, 300, 300, 320, 180, 1.0,
                          VIDEO_FRAME_RENDER_MODE_FIT);
  dst.render_scaled_frame(src, 301, 250, 320, 180, 1.0,
                          VIDEO_FRAME_RENDER_MODE_CROP);
  EXPECT_NEAR(luma(dst, 399, 399), 200, 1);
  EXPECT_EQ(luma(dst, 299, 399), 16);
  // Odd width ending at the right edge: 99 columns from 301.
  dst.render_scaled_frame(src, 301, 0, 99, 50, 1.0,
                          VIDEO_FRAME_RENDER_MODE_CROP);
  EXPECT_NEAR(luma(dst, 301, 10), 200, 1);
  EXPECT_EQ(luma(dst, 300, 10), 16);
}

TEST(VideoFrameBlend, ClipsAtTheRightAndBottomEdges) {
  tight_planes canvas(64, 32, 16, 128, 128);
  video_frame dst = canvas.borrow();
  video_frame src = solid(40, 20, 200, 60, 70);
  EXPECT_FALSE(dst.blend_frame(1.0, 64, 0, src));
  EXPECT_FALSE(dst.blend_frame(1.0, 0, 32, src));
  EXPECT_EQ(luma(dst, 0, 0), 16);

  for (double alpha : {1.0, 0.5}) {
    SCOPED_TRACE(alpha);
    canvas.fill(16, 128, 128);
    EXPECT_TRUE(dst.blend_frame(alpha, 40, 20, src));
    const int want = alpha == 1.0 ? 200 : (200 * 128 + 16 * 127 + 255) / 256;
    EXPECT_NEAR(luma(dst, 40, 20), want, 1);
    EXPECT_NEAR(luma(dst, 63, 31), want, 1);
    EXPECT_EQ(luma(dst, 39, 20), 16);
    EXPECT_EQ(luma(dst, 40, 19), 16);
    EXPECT_NEAR(chroma_u(dst, 31, 15), alpha == 1.0 ? 60 : 94, 1);
  }
  // An odd clipped width at the edge never writes past it: 23 columns at
  // x 41 shrink to 22.
  canvas.fill(16, 128, 128);
  EXPECT_TRUE(dst.blend_frame(1.0, 41, 0, src));
  EXPECT_EQ(luma(dst, 62, 0), 200);
  EXPECT_EQ(luma(dst, 63, 0), 16);
}

TEST(VideoFrameFitAlpha, TwentyPixelEdgeRuleAndPerPixelAlpha) {
  const uint32_t W = 64, H = 48;
  video_frame src = solid(24, 24, 200, 90, 160);
  std::vector<uint8_t> alpha(static_cast<size_t>(src.y_stride) * src.height, 255);
  // Left half opaque, right half transparent, one column at 128.
  for (uint32_t r = 0; r < src.height; ++r) {
    for (uint32_t c = 12; c < src.y_stride; ++c) alpha[r * src.y_stride + c] = 0;
    alpha[r * src.y_stride + 6] = 128;
  }
  tight_planes canvas(W, H, 40, 128, 128);
  video_frame dst = canvas.borrow();
  EXPECT_FALSE(dst.render_scaled_frame_fit_alpha(src, W - 19, 0, 24, 24,
                                                 alpha.data()));
  EXPECT_FALSE(dst.render_scaled_frame_fit_alpha(src, 0, H - 19, 24, 24,
                                                 alpha.data()));
  EXPECT_FALSE(dst.render_scaled_frame_fit_alpha(src, 0xFFFFFFF0u, 0, 24, 24,
                                                 alpha.data()));
  EXPECT_EQ(luma(dst, W - 19, 0), 40);

  EXPECT_TRUE(dst.render_scaled_frame_fit_alpha(src, W - 20, 0, 24, 24,
                                                alpha.data()));
  const uint32_t x0 = W - 20;
  EXPECT_EQ(luma(dst, x0, 0), 200);
  EXPECT_EQ(luma(dst, x0 + 11, 23), 200);
  EXPECT_EQ(luma(dst, x0 + 12, 0), 40);  // alpha 0 leaves the canvas
  EXPECT_EQ(luma(dst, x0 + 19, 23), 40);
  EXPECT_NEAR(luma(dst, x0 + 6, 5), (200 * 128 + 40 * 127 + 255) / 256, 1);
  EXPECT_EQ(luma(dst, x0, 24), 40);
  EXPECT_EQ(luma(dst, x0 - 1, 0), 40);

  // An odd width that ends at the canvas edge (x 43, 21 columns) is cut to
  // an even 20 instead of growing past the edge.
  canvas.fill(40, 128, 128);
  std::fill(alpha.begin(), alpha.end(), 255);
  EXPECT_TRUE(dst.render_scaled_frame_fit_alpha(src, W - 21, 0, 24, 24,
                                                alpha.data()));
  EXPECT_EQ(luma(dst, W - 21, 0), 200);
  EXPECT_EQ(luma(dst, W - 2, 0), 200);
  EXPECT_EQ(luma(dst, W - 1, 0), 40);
}

TEST(VideoFrameFile, SavesPlanesWithTheirPadding) {
  char dir[] = "/tmp/video_frame_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/frame.yuv";
  video_frame f = solid(100, 10, 1, 2, 3);
  EXPECT_EQ(f.saveToFile(path.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 112 * 10 + 2 * (64 * 10 / 2));
  EXPECT_EQ(f.saveToFile((std::string(dir) + "/no/such/dir/x").c_str()), 0);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
