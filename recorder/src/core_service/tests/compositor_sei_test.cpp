// Layout texts: the customer's layout document and the tulo SEI layout.
#include <gtest/gtest.h>

#include "core_service/tests/compositor_fixture.h"

namespace tavro {
namespace recording {
namespace testing {
namespace {

std::string tulo(const std::string& json) {
  return std::string("tuloa9a427d1vesk") + std::string("\x01\x02", 2) + json;
}

struct expected_region {
  uint32_t uid;
  double x, y, w, h;
  render_mode mode;
  double alpha;
};

void expect_regions(const std::vector<user_view>& got,
                    const std::vector<expected_region>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].uid, want[i].uid);
    EXPECT_NEAR(got[i].x, want[i].x, 1e-6);
    EXPECT_NEAR(got[i].y, want[i].y, 1e-6);
    EXPECT_NEAR(got[i].width, want[i].w, 1e-6);
    EXPECT_NEAR(got[i].height, want[i].h, 1e-6);
    EXPECT_EQ(got[i].mode, want[i].mode);
    EXPECT_NEAR(got[i].alpha, want[i].alpha, 1e-6);
  }
}

TEST_F(CompositorTest, CustomisedLayoutIsSortedByArea) {
  ASSERT_TRUE(renderer_->on_decoded_SEI(layout_json(
      {{1, 0, 0, 0.5, 0.5, 0.5, 1},
       {2, 0, 0, 1, 1, 1.0, 0},
       {3, 0.75, 0.75, 0.25, 0.25, 0.3, 1}},
      "#102030", 1)));
  expect_regions(renderer_->regions(),
                 {{2, 0, 0, 1, 1, RENDER_MODE_CROP, 1.0},
                  {1, 0, 0, 0.5, 0.5, RENDER_MODE_FIT, 0.5},
                  {3, 0.75, 0.75, 0.25, 0.25, RENDER_MODE_FIT,
                   static_cast<double>(0.3f)}});
  EXPECT_EQ(renderer_->background_color(), 0x102030u);
  EXPECT_TRUE(renderer_->keep_last_frame());
  // Values outside [0, 1] are clamped.
  ASSERT_TRUE(set_layout({{4, -0.5, 1.5, 2, 0.5}}));
  expect_regions(renderer_->regions(),
                 {{4, 0, 1, 1, 0.5, RENDER_MODE_CROP, 1.0}});
  EXPECT_FALSE(renderer_->keep_last_frame());
}

TEST_F(CompositorTest, LayoutCanvasSizeDoesNotChangeTheCanvas) {
  user_with_picture(1, kRed);
  std::string json = layout_json({{1, 0.5, 0.5, 0.5, 0.5}});
  const std::string from = "\"canvasWidth\":640,\"canvasHeight\":360";
  json.replace(json.find(from), from.size(),
               "\"canvasWidth\":1920,\"canvasHeight\":1080");
  ASSERT_TRUE(renderer_->on_decoded_SEI(json));
  const engine_picture canvas = capture();
  EXPECT_TRUE(near(sample(canvas, 318, 178), kBlack));
  EXPECT_TRUE(near(sample(canvas, 320, 180), kRed));
  EXPECT_TRUE(near(sample(canvas, 639, 359), kRed));
}

TEST_F(CompositorTest, TuloLayoutPutsTheMainUserUnderTheOthers) {
  struct row {
    const char* json;
    std::vector<expected_region> want;
  };
  const std::vector<row> rows = {
      {R"({"mid":"1001","has":[{"id":"1002","x":0.7,"y":0.7,"w":0.25,"h":0.25}]})",
       {{1001, 0, 0, 1, 1, RENDER_MODE_CROP, 1},
        {1002, 0.7f, 0.7f, 0.25, 0.25, RENDER_MODE_CROP, 1}}},
      {R"({"mid":"0x3E9","has":[]})", {{1001, 0, 0, 1, 1, RENDER_MODE_CROP, 1}}},
      {R"({"mid":"010","has":[]})", {{8, 0, 0, 1, 1, RENDER_MODE_CROP, 1}}},
      // A number as id is its decimal text; null and booleans as numbers.
      {R"({"mid":"7","has":[{"id":42,"x":null,"y":true,"w":0.5}]})",
       {{7, 0, 0, 1, 1, RENDER_MODE_CROP, 1},
        {42, 0, 1, 0.5, 0, RENDER_MODE_CROP, 1}}},
      // Comments are allowed; drawing order is kept, no sort.
      {"{\"mid\":\"5\", /* main */ \"has\":[{\"id\":\"6\",\"w\":0.1,\"h\":0.1},"
       "{\"id\":\"7\",\"w\":0.9,\"h\":0.9}]}",
       {{5, 0, 0, 1, 1, RENDER_MODE_CROP, 1},
        {6, 0, 0, 0.1f, 0.1f, RENDER_MODE_CROP, 1},
        {7, 0, 0, 0.9f, 0.9f, RENDER_MODE_CROP, 1}}},
      {R"({"mid":"3","has":[{"id":"4","x":1.5,"y":-1,"w":0.5,"h":0.5}]})",
       {{3, 0, 0, 1, 1, RENDER_MODE_CROP, 1},
        {4, 1, 0, 0.5, 0.5, RENDER_MODE_CROP, 1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.json);
    ASSERT_TRUE(renderer_->on_decoded_SEI(tulo(r.json)));
    expect_regions(renderer_->regions(), r.want);
  }
}

TEST_F(CompositorTest, TuloLayoutKeepsColourKeepLastAndWatermarks) {
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}}, "#FF0000", 1));
  ASSERT_TRUE(renderer_->on_decoded_SEI(tulo(R"({"mid":"9","has":[]})")));
  EXPECT_EQ(renderer_->background_color(), 0xFF0000u);
  EXPECT_TRUE(renderer_->keep_last_frame());
  user_with_picture(9, kBlue);
  user_with_picture(1, kRed);
  EXPECT_TRUE(near(sample(capture(), 10, 10), kBlue));
}

