// Picture processors the compositor runs, in list order, over every
// finished canvas (text, time-stamp and image watermarks), and the
// settings each kind is built from.
#pragma once

#include <cstdint>
#include <string>

#include "core_service/video_frame.h"

namespace tavro {
namespace recording {

class IYuvProcessor {
 public:
  virtual ~IYuvProcessor() = default;
  // Canvas size in pixels; false means the processor cannot draw.
  virtual bool init(uint32_t width, uint32_t height) = 0;
  // Changes the canvas in place.
  virtual bool process(video_frame& frame) = 0;
};

// Box = top-left corner (offset_x, offset_y) and size wm_width x wm_height
// on the canvas, in pixels.
struct LiteralWatermarkParams {
  std::string wm_litera;       // UTF-8
  std::string font_file_path;  // empty: the default font
  uint32_t font_size = 10;     // points at 144 dpi: 2 * font_size px per em
  uint32_t offset_x = 0;
  uint32_t offset_y = 0;
  uint32_t wm_width = 10;
  uint32_t wm_height = 10;
};

struct TimestampWatermarkParams {
  uint32_t time_zone = 0;  // carried, not used: the text is local time
  uint32_t font_size = 10;
  uint32_t offset_x = 0;
  uint32_t offset_y = 0;
  uint32_t wm_width = 10;
  uint32_t wm_height = 10;
};

struct ImageWatermarkParams {
  std::string image_path;
  uint32_t offset_x = 0;
  uint32_t offset_y = 0;
  uint32_t wm_width = 0;
  uint32_t wm_height = 0;
};

}  // namespace recording
}  // namespace tavro
