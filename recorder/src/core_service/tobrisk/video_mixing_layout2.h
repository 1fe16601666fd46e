// Owning forms of a mixing layout and of watermark configurations: what
// the library builds from the customer's records and what the service
// decodes from the layout and watermark JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RecordingEngineTypes.h"

namespace tavro {
namespace recording {

struct LiteraWatermarkConfig2 {
  std::string wm_litera;       // UTF-8
  std::string font_file_path;  // empty: the service's built-in font
  uint32_t font_size = 10;
  uint32_t offset_x = 0;
  uint32_t offset_y = 0;
  uint32_t wm_width = 10;
  uint32_t wm_height = 10;
};

struct TimestampWatermarkConfig2 {
  uint32_t time_zone = 0;  // never encoded
  uint32_t font_size = 10;
  uint32_t offset_x = 0;
  uint32_t offset_y = 0;
  uint32_t wm_width = 10;
  uint32_t wm_height = 10;
};

struct ImageWatermarkConfig2 {
  std::string image_path;
  uint32_t offset_x = 0;
  uint32_t offset_y = 0;
  uint32_t wm_width = 0;
  uint32_t wm_height = 0;
};

// All three kinds side by side; only the one named by type means anything.
struct WatermarkConfig2 {
  linuxsdk::WatermarkType type = linuxsdk::WATERMARK_TYPE_LITERA;
  LiteraWatermarkConfig2 litera;
  TimestampWatermarkConfig2 timestamp;
  ImageWatermarkConfig2 image;
};

struct VideoMixingLayout2 {
  struct Region {
    uint32_t uid = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double alpha = 0;
    int32_t renderMode = 1;
  };

  int32_t canvasWidth = 0;
  int32_t canvasHeight = 0;
  std::string backgroundColor;
  std::vector<Region> regions;
  std::string appData;  // opaque bytes, NULs included
  int32_t keepLastFrame = 0;
  std::vector<WatermarkConfig2> wmConfigs;
};

// JSON member names of the layout and watermark documents.
namespace VideoMixingLayoutField {
constexpr const char* canvas_width = "canvasWidth";
constexpr const char* canvas_height = "canvasHeight";
constexpr const char* background_color = "backgroundColor";
constexpr const char* app_data = "appData";
constexpr const char* keep_last_frame = "keepLastFrame";
constexpr const char* regions = "regions";
constexpr const char* uid = "uid";
constexpr const char* region_x = "x";
constexpr const char* region_y = "y";
constexpr const char* region_width = "width";
constexpr const char* region_height = "height";
constexpr const char* region_alpha = "alpha";
constexpr const char* render_mode = "renderMode";
constexpr const char* watermark_config = "wmConfig";
constexpr const char* watermark_type = "wmType";
constexpr const char* watermark_litera = "wmLitera";
constexpr const char* font_file_path = "fontFilePath";
constexpr const char* font_size = "fontSize";
constexpr const char* offset_x = "offsetX";
constexpr const char* offset_y = "offsetY";
constexpr const char* wm_width = "wmWidth";
constexpr const char* wm_height = "wmHeight";
constexpr const char* image_path = "imagePath";
}  // namespace VideoMixingLayoutField

}  // namespace recording
}  // namespace tavro
