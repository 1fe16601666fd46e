// The PNG watermark with images the test writes with libpng.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "media_engine/test_png.h"
#include "modules/video_processing/main/source/watermark.h"

namespace TavroRTC {
namespace {

using tavro::me_test::WritePng;

void grey(I420VideoFrame& f, int w, int h) {
  f.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
  std::fill(f.buffer(kYPlane), f.buffer(kYPlane) + f.allocated_size(kYPlane), 128);
  std::fill(f.buffer(kUPlane), f.buffer(kUPlane) + f.allocated_size(kUPlane), 128);
  std::fill(f.buffer(kVPlane), f.buffer(kVPlane) + f.allocated_size(kVPlane), 128);
}

uint8_t Y(const I420VideoFrame& f, int x, int y) { return f.buffer(kYPlane)[y * f.stride(kYPlane) + x]; }
uint8_t V(const I420VideoFrame& f, int x, int y) { return f.buffer(kVPlane)[(y / 2) * f.stride(kVPlane) + x / 2]; }

class WatermarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/watermark_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  std::string dir_;
  VPMWatermark mark_;
};

TEST_F(WatermarkTest, HalfOpaqueRedBlendsOnlyWhereOpaque) {
  const std::string path = WritePng(dir_, "half.png", 8, 8, [](int x, int) {
    return x < 4 ? std::vector<int>{255, 0, 0, 255} : std::vector<int>{0, 255, 0, 0};
  });
  ASSERT_EQ(mark_.SetWatermark(path.c_str(), 0, 0, 8, 8), 0);
  I420VideoFrame f;
  grey(f, 64, 64);
  ASSERT_EQ(mark_.Apply(&f), 0);
  EXPECT_GT(V(f, 0, 0), 200) << "red where opaque";
  EXPECT_NEAR(Y(f, 6, 6), 128, 2) << "grey where transparent";
  EXPECT_NEAR(V(f, 6, 6), 128, 2);
  EXPECT_NEAR(Y(f, 40, 40), 128, 2) << "outside the box";
}

TEST_F(WatermarkTest, FitsTheImageToTheBoxByCentredCrop) {
  // Columns 0-49 and 150-199 blue, the middle red: a 100 x 100 box shows only red.
  const std::string wide = WritePng(dir_, "wide.png", 200, 100, [](int x, int) {
    return x >= 50 && x < 150 ? std::vector<int>{255, 0, 0, 255} : std::vector<int>{0, 0, 255, 255};
  });
  ASSERT_EQ(mark_.SetWatermark(wide.c_str(), 0, 0, 100, 100), 0);
  I420VideoFrame f;
  grey(f, 128, 128);
  ASSERT_EQ(mark_.Apply(&f), 0);
  for (int x : {2, 50, 96}) EXPECT_GT(V(f, x, 50), 200) << x;

  // Rows 75-124 red in a 100 x 200 image: a 100 x 50 box shows only red.
  const std::string tall = WritePng(dir_, "tall.png", 100, 200, [](int, int y) {
    return y >= 75 && y < 125 ? std::vector<int>{255, 0, 0, 255} : std::vector<int>{0, 0, 255, 255};
  });
  ASSERT_EQ(mark_.SetWatermark(tall.c_str(), 0, 0, 100, 50), 0);
  grey(f, 128, 128);
  ASSERT_EQ(mark_.Apply(&f), 0);
  for (int y : {2, 24, 46}) EXPECT_GT(V(f, 50, y), 200) << y;
  EXPECT_NEAR(Y(f, 50, 60), 128, 2) << "below the box";
}

TEST_F(WatermarkTest, OffsetsAtTheRightEdge) {
  const std::string path = WritePng(dir_, "red.png", 100, 20, [](int, int) { return std::vector<int>{255, 0, 0, 255}; });
  ASSERT_EQ(mark_.SetWatermark(path.c_str(), 1270, 0, 100, 20), 0);
  I420VideoFrame f;
  grey(f, 1280, 720);
  ASSERT_EQ(mark_.Apply(&f), 0);
  EXPECT_GT(V(f, 1272, 4), 200);
  EXPECT_NEAR(V(f, 1266, 4), 128, 2) << "only the last 10 columns";

  ASSERT_EQ(mark_.SetWatermark(path.c_str(), 1280, 0, 100, 20), 0);
  grey(f, 1280, 720);
  EXPECT_EQ(mark_.Apply(&f), -1);
  EXPECT_EQ(mark_.Apply(&f), -1);
  EXPECT_NEAR(V(f, 1279, 4), 128, 2);
}

TEST_F(WatermarkTest, RefusalsKeepThePreviousImage) {
  const std::string good = WritePng(dir_, "good.png", 8, 8, [](int, int) { return std::vector<int>{255, 0, 0, 255}; });
  ASSERT_EQ(mark_.SetWatermark(good.c_str(), 0, 0, 8, 8), 0);
  const std::string palette =
      WritePng(dir_, "palette.png", 8, 8, [](int, int) { return std::vector<int>{0}; }, PNG_COLOR_TYPE_PALETTE);
  const std::string rgb =
      WritePng(dir_, "rgb.png", 8, 8, [](int, int) { return std::vector<int>{1, 2, 3}; }, PNG_COLOR_TYPE_RGB);
  const std::string text = dir_ + "/text.png";
  FILE* t = fopen(text.c_str(), "w");
  fputs("not an image at all", t);
  fclose(t);
  struct Row {
    const char* what;
    std::string path;
    int x, w, h;
    int code;
  } rows[] = {{"negative x", good, -1, 8, 8, 1},
              {"zero width", good, 0, 0, 8, 1},
              {"a box wider than an image may be", good, 0, 8193, 8, 1},
              {"a box taller than an image may be", good, 0, 8, 8193, 1},
              {"a box of 24000 x 24000", good, 0, 24000, 24000, 1},
              {"missing file", dir_ + "/none.png", 0, 8, 8, 2},
              {"not a PNG", text, 0, 8, 8, 3},
              {"palette", palette, 0, 8, 8, 5},
              {"RGB", rgb, 0, 8, 8, 5}};
  for (const Row& r : rows) EXPECT_EQ(mark_.SetWatermark(r.path.c_str(), r.x, 0, r.w, r.h), r.code) << r.what;
  I420VideoFrame f;
  grey(f, 32, 32);
  ASSERT_EQ(mark_.Apply(&f), 0);
  EXPECT_GT(V(f, 2, 2), 200) << "the earlier image stays applied";

  ASSERT_EQ(mark_.SetWatermark(nullptr, 0, 0, 0, 0), 0);
  grey(f, 32, 32);
  ASSERT_EQ(mark_.Apply(&f), 0);
  EXPECT_EQ(V(f, 2, 2), 128) << "disabled: the picture passes unchanged";
}

TEST_F(WatermarkTest, SixteenBitChannelsAreReducedToEight) {
  const std::string deep = WritePng(dir_, "deep.png", 16, 16, [](int, int) { return std::vector<int>{255, 0, 0, 255}; },
                                    PNG_COLOR_TYPE_RGB_ALPHA, 16);
  ASSERT_EQ(mark_.SetWatermark(deep.c_str(), 0, 0, 16, 16), 0);
  I420VideoFrame f;
  grey(f, 32, 32);
  ASSERT_EQ(mark_.Apply(&f), 0);
  EXPECT_GT(V(f, 4, 4), 200);
}

}  // namespace
}  // namespace TavroRTC