TEST_F(CompositorTest, MalformedLayoutTextsChangeNothing) {
  const std::string deep(5000, '[');
  const std::vector<std::string> texts = {
      "",
      "not json",
      "{\"canvasWidth\":640}",
      "[1,2,3]",
      std::string("tuloa9a427d1vesk", 16),
      std::string("tuloa9a427d1vesk\x01", 17),
      tulo(""),
      tulo("not json"),
      tulo("{\"mid\":\"5\""),
      tulo("[1,2]"),
      tulo("\"text\""),
      tulo("null"),
      tulo(R"({"mid":1001,"has":[]})"),
      tulo(R"({"mid":"0","has":[]})"),
      tulo(R"({"mid":"abc","has":[]})"),
      tulo(R"({"mid":"4294967296","has":[]})"),
      tulo(R"({"has":[]})"),
      tulo(R"({"mid":"5"})"),
      tulo(R"({"mid":"5","has":{"id":"6"}})"),
      tulo(R"({"mid":"5","has":[7]})"),
      tulo(R"({"mid":"5","has":[null]})"),
      tulo(R"({"mid":"5","has":[{"id":["6"]}]})"),
      tulo(R"({"mid":"5","has":[{"id":{}}]})"),
      tulo(R"({"mid":"5","has":[{"id":"6","x":"0.5"}]})"),
      tulo(R"({"mid":"5","has":[{"id":"6","h":[0.5]}]})"),
      tulo(R"({"mid":"5","has":[{"id":"6","w":{"v":1}}]})"),
      tulo(deep),
      std::string("\xff\xfe\x00\x01garbage", 11),
  };
  ASSERT_TRUE(set_layout({{1, 0, 0, 1, 1}, {2, 0, 0, 0.5, 0.5}}, "#FF0000", 1));
  const std::vector<user_view> before = renderer_->regions();
  for (const std::string& t : texts) {
    SCOPED_TRACE(::testing::PrintToString(t.substr(0, 60)));
    EXPECT_FALSE(renderer_->on_decoded_SEI(t));
    const std::vector<user_view> now = renderer_->regions();
    ASSERT_EQ(now.size(), before.size());
    for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].uid, before[i].uid);
    EXPECT_EQ(renderer_->background_color(), 0xFF0000u);
    EXPECT_TRUE(renderer_->keep_last_frame());
  }
  EXPECT_FALSE(renderer_->on_tulo_SEI(nullptr, 0));
  const std::string log = log_text();
  EXPECT_NE(log.find("Decode layout failed."), std::string::npos);
  EXPECT_NE(log.find("invalid mid value type: 1"), std::string::npos);
  EXPECT_NE(log.find("invalid mid value type: 0"), std::string::npos);
  EXPECT_NE(log.find("invalid mid value 0"), std::string::npos);
  EXPECT_NE(log.find("invalid has value type: 7"), std::string::npos);
  EXPECT_NE(log.find("invalid SEI "), std::string::npos);
}

}  // namespace
}  // namespace testing
}  // namespace recording
}  // namespace tavro
