#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/h264/avc_rate_control.h"
#include "modules/video_coding/codecs/h264/avc_screen_content.h"

namespace {

using TavroRTC::avc_enc::AnalyseScreenContent;
using TavroRTC::avc_enc::FrameContentClass;
using TavroRTC::avc_enc::MixedQuantOffsets;
using TavroRTC::avc_enc::ScreenAnalysis;
using TavroRTC::avc_enc::VbvBucket;
using TavroRTC::avc_enc::WindowFrames;

// A luma plane whose macroblock (mx, my) is filled by fill(x, y) in it.
std::vector<uint8_t> Plane(int width, int height, const std::function<uint8_t(int, int, int, int)>& fill) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p[static_cast<size_t>(y) * width + x] = fill(x / 16, y / 16, x % 16, y % 16);
  }
  return p;
}

uint8_t Noise(int x, int y, int mx, int my) {
  uint32_t h = static_cast<uint32_t>((my * 4096 + mx) * 256 + y * 16 + x) * 2654435761u;
  h ^= h >> 13;
  return static_cast<uint8_t>(96 + (h % 64));
}

TEST(AvcScreenContentTest, MacroblocksAreTextFlatOrNatural) {
  const struct {
    const char* name;
    std::function<uint8_t(int, int)> block;  // the same 16x16 content in every macroblock
    int cls;
  } rows[] = {
      {"one colour, no energy: flat", [](int, int) { return uint8_t{40}; }, 1},
      {"two-colour stripes: text-like", [](int x, int) { return uint8_t(x % 2 ? 250 : 10); }, 0},
      {"twelve close values, low energy: natural", [](int x, int y) { return uint8_t(100 + (x + y * 16) % 12); }, 2},
      {"twelve spread values, high energy: text-like", [](int x, int y) { return uint8_t(20 * ((x + y * 16) % 12)); }, 0},
      {"many colours: natural", [](int x, int y) { return uint8_t((x * 16 + y) % 64 + 50); }, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto luma = Plane(64, 64, [&](int, int, int x, int y) { return r.block(x, y); });
    ScreenAnalysis a;
    AnalyseScreenContent(luma.data(), 64, 64, 64, &a);
    ASSERT_EQ(16u, a.mb_class.size());
    for (int32_t c : a.mb_class) EXPECT_EQ(r.cls, c);
  }
  // A colourful group makes all four natural, whatever each holds.
  const auto luma = Plane(32, 32, [](int mx, int my, int x, int y) {
    return (mx == 0 && my == 0) ? uint8_t{40} : Noise(x, y, mx, my);
  });
  ScreenAnalysis a;
  AnalyseScreenContent(luma.data(), 32, 32, 32, &a);
  for (int32_t c : a.mb_class) EXPECT_EQ(2, c);
  EXPECT_GE(a.group_colours[0], 20);
  EXPECT_EQ(1, a.colours[0]);
  EXPECT_EQ(0u, a.energy[0]);
}

TEST(AvcScreenContentTest, OddRowsAndColumnsUseTheEdgeRule) {
  // 1280x720: 80 x 45 macroblocks, the last row (44) outside the pairs.
  auto luma = Plane(1280, 720, [](int mx, int my, int x, int y) { return my == 44 && mx < 10 ? Noise(x, y, mx, my) : uint8_t{200}; });
  ScreenAnalysis a;
  AnalyseScreenContent(luma.data(), 1280, 1280, 720, &a);
  ASSERT_EQ(80, a.mb_width);
  ASSERT_EQ(45, a.mb_height);
  for (int mx = 0; mx < 80; ++mx) {
    EXPECT_EQ(1, a.mb_class[43 * 80 + mx]) << "row 43 pairs with 42";
    EXPECT_EQ(mx < 10 ? 2 : 0, a.mb_class[44 * 80 + mx]) << "row 44, column " << mx;
  }
  EXPECT_EQ(10, a.natural);
  EXPECT_EQ(1, FrameContentClass(a.natural, 1280, 720));

  // 21 columns of 16 and a picture whose last macroblocks are partly outside:
  // the edge pixels repeat, nothing is read past the plane.
  luma = Plane(330, 40, [](int mx, int, int, int) { return mx == 20 ? uint8_t{90} : uint8_t{30}; });
  AnalyseScreenContent(luma.data(), 330, 330, 40, &a);
  ASSERT_EQ(21, a.mb_width);
  ASSERT_EQ(3, a.mb_height);
  for (int my = 0; my < 3; ++my) EXPECT_EQ(0, a.mb_class[my * 21 + 20]) << "edge column, few colours";
  EXPECT_EQ(1, a.mb_class[0]);
}

TEST(AvcScreenContentTest, FrameClassFromTheNaturalCount) {
  // 640x360: d = 40 x 22 = 880; a quarter is 220, a tenth 88.
  const struct {
    int natural, cls;
  } rows[] = {{0, 1}, {87, 1}, {88, 2}, {219, 2}, {220, 3}, {920, 3}};
  for (const auto& r : rows) EXPECT_EQ(r.cls, FrameContentClass(r.natural, 640, 360)) << r.natural;
}

TEST(AvcScreenContentTest, MixedOffsetsFollowTheFrameClass) {
  // Four macroblocks: text-like, flat, natural, text-like.
  ScreenAnalysis a;
  a.mb_class = {0, 1, 2, 0};
  auto final_offsets = [&](int frame_class, const std::vector<float>& own) {
    std::vector<float> add;
    std::vector<float> out;
    if (!MixedQuantOffsets(a, frame_class, own, &add)) return out;
    for (size_t i = 0; i < own.size(); ++i) out.push_back(own[i] + add[i]);
    return out;
  };
  const struct {
    const char* name;
    int frame_class;
    std::vector<float> own, expected;  // expected empty: the library's offsets stay
  } rows[] = {
      {"a flat frame clears every offset", 1, {4, -2, 3, 1}, {0, 0, 0, 0}},
      {"a natural frame keeps the library's", 3, {4, -2, 3, 1}, {}},
      // S2 = 3: b = 0, a = 4, c = 3.5 / (2 x 4 - 5) = 7/6.
      {"natural above 0: text moves below its maximum", 2, {4, -2, 3, 1}, {0, 0, 4.5f, -5.25f}},
      // S2 = -2: b = 2, c = 0.5 / 3.
      {"natural below 0: it is lifted to 0", 2, {4, 5, -2, 1}, {0, 0, 0, -0.75f}},
      {"equal text offsets: no division by 0", 2, {2, 7, 1, 2}, {0, 0, 1.5f, 0}},
      {"limited to the quantiser range", 2, {0, 0, 60, -1}, {0, 0, 51, -51}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<float> got = final_offsets(r.frame_class, r.own);
    ASSERT_EQ(r.expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(r.expected[i], got[i], 1e-4) << i;
  }
  std::vector<float> add;
  EXPECT_FALSE(MixedQuantOffsets(a, 2, {1, 2}, &add)) << "offsets of another picture size";
}

TEST(AvcRateBucketTest, FillFollowsFramesRateChangesAndCredits) {
  VbvBucket b;
  b.Configure(2, 500, 15);
  EXPECT_DOUBLE_EQ(500000, b.size()) << "one second of the rate";
  EXPECT_DOUBLE_EQ(250000, b.fill()) << "half full at open";
  EXPECT_DOUBLE_EQ(0.5, b.Ratio());
  b.AddFrame(33333 + 10000);  // 10 kbit over the share of 33,333
  EXPECT_NEAR(240000, b.fill(), 1);
  b.Configure(2, 1000, 15);
  EXPECT_NEAR(480000, b.fill(), 2) << "a doubled rate doubles the fill";
  EXPECT_NEAR(0.48, b.Ratio(), 1e-5) << "and keeps the ratio";
  b.AddFrame(10000000);
  EXPECT_NEAR(1000000.0 / 15, b.fill(), 1e-6) << "an oversized frame empties it, the share refills";
  b.Credit(2000000);
  EXPECT_DOUBLE_EQ(b.size(), b.fill()) << "never above the size";
  b.AddFrame(0);
  EXPECT_DOUBLE_EQ(b.size(), b.fill());

  // The windowed control: min(sqrt(fps) + 3, fps) frames.
  EXPECT_NEAR(6.873, WindowFrames(15), 1e-3);
  EXPECT_DOUBLE_EQ(4, WindowFrames(4));
  EXPECT_DOUBLE_EQ(1, WindowFrames(1));
  EXPECT_DOUBLE_EQ(1, WindowFrames(0));
  VbvBucket w;
  w.Configure(3, 300, 15);
  EXPECT_DOUBLE_EQ(20000, w.per_frame());
  EXPECT_DOUBLE_EQ(137459, w.size());
  VbvBucket other;
  other.Configure(1, 300, 15);
  EXPECT_DOUBLE_EQ(0.5, other.Ratio());
  other.Credit(1000);
  EXPECT_DOUBLE_EQ(0.5, other.Ratio()) << "no credit outside methods 2 and 3";
}

}  // namespace
