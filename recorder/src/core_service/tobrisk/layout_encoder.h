// JSON codec of mixing layouts and watermark lists. The library encodes,
// the service decodes; both link this one codec so they agree on every key.
// Decoders never throw: text of the wrong shape or type returns false.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "core_service/tobrisk/video_mixing_layout2.h"

namespace tavro {
namespace recording {

class LayoutEncoder {
 public:
  LayoutEncoder() = delete;

  static std::string EncodeLayout(const VideoMixingLayout2& layout);
  // False when the text is not a layout document; the layout is then left
  // as it was. Decoders append to vectors: pass fresh records.
  static bool DecodeLayout(VideoMixingLayout2& layout, const std::string& text);

  static std::string EncodeWatermarkConfigs(const std::vector<WatermarkConfig2>& configs);
  static bool DecodeWatermarkConfigs(std::vector<WatermarkConfig2>& configs,
                                     const std::string& text);

  // The watermark array alone.
  static void EncodeWatermarkConfigs(Json::Value& out,
                                     const std::vector<WatermarkConfig2>& configs);
  static bool DecodeWatermarkConfigs(const Json::Value& array,
                                     std::vector<WatermarkConfig2>& configs);

  static void EncodeLiteraWatermarkConfig(Json::Value& out, const LiteraWatermarkConfig2& c);
  static void EncodeTimestampWatermarkConfig(Json::Value& out,
                                             const TimestampWatermarkConfig2& c);
  static void EncodeImageWatermarkConfig(Json::Value& out, const ImageWatermarkConfig2& c);
  // Members of the wrong type make these return false.
  static bool DecodeLiteraWatermarkConfig(const Json::Value& in, LiteraWatermarkConfig2& c);
  static bool DecodeTimestampWatermarkConfig(const Json::Value& in,
                                             TimestampWatermarkConfig2& c);
  static bool DecodeImageWatermarkConfig(const Json::Value& in, ImageWatermarkConfig2& c);
};

// Compact one-line text of a value, members sorted by key.
std::string Json2String(const Json::Value& value);
// True only when the text parses and its top level is an object.
bool String2Json(const std::string& text, Json::Value& value);

}  // namespace recording
}  // namespace tavro
