#include "core_service/watermark_literal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "core_service/utf8_decode.h"
#include "core_service/watermark_font.h"

#ifndef TAVRO_WATERMARK_FONT
#define TAVRO_WATERMARK_FONT ""
#endif

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kWatermarkLiteralModule = base::TAVRO_LOG_MODULE_RTMP_RENDER;

// A text bitmap never needs more than this; a larger one comes from an
// absurd box or text and is refused rather than allocated.
constexpr int64_t kMaxBitmapBytes = int64_t{64} << 20;

std::mutex& default_font_mutex() {
  static std::mutex m;
  return m;
}

std::string& default_font() {
  static std::string path = TAVRO_WATERMARK_FONT;
  return path;
}

}  // namespace

void blend_coverage_luma(video_frame& canvas, const uint8_t* bitmap,
                         uint32_t bmp_width, uint32_t bmp_height,
                         uint32_t offset_x, uint32_t offset_y,
                         uint32_t wm_width, uint32_t wm_height) {
  if (canvas.y_plane == nullptr || bitmap == nullptr) return;
  if (bmp_height == 0 || wm_height == 0 || offset_y >= canvas.height) return;
  if (bmp_width == 0 || wm_width == 0 || offset_x >= canvas.width) return;
  const uint32_t rows = std::min({bmp_height, wm_height, canvas.height - offset_y});
  const uint32_t cols = std::min({bmp_width, wm_width, canvas.width - offset_x});
  for (uint32_t i = 0; i < rows; ++i) {
    const uint8_t* coverage = bitmap + static_cast<size_t>(i) * bmp_width;
    uint8_t* luma = canvas.y_plane +
                    static_cast<size_t>(offset_y + i) * canvas.y_stride + offset_x;
    for (uint32_t j = 0; j < cols; ++j) {
      const unsigned a = coverage[j];
      if (a == 0) continue;
      const unsigned y = luma[j];
      const unsigned target = y >= 128 ? 0 : 255;
      luma[j] = static_cast<uint8_t>((target * a + (255 - a) * y) / 255);
    }
  }
}

void LiteralWatermarkProcessor::setDefaultFontPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(default_font_mutex());
  default_font() = path;
}

std::string LiteralWatermarkProcessor::defaultFontPath() {
  std::lock_guard<std::mutex> guard(default_font_mutex());
  return default_font();
}

bool LiteralWatermarkProcessor::utf2Wchar(const char* text, unsigned& length,
                                          unsigned& code) {
  return recording::utf2Wchar(text, length, code);
}

bool LiteralWatermarkProcessor::utf2wstring(const std::string& text,
                                            std::u32string& out) {
  return recording::utf2wstring(text, out);
}

LiteralWatermarkProcessor::LiteralWatermarkProcessor(base::ConfigManager& cfg_mgr)
    : cfg_mgr_(&cfg_mgr) {}

LiteralWatermarkProcessor::LiteralWatermarkProcessor(
    base::ConfigManager& cfg_mgr, const LiteralWatermarkParams& config)
    : cfg_mgr_(&cfg_mgr),
      wm_litera_(config.wm_litera),
      font_file_path_(config.font_file_path),
      font_size_(config.font_size),
      offset_x_(config.offset_x),
      offset_y_(config.offset_y),
      wm_width_(config.wm_width),
      wm_height_(config.wm_height) {}

LiteralWatermarkProcessor::~LiteralWatermarkProcessor() {
  if (face_ != nullptr) FT_Done_Face(face_);
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

bool LiteralWatermarkProcessor::init(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> guard(lock_);
  canvas_width_ = width;
  canvas_height_ = height;
  if (library_ != nullptr && face_ != nullptr) return true;
  if (library_ == nullptr && FT_Init_FreeType(&library_) != 0) {
    library_ = nullptr;
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkLiteralModule, "FT library init failed.");
    return false;
  }
  const std::string path =
      font_file_path_.empty() ? defaultFontPath() : font_file_path_;
  if (open_watermark_face(library_, path, &face_) != 0) {
    face_ = nullptr;
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkLiteralModule,
              " FT Face init failed. fontPath:%s", path.empty() ? "(built-in)" : path.c_str());
    return false;
  }
  FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
  slot_ = face_->glyph;
  TAVRO_LOG(cfg_mgr_, base::INFO_LOG, kWatermarkLiteralModule, " FT init complete.");
  return updateWatermarkBmp();
}

bool LiteralWatermarkProcessor::load_glyph(char32_t code) {
  const FT_UInt index = FT_Get_Char_Index(face_, code & 0xFFFF);
  if (FT_Load_Glyph(face_, index, FT_LOAD_NO_BITMAP | FT_LOAD_FORCE_AUTOHINT) != 0) {
    return false;
  }
  if (slot_->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(slot_, FT_RENDER_MODE_NORMAL) != 0) {
    return false;
  }
  return true;
}

