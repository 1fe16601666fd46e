#include "core_service/tobrisk/layout_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace recording {
namespace {

using linuxsdk::WATERMARK_TYPE_IMAGE;
using linuxsdk::WATERMARK_TYPE_LITERA;
using linuxsdk::WATERMARK_TYPE_TIMESTAMP;

VideoMixingLayout2 sample_layout() {
  VideoMixingLayout2 l;
  l.canvasWidth = 640;
  l.canvasHeight = 360;
  l.backgroundColor = "#00ff00";
  l.appData = std::string("a\0b", 3);
  l.keepLastFrame = 1;
  VideoMixingLayout2::Region r;
  r.uid = 4294967295u;
  r.x = 0.5;
  r.y = 0.25;
  r.width = 0.5;
  r.height = 0.75;
  r.alpha = 1.0;
  r.renderMode = 0;
  l.regions.push_back(r);
  WatermarkConfig2 text;
  text.type = WATERMARK_TYPE_LITERA;
  text.litera.wm_litera = "hi \"x\"";
  text.litera.font_size = 12;
  l.wmConfigs.push_back(text);
  WatermarkConfig2 stamp;
  stamp.type = WATERMARK_TYPE_TIMESTAMP;
  stamp.timestamp.time_zone = 8;  // never written
  l.wmConfigs.push_back(stamp);
  WatermarkConfig2 image;
  image.type = WATERMARK_TYPE_IMAGE;
  image.image.image_path = "/w.png";
  image.image.offset_x = 3;
  l.wmConfigs.push_back(image);
  return l;
}

TEST(LayoutEncoderTest, EncodesCompactSortedDocument) {
  const std::string expected =
      "{\"appData\":\"a\\u0000b\",\"backgroundColor\":\"#00ff00\",\"canvasHeight\":360,"
      "\"canvasWidth\":640,\"keepLastFrame\":1,"
      "\"regions\":[{\"alpha\":1.0,\"height\":0.75,\"renderMode\":0,\"uid\":4294967295,"
      "\"width\":0.5,\"x\":0.5,\"y\":0.25}],"
      "\"wmConfig\":[{\"fontFilePath\":\"\",\"fontSize\":12,\"offsetX\":0,\"offsetY\":0,"
      "\"wmHeight\":10,\"wmLitera\":\"hi \\\"x\\\"\",\"wmType\":0,\"wmWidth\":10},"
      "{\"fontSize\":10,\"offsetX\":0,\"offsetY\":0,\"wmHeight\":10,\"wmType\":1,"
      "\"wmWidth\":10},"
      "{\"imagePath\":\"/w.png\",\"offsetX\":3,\"offsetY\":0,\"wmHeight\":0,\"wmType\":2,"
      "\"wmWidth\":0}]}";
  EXPECT_EQ(LayoutEncoder::EncodeLayout(sample_layout()), expected);
}

TEST(LayoutEncoderTest, EmptyLayoutHasEmptyArraysAndRoundTrips) {
  VideoMixingLayout2 empty;
  const std::string text = LayoutEncoder::EncodeLayout(empty);
  EXPECT_EQ(text,
            "{\"appData\":\"\",\"backgroundColor\":\"\",\"canvasHeight\":0,\"canvasWidth\":0,"
            "\"keepLastFrame\":0,\"regions\":[],\"wmConfig\":[]}");
  VideoMixingLayout2 back;
  ASSERT_TRUE(LayoutEncoder::DecodeLayout(back, text));
  EXPECT_TRUE(back.regions.empty());
  EXPECT_TRUE(back.wmConfigs.empty());
}

TEST(LayoutEncoderTest, LayoutRoundTripKeepsEveryMember) {
  const VideoMixingLayout2 in = sample_layout();
  VideoMixingLayout2 out;
  ASSERT_TRUE(LayoutEncoder::DecodeLayout(out, LayoutEncoder::EncodeLayout(in)));
  EXPECT_EQ(out.canvasWidth, 640);
  EXPECT_EQ(out.appData, in.appData);
  ASSERT_EQ(out.regions.size(), 1u);
  EXPECT_EQ(out.regions[0].uid, 4294967295u);
  EXPECT_DOUBLE_EQ(out.regions[0].height, 0.75);
  EXPECT_EQ(out.regions[0].renderMode, 0);
  ASSERT_EQ(out.wmConfigs.size(), 3u);
  EXPECT_EQ(out.wmConfigs[0].litera.wm_litera, "hi \"x\"");
  EXPECT_EQ(out.wmConfigs[1].timestamp.time_zone, 0u);
  EXPECT_EQ(out.wmConfigs[2].image.image_path, "/w.png");
  EXPECT_EQ(LayoutEncoder::EncodeLayout(out), LayoutEncoder::EncodeLayout(in));
}

struct LayoutCase {
  const char* name;
  const char* text;
  bool ok;
  size_t regions;
  int render_mode;  // of the first region, when there is one
};

TEST(LayoutEncoderTest, DecodeLayoutCases) {
  const LayoutCase cases[] = {
      {"not json", "{", false, 0, 0},
      {"top level array", "[1,2]", false, 0, 0},
      {"no background", "{\"canvasWidth\":1,\"canvasHeight\":2}", false, 0, 0},
      {"minimal", "{\"canvasWidth\":1,\"canvasHeight\":2,\"backgroundColor\":\"\"}", true, 0,
       0},
      {"regions a string",
       "{\"canvasWidth\":1,\"canvasHeight\":2,\"backgroundColor\":\"\",\"regions\":\"x\"}", true,
       0, 0},
      {"region without renderMode",
       "{\"canvasWidth\":1,\"canvasHeight\":2,\"backgroundColor\":\"\",\"regions\":[{\"uid\":5}]}",
       true, 1, 0},
      {"comments allowed",
       "// c\n{\"canvasWidth\":1,\"canvasHeight\":2,\"backgroundColor\":\"\"}", true, 0, 0},
      {"width a string", "{\"canvasWidth\":\"1\",\"canvasHeight\":2,\"backgroundColor\":\"\"}",
       false, 0, 0},
      {"background an object",
       "{\"canvasWidth\":1,\"canvasHeight\":2,\"backgroundColor\":{}}", false, 0, 0},
      {"negative uid",
       "{\"canvasWidth\":1,\"canvasHeight\":2,\"backgroundColor\":\"\",\"regions\":[{\"uid\":-1}]}",
       false, 0, 0},
      {"region not an object",
       "{\"canvasWidth\":1,\"canvasHeight\":2,\"backgroundColor\":\"\",\"regions\":[{\"uid\":1},"
       "7]}",
       false, 1, 0},
      {"x a string",
       "{\"canvasWidth\":1,\"canvasHeight\":2,\"backgroundColor\":\"\",\"regions\":[{\"x\":\"a\"}"
       "]}",
       false, 0, 0},
      {"wm element not an object",
       "{\"canvasWidth\":1,\"canvasHeight\":2,\"backgroundColor\":\"\",\"wmConfig\":[1]}", false,
       0, 0},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    VideoMixingLayout2 l;
    EXPECT_EQ(LayoutEncoder::DecodeLayout(l, c.text), c.ok);
    EXPECT_EQ(l.regions.size(), c.regions);
    if (c.ok && !l.regions.empty()) {
      EXPECT_EQ(l.regions[0].renderMode, c.render_mode);
    }
  }
}

TEST(LayoutEncoderTest, FailedDecodeLeavesLayoutUnchanged) {
  VideoMixingLayout2 l;
  l.canvasWidth = 99;
  EXPECT_FALSE(LayoutEncoder::DecodeLayout(l, "{\"canvasWidth\":1}"));
  EXPECT_EQ(l.canvasWidth, 99);
}

TEST(LayoutEncoderTest, WatermarkListDocument) {
  EXPECT_EQ(LayoutEncoder::EncodeWatermarkConfigs(std::vector<WatermarkConfig2>()),
            "{\"wmConfig\":[]}");
  WatermarkConfig2 odd;
  odd.type = static_cast<linuxsdk::WatermarkType>(3);
  EXPECT_EQ(LayoutEncoder::EncodeWatermarkConfigs(std::vector<WatermarkConfig2>{odd}),
            "{\"wmConfig\":[{\"wmType\":3}]}");
}

struct WatermarkCase {
  const char* name;
  const char* text;
  bool ok;
  size_t count;
};

TEST(LayoutEncoderTest, DecodeWatermarkCases) {
  const WatermarkCase cases[] = {
      {"top level array", "[{\"wmType\":1}]", false, 0},
      {"no wmConfig", "{}", false, 0},
      {"wmConfig an object", "{\"wmConfig\":{}}", false, 0},
      {"empty list", "{\"wmConfig\":[]}", true, 0},
      {"unknown kind skipped", "{\"wmConfig\":[{\"wmType\":3},{\"wmType\":1,\"fontSize\":12}]}",
       true, 1},
      {"absent type is text", "{\"wmConfig\":[{\"wmLitera\":\"a\"}]}", true, 1},
      {"type a string", "{\"wmConfig\":[{\"wmType\":\"1\"}]}", false, 0},
      {"negative size", "{\"wmConfig\":[{\"wmType\":2,\"wmWidth\":-4}]}", false, 0},
      {"text not a string", "{\"wmConfig\":[{\"wmType\":0},{\"wmType\":0,\"wmLitera\":[]}]}",
       false, 1},
      {"whole real accepted", "{\"wmConfig\":[{\"wmType\":1.0,\"fontSize\":12.0}]}", true, 1},
  };
  for (const WatermarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WatermarkConfig2> out;
    EXPECT_EQ(LayoutEncoder::DecodeWatermarkConfigs(out, c.text), c.ok);
    EXPECT_EQ(out.size(), c.count);
  }
}

TEST(LayoutEncoderTest, DecodedMembersDoNotKeepRecordDefaults) {
  std::vector<WatermarkConfig2> out;
  ASSERT_TRUE(LayoutEncoder::DecodeWatermarkConfigs(
      out, "{\"wmConfig\":[{\"wmType\":3},{\"wmType\":1,\"fontSize\":12}]}"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, WATERMARK_TYPE_TIMESTAMP);
  EXPECT_EQ(out[0].timestamp.font_size, 12u);
  EXPECT_EQ(out[0].timestamp.offset_x, 0u);
  EXPECT_EQ(out[0].timestamp.wm_width, 0u);
  EXPECT_EQ(out[0].timestamp.wm_height, 0u);
  EXPECT_EQ(out[0].timestamp.time_zone, 0u);

  std::vector<WatermarkConfig2> text;
  ASSERT_TRUE(LayoutEncoder::DecodeWatermarkConfigs(text, "{\"wmConfig\":[{\"wmType\":0}]}"));
  EXPECT_EQ(text[0].litera.font_size, 0u);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
