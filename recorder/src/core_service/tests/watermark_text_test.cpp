#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core_service/watermark_literal.h"
#include "core_service/watermark_timestamp.h"
#include "frame_fixtures.h"
#include "watermark_log_fixture.h"

namespace tavro {
namespace recording {
namespace {

using testing::luma;
using testing::solid;

constexpr uint32_t kW = 320;
constexpr uint32_t kH = 180;

struct Ink {
  uint32_t changed = 0;
  uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;  // inclusive
  bool brighter_only = true;
  bool darker_only = true;
};

Ink compare_luma(video_frame& before, video_frame& after) {
  Ink ink;
  for (uint32_t y = 0; y < after.height; ++y) {
    for (uint32_t x = 0; x < after.width; ++x) {
      const int b = luma(before, x, y);
      const int a = luma(after, x, y);
      if (a == b) continue;
      ++ink.changed;
      ink.x0 = std::min(ink.x0, x);
      ink.y0 = std::min(ink.y0, y);
      ink.x1 = std::max(ink.x1, x);
      ink.y1 = std::max(ink.y1, y);
      if (a < b) ink.brighter_only = false;
      if (a > b) ink.darker_only = false;
    }
  }
  return ink;
}

bool same_chroma(const video_frame& a, const video_frame& b) {
  const size_t n = static_cast<size_t>(a.u_stride) * (a.height / 2);
  return std::equal(a.u_plane, a.u_plane + n, b.u_plane) &&
         std::equal(a.v_plane, a.v_plane + n, b.v_plane);
}

// Ink (non-zero coverage) in bitmap rows [first, last).
uint32_t ink_in_rows(const LiteralWatermarkProcessor& p, uint32_t first,
                     uint32_t last) {
  uint32_t n = 0;
  for (uint32_t r = first; r < std::min(last, p.bitmap_height()); ++r) {
    for (uint32_t c = 0; c < p.bitmap_width(); ++c) {
      n += p.bitmap()[static_cast<size_t>(r) * p.bitmap_width() + c] != 0;
    }
  }
  return n;
}

LiteralWatermarkParams text_box(const std::string& text, uint32_t x,
                                uint32_t y, uint32_t w, uint32_t h) {
  LiteralWatermarkParams p;
  p.wm_litera = text;
  p.offset_x = x;
  p.offset_y = y;
  p.wm_width = w;
  p.wm_height = h;
  return p;
}

class TextWatermark : public testing::LoggedTest {};

TEST_F(TextWatermark, InkOnlyInsideTheBoxAndNeverInChroma) {
  struct Case {
    uint8_t ground;
    bool brighter;  // dark ground takes white ink, light ground black ink
  };
  for (const Case& c : {Case{40, true}, Case{200, false}}) {
    SCOPED_TRACE(static_cast<int>(c.ground));
    LiteralWatermarkProcessor p(cfg_, text_box("Hello 123", 20, 30, 200, 60));
    ASSERT_TRUE(p.init(kW, kH));
    video_frame before = solid(kW, kH, c.ground, 90, 160);
    video_frame canvas = solid(kW, kH, c.ground, 90, 160);
    ASSERT_TRUE(p.process(canvas));
    const Ink ink = compare_luma(before, canvas);
    EXPECT_GT(ink.changed, 100u);
    EXPECT_GE(ink.x0, 20u);
    EXPECT_LT(ink.x1, 220u);
    EXPECT_GE(ink.y0, 30u);
    EXPECT_LT(ink.y1, 90u);
    EXPECT_EQ(c.brighter ? ink.brighter_only : ink.darker_only, true);
    EXPECT_TRUE(same_chroma(before, canvas));
  }
  EXPECT_NE(log_text().find(" FT init complete."), std::string::npos);
}

TEST_F(TextWatermark, TheBuiltInFontDrawsCjkAndLatinTextWithoutAFontFile) {
  const std::string saved = LiteralWatermarkProcessor::defaultFontPath();
  LiteralWatermarkProcessor::setDefaultFontPath("");  // the built-in font
  {
    LiteralWatermarkProcessor p(cfg_, text_box("\u5f55\u5236 test", 20, 30, 240, 60));
    ASSERT_TRUE(p.init(kW, kH));
    video_frame before = solid(kW, kH, 40, 128, 128);
    video_frame canvas = solid(kW, kH, 40, 128, 128);
    ASSERT_TRUE(p.process(canvas));
    const Ink ink = compare_luma(before, canvas);
    EXPECT_GT(ink.changed, 200u);
    EXPECT_GE(ink.x0, 20u);
    EXPECT_LT(ink.y1, 90u);
  }
  // Real glyphs, not one missing-glyph box twice: the two characters of each
  // pair differ (CJK, and the digits and signs of the time-stamp watermark).
  const std::pair<const char*, const char*> pairs[] = {
      {"\u5f55", "\u5236"}, {"0", "1"}, {"2", "6"}, {"-", ":"}, {"a", "T"}};
  for (const auto& pair : pairs) {
    std::vector<std::vector<uint8_t>> bitmaps;
    for (const char* text : {pair.first, pair.second}) {
      LiteralWatermarkProcessor p(cfg_, text_box(text, 0, 0, 100, 60));
      ASSERT_TRUE(p.init(kW, kH));
      ASSERT_GT(ink_in_rows(p, 0, p.bitmap_height()), 5u) << text;
      bitmaps.push_back(p.bitmap());
    }
    EXPECT_TRUE(bitmaps[0] != bitmaps[1]) << pair.first << " " << pair.second;
  }
  LiteralWatermarkProcessor::setDefaultFontPath(saved);
}

TEST_F(TextWatermark, LinesWrapAtTheBoxWidthAndAtLineFeeds) {
  struct Case {
    const char* name;
    const char* text;
    uint32_t box_width;
    uint32_t lines;           // bitmap height in lines
    bool inked[3];            // ink in line 1, 2, 3
  };
  const Case cases[] = {
      {"fits", "WWWWWWWW", 400, 1, {true, false, false}},
      {"wraps", "WWWWWWWW", 100, 2, {true, true, false}},
      {"line feed", "A\nB", 400, 2, {true, true, false}},
      {"empty line", "A\n\nB", 400, 3, {true, false, true}},
      // A glyph wider than the box wraps even at the start of a line.
      {"glyph wider than box", "W", 5, 2, {false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiteralWatermarkProcessor p(cfg_, text_box(c.text, 0, 0, c.box_width, 100));
    ASSERT_TRUE(p.init(kW, kH));
    const uint32_t line = p.line_height();
    ASSERT_GT(line, 20u);  // 20-pixel em plus line gap
    EXPECT_EQ(p.bitmap_height(), c.lines * line);
    for (uint32_t l = 0; l < 3; ++l) {
      EXPECT_EQ(ink_in_rows(p, l * line, (l + 1) * line) > 0, c.inked[l])
          << "line " << l + 1;
    }
    if (std::string(c.name) == "wraps") {
      EXPECT_LE(p.bitmap_width(), 100u);
    }
  }
  // B starts the second line: its ink begins near column 0 (within the
  // font's left bearing), not after the four A's.
  LiteralWatermarkProcessor p(cfg_, text_box("AAAA\nB", 0, 0, 400, 100));
  ASSERT_TRUE(p.init(kW, kH));
  uint32_t first_col = UINT32_MAX;
  for (uint32_t r = p.line_height(); r < p.bitmap_height(); ++r) {
    for (uint32_t c = 0; c < p.bitmap_width(); ++c) {
      if (p.bitmap()[r * p.bitmap_width() + c] != 0) first_col = std::min(first_col, c);
    }
  }
  EXPECT_LT(first_col, 10u);
}

TEST_F(TextWatermark, LayoutStopsBelowTheBox) {
  // Box two lines high: the line whose top passes it is still built, the
  // rest is not, and only the box's rows are drawn.
  LiteralWatermarkProcessor p(cfg_, text_box("A\nB\nC\nD\nE\nF", 0, 0, 100, 30));
  ASSERT_TRUE(p.init(kW, kH));
  EXPECT_EQ(p.bitmap_height(), 3 * p.line_height());
  video_frame before = solid(kW, kH, 40, 128, 128);
  video_frame canvas = solid(kW, kH, 40, 128, 128);
  ASSERT_TRUE(p.process(canvas));
  EXPECT_LT(compare_luma(before, canvas).y1, 30u);
}

TEST_F(TextWatermark, EmptyTextIsOneEmptyLine) {
  LiteralWatermarkProcessor p(cfg_, text_box("", 10, 10, 100, 50));
  ASSERT_TRUE(p.init(kW, kH));
  EXPECT_EQ(p.bitmap_width(), 0u);
  EXPECT_EQ(p.bitmap_height(), p.line_height());
  video_frame before = solid(kW, kH, 40, 128, 128);
  video_frame canvas = solid(kW, kH, 40, 128, 128);
  EXPECT_TRUE(p.process(canvas));
  EXPECT_EQ(compare_luma(before, canvas).changed, 0u);
}

TEST_F(TextWatermark, BlendPushesLumaAwayFromItself) {
  struct Case {
    uint8_t coverage;
    uint8_t y;
    uint8_t want;
  };
  const Case cases[] = {
      {255, 50, 255}, {255, 200, 0}, {255, 127, 255}, {255, 128, 0},
      {128, 100, 177}, {128, 200, 99}, {0, 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.y));
    video_frame canvas = solid(64, 32, c.y, 128, 128);
    const std::vector<uint8_t> bitmap(16 * 8, c.coverage);
    blend_coverage_luma(canvas, bitmap.data(), 16, 8, 4, 2, 16, 8);
    EXPECT_EQ(luma(canvas, 4, 2), c.want);
    EXPECT_EQ(luma(canvas, 19, 9), c.want);
    EXPECT_EQ(luma(canvas, 20, 9), c.y);
    EXPECT_EQ(luma(canvas, 19, 10), c.y);
    EXPECT_EQ(luma(canvas, 3, 2), c.y);
  }
  // Clipped by the box and by the canvas edges.
  testing::tight_planes tight(64, 32, 50, 128, 128);
  video_frame canvas = tight.borrow();
  const std::vector<uint8_t> full(100 * 100, 255);
  blend_coverage_luma(canvas, full.data(), 100, 100, 60, 28, 100, 100);
  EXPECT_EQ(tight.y_bytes.back(), 255);
  EXPECT_EQ(tight.y_bytes[27 * 64 + 63], 50);
  blend_coverage_luma(canvas, full.data(), 100, 100, 0, 0, 3, 2);
  EXPECT_EQ(luma(canvas, 2, 1), 255);
  EXPECT_EQ(luma(canvas, 3, 1), 50);
  EXPECT_EQ(luma(canvas, 2, 2), 50);
}

TEST_F(TextWatermark, NewConfigurationClipsTheBoxToTheCanvas) {
  LiteralWatermarkProcessor p(cfg_, text_box("x", 0, 0, 100, 50));
  ASSERT_TRUE(p.init(kW, kH));
  struct Case {
    uint32_t x, y, w, h;
    uint32_t want_w, want_h;
  };
  const Case cases[] = {
      {300, 10, 100, 50, 20, 50},
      {10, 170, 100, 50, 100, 10},
      {320, 10, 100, 50, 0, 50},
      {0xFFFFFFF0u, 0, 0x20, 50, 0, 50},
      {10, 10, 0xFFFFFFFFu, 50, 310, 50},
      {10, 180, 100, 50, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_TRUE(p.updateWatermarkConfig(text_box("Wide text here", c.x, c.y, c.w, c.h)));
    EXPECT_EQ(p.wm_width(), c.want_w);
    EXPECT_EQ(p.wm_height(), c.want_h);
    testing::tight_planes tight(kW, kH, 40, 128, 128);
    video_frame canvas = tight.borrow();
    EXPECT_TRUE(p.process(canvas));  // edges clip; nothing past them
  }
}

TEST_F(TextWatermark, UnusableFontOrTextGivesNoWatermark) {
  const std::string corrupt = file("corrupt.ttf");
  std::ofstream(corrupt) << "not a font at all";
  struct Case {
    const char* name;
    std::string font;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"missing font", "/nonexistent/font.ttf", "Hi",
       " FT Face init failed. fontPath:/nonexistent/font.ttf"},
      {"corrupt font", corrupt, "Hi", " FT Face init failed. fontPath:" + corrupt},
      {"truncated text", "", "ab\xE4\xB8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiteralWatermarkParams params = text_box(c.text, 0, 0, 100, 50);
    params.font_file_path = c.font;
    LiteralWatermarkProcessor p(cfg_, params);
    EXPECT_FALSE(p.init(kW, kH));
    video_frame before = solid(kW, kH, 40, 128, 128);
    video_frame canvas = solid(kW, kH, 40, 128, 128);
    p.process(canvas);
    EXPECT_EQ(compare_luma(before, canvas).changed, 0u);
    if (!c.message.empty()) {
      EXPECT_NE(log_text().find(c.message), std::string::npos) << log_text();
      EXPECT_FALSE(p.process(canvas));
    }
  }
  // The default font is a setting: a missing default fails the same way.
  const std::string saved = LiteralWatermarkProcessor::defaultFontPath();
  LiteralWatermarkProcessor::setDefaultFontPath("/nonexistent/default.ttf");
  LiteralWatermarkProcessor p(cfg_, text_box("Hi", 0, 0, 100, 50));
  EXPECT_FALSE(p.init(kW, kH));
  TimestampWatermarkProcessor ts(cfg_);
  EXPECT_FALSE(ts.init(kW, kH));
  LiteralWatermarkProcessor::setDefaultFontPath(saved);
  EXPECT_EQ(log_count(" FT Face init failed. fontPath:/nonexistent/default.ttf"), 2u);
}

TEST_F(TextWatermark, HugeTextBitmapIsRefused) {
  // 20 glyphs at a 2000-pixel em: about 40000 x 2300 coverage bytes.
  LiteralWatermarkParams params =
      text_box("WWWWWWWWWWWWWWWWWWWW", 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
  params.font_size = 1000;
  LiteralWatermarkProcessor p(cfg_, params);
  EXPECT_FALSE(p.init(kW, kH));
  EXPECT_NE(log_text().find("text bitmap too large"), std::string::npos);
}

TEST_F(TextWatermark, TimestampShowsTheLocalDateAndTime) {
  const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(timestamp_watermark_text(), form))
      << timestamp_watermark_text();

  base::log_config::set_enabled_level(base::DEBUG_LOG);  // every line formats
  TimestampWatermarkParams config;
  config.time_zone = 8;  // has no effect on the text
  config.font_size = 10;
  config.offset_x = 10;
  config.offset_y = 20;
  config.wm_width = 300;
  config.wm_height = 40;
  TimestampWatermarkProcessor ts(cfg_, config);
  ASSERT_TRUE(ts.init(kW, kH));
  // The drawn text is the one of this second: compare with a text
  // watermark of the same text, retrying across a second boundary.
  bool compared = false;
  for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
    video_frame drawn = solid(kW, kH, 40, 128, 128);
    const std::string before = timestamp_watermark_text();
    ASSERT_TRUE(ts.process(drawn));
    if (timestamp_watermark_text() != before) continue;
    LiteralWatermarkProcessor text(cfg_, text_box(before, 10, 20, 300, 40));
    ASSERT_TRUE(text.init(kW, kH));
    video_frame expected = solid(kW, kH, 40, 128, 128);
    ASSERT_TRUE(text.process(expected));
    video_frame ground = solid(kW, kH, 40, 128, 128);
    const Ink ink = compare_luma(ground, drawn);
    EXPECT_GT(ink.changed, 100u);
    EXPECT_GE(ink.x0, 10u);
    EXPECT_LT(ink.y1, 60u);
    EXPECT_EQ(compare_luma(expected, drawn).changed, 0u);
    compared = true;
  }
  EXPECT_TRUE(compared);
  EXPECT_EQ(ts.text_processor().wm_width(), 300u);
  EXPECT_NE(log_text().find("water mark width : "), std::string::npos);
  EXPECT_TRUE(ts.updateWatermarkConfig(config));
  EXPECT_NE(log_text().find("updateWatermarkConfig, timestmap"), std::string::npos);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