void LiteralWatermarkProcessor::layout(const std::u32string& codes, bool draw,
                                       int64_t& width, int64_t& top,
                                       int32_t ascent) {
  const int64_t box_width = wm_width_;
  const int64_t box_height = wm_height_;
  const int64_t line = line_height_;
  int64_t x = 0;
  int64_t y = 0;
  int64_t widest = 0;
  for (const char32_t code : codes) {
    if (code == U'\n') {
      widest = std::max(widest, x);
      x = 0;
      y += line;
    } else if (!load_glyph(code)) {
      TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkLiteralModule,
                "Failed to load char for : %u",
                static_cast<unsigned>(code & 0xFFFF));
      x += font_size_;
    } else {
      const int64_t advance = slot_->advance.x / 64;
      if (x + advance > box_width) {  // wrap before this glyph
        widest = std::max(widest, x);
        y += line;
        x = 0;
      }
      if (draw) {
        const FT_Bitmap& glyph = slot_->bitmap;
        TAVRO_LOG(cfg_mgr_, base::DEBUG_LOG, kWatermarkLiteralModule,
                  "Loaded for : %u, top : %d, rows : %u, left : %d width : %u",
                  static_cast<unsigned>(code), slot_->bitmap_top, glyph.rows,
                  slot_->bitmap_left, glyph.width);
        for (unsigned r = 0; r < glyph.rows; ++r) {
          const int64_t row = ascent + y + r - slot_->bitmap_top;
          if (row < 0 || row >= bmp_height_) continue;
          const uint8_t* src =
              glyph.buffer + static_cast<ptrdiff_t>(r) * glyph.pitch;
          for (unsigned k = 0; k < glyph.width; ++k) {
            const int64_t col = x + slot_->bitmap_left + k;
            if (col < 0 || col >= bmp_width_) continue;
            bitmap_[static_cast<size_t>(row) * bmp_width_ + col] = src[k];
          }
        }
      }
      x += advance;
    }
    if (y > box_height) break;
  }
  width = std::max(widest, x);
  top = y;
}

bool LiteralWatermarkProcessor::updateWatermarkBmp() {
  if (library_ == nullptr || face_ == nullptr) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkLiteralModule,
              "updateWatermarkBmp FT_Library not inited");
    return false;
  }
  std::u32string codes;
  if (!recording::utf2wstring(wm_litera_, codes)) return false;

  const FT_F26Dot6 size = static_cast<FT_F26Dot6>(font_size_) * 64;
  FT_Set_Char_Size(face_, size, size, 144, 144);
  const int32_t line = static_cast<int32_t>(face_->size->metrics.height / 64);
  const int32_t ascent = static_cast<int32_t>(face_->size->metrics.ascender / 64);
  line_height_ = line > 0 ? static_cast<uint32_t>(line) : 0;

  int64_t width = 0;
  int64_t top = 0;
  layout(codes, false, width, top, ascent);
  const int64_t height = top + line_height_;
  TAVRO_LOG(cfg_mgr_, base::DEBUG_LOG, kWatermarkLiteralModule, "height: %lld ,total_width : %lld",
            static_cast<long long>(line_height_), static_cast<long long>(width));
  if (width > 0 && height > kMaxBitmapBytes / width) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kWatermarkLiteralModule,
              "updateWatermarkBmp text bitmap too large: %lld x %lld",
              static_cast<long long>(width), static_cast<long long>(height));
    return false;
  }
  bmp_width_ = static_cast<uint32_t>(width);
  bmp_height_ = static_cast<uint32_t>(height);
  bitmap_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  layout(codes, true, width, top, ascent);
  TAVRO_LOG(cfg_mgr_, base::DEBUG_LOG, kWatermarkLiteralModule,
            "water mark width : %u, height :%u", bmp_width_, bmp_height_);
  return true;
}

bool LiteralWatermarkProcessor::process(video_frame& frame) {
  if (library_ == nullptr || face_ == nullptr) return false;
  blend_coverage_luma(frame, bitmap_.data(), bmp_width_, bmp_height_,
                      offset_x_, offset_y_, wm_width_, wm_height_);
  return true;
}

bool LiteralWatermarkProcessor::updateWatermarkConfig(
    const LiteralWatermarkParams& config) {
  TAVRO_LOG(cfg_mgr_, base::DEBUG_LOG, kWatermarkLiteralModule,
            "updateWatermarkConfig, Litera: %s, font size : %u, offset_x : %u, "
            "offset y : %u, wm_width : %u, wm_height : %u",
            config.wm_litera.c_str(), config.font_size, config.offset_x,
            config.offset_y, config.wm_width, config.wm_height);
  std::lock_guard<std::mutex> guard(lock_);
  wm_litera_ = config.wm_litera;
  font_file_path_ = config.font_file_path;
  font_size_ = config.font_size;
  offset_x_ = config.offset_x;
  offset_y_ = config.offset_y;
  wm_width_ = config.wm_width;
  wm_height_ = config.wm_height;
  // 64-bit sums: a huge offset must not wrap past the canvas test.
  if (offset_x_ >= canvas_width_) {
    wm_width_ = 0;
  } else if (uint64_t{offset_x_} + wm_width_ > canvas_width_) {
    wm_width_ = canvas_width_ - offset_x_;
  }
  if (offset_y_ >= canvas_height_) {
    wm_height_ = 0;
  } else if (uint64_t{offset_y_} + wm_height_ > canvas_height_) {
    wm_height_ = canvas_height_ - offset_y_;
  }
  return updateWatermarkBmp();
}

}  // namespace recording
}  // namespace tavro
