// Text watermark: the text is laid out with FreeType into an 8-bit
// coverage bitmap, wrapped at the box width, and blended into the luma
// plane only, towards white on dark pixels and black on light ones.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core_service/watermark.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// Blends a coverage bitmap (0 no ink .. 255 full ink, bmp_width bytes a
// row) into the canvas luma at (offset_x, offset_y), clipped to the box
// and the canvas: Y' = (T * a + (255 - a) * Y) / 255, T = 0 when Y >= 128
// else 255. Chroma is untouched.
void blend_coverage_luma(video_frame& canvas, const uint8_t* bitmap,
                         uint32_t bmp_width, uint32_t bmp_height,
                         uint32_t offset_x, uint32_t offset_y,
                         uint32_t wm_width, uint32_t wm_height);

class LiteralWatermarkProcessor : public IYuvProcessor {
 public:
  // Font file used when a text names none (a process-wide setting); empty,
  // the default, is the font built into the program.
  static void setDefaultFontPath(const std::string& path);
  static std::string defaultFontPath();

  explicit LiteralWatermarkProcessor(base::ConfigManager& cfg_mgr);
  LiteralWatermarkProcessor(base::ConfigManager& cfg_mgr,
                            const LiteralWatermarkParams& config);
  ~LiteralWatermarkProcessor() override;
  LiteralWatermarkProcessor(const LiteralWatermarkProcessor&) = delete;
  LiteralWatermarkProcessor& operator=(const LiteralWatermarkProcessor&) = delete;

  bool init(uint32_t width, uint32_t height) override;
  bool process(video_frame& frame) override;

  // Replaces the settings, clips the box to the canvas, rebuilds the
  // bitmap. The font stays the one the first successful init loaded.
  bool updateWatermarkConfig(const LiteralWatermarkParams& config);
  // Caller holds the lock.
  bool updateWatermarkBmp();

  static bool utf2Wchar(const char* text, unsigned& length, unsigned& code);
  static bool utf2wstring(const std::string& text, std::u32string& out);

  uint32_t bitmap_width() const { return bmp_width_; }
  uint32_t bitmap_height() const { return bmp_height_; }
  const std::vector<uint8_t>& bitmap() const { return bitmap_; }
  uint32_t line_height() const { return line_height_; }
  uint32_t wm_width() const { return wm_width_; }
  uint32_t wm_height() const { return wm_height_; }

 private:
  // Loads and renders one glyph into the slot; false when it cannot.
  bool load_glyph(char32_t code);
  // Both layout passes; with draw false only the extent is measured.
  void layout(const std::u32string& codes, bool draw, int64_t& width,
              int64_t& top, int32_t ascent);

  base::ConfigManager* cfg_mgr_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  FT_GlyphSlot slot_ = nullptr;
  std::vector<uint8_t> bitmap_;
  std::string wm_litera_;
  std::string font_file_path_;
  uint32_t font_size_ = 10;
  uint32_t offset_x_ = 0;
  uint32_t offset_y_ = 0;
  uint32_t wm_width_ = 10;
  uint32_t wm_height_ = 10;
  uint32_t bmp_width_ = 0;
  uint32_t bmp_height_ = 0;
  uint32_t line_height_ = 0;
  std::mutex lock_;
  uint32_t canvas_width_ = 0;
  uint32_t canvas_height_ = 0;
};

}  // namespace recording
}  // namespace tavro
