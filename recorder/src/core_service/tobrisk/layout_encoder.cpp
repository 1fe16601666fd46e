#include "core_service/tobrisk/layout_encoder.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

namespace tavro {
namespace recording {

namespace F = VideoMixingLayoutField;

namespace {

// Readers of one member with the JSON library's own conversion rules
// (a whole real converts to an integer, a number to text...). An absent
// member reads as 0 or "", as the library's conversion of a null does; a
// member the conversion cannot take returns false instead of throwing.
bool read_int(const Json::Value& obj, const char* key, int32_t& out) {
  const Json::Value& v = obj[key];
  if (!v.isConvertibleTo(Json::intValue)) return false;
  out = v.asInt();
  return true;
}

bool read_uint(const Json::Value& obj, const char* key, uint32_t& out) {
  const Json::Value& v = obj[key];
  if (!v.isConvertibleTo(Json::uintValue)) return false;
  out = v.asUInt();
  return true;
}

bool read_real(const Json::Value& obj, const char* key, double& out) {
  const Json::Value& v = obj[key];
  if (!v.isConvertibleTo(Json::realValue)) return false;
  out = v.asDouble();
  return true;
}

bool read_string(const Json::Value& obj, const char* key, std::string& out) {
  const Json::Value& v = obj[key];
  if (!v.isConvertibleTo(Json::stringValue)) return false;
  out = v.asString();
  return true;
}

bool decode_region(const Json::Value& in, VideoMixingLayout2::Region& r) {
  if (!in.isObject()) return false;
  return read_uint(in, F::uid, r.uid) && read_real(in, F::region_x, r.x) &&
         read_real(in, F::region_y, r.y) && read_real(in, F::region_width, r.width) &&
         read_real(in, F::region_height, r.height) &&
         read_real(in, F::region_alpha, r.alpha) && read_int(in, F::render_mode, r.renderMode);
}

bool decode_layout(VideoMixingLayout2& layout, const Json::Value& root) {
  if (!root.isMember(F::canvas_width) || !root.isMember(F::canvas_height) ||
      !root.isMember(F::background_color)) {
    return false;
  }
  if (!read_int(root, F::canvas_width, layout.canvasWidth) ||
      !read_int(root, F::canvas_height, layout.canvasHeight) ||
      !read_string(root, F::background_color, layout.backgroundColor) ||
      !read_int(root, F::keep_last_frame, layout.keepLastFrame) ||
      !read_string(root, F::app_data, layout.appData)) {
    return false;
  }
  const Json::Value& regions = root[F::regions];
  if (regions.isArray()) {
    for (Json::ArrayIndex i = 0; i < regions.size(); ++i) {
      VideoMixingLayout2::Region r;
      if (!decode_region(regions[i], r)) return false;
      layout.regions.push_back(r);
    }
  }
  const Json::Value& wm = root[F::watermark_config];
  if (wm.isArray()) return LayoutEncoder::DecodeWatermarkConfigs(wm, layout.wmConfigs);
  return true;
}

}  // namespace

std::string Json2String(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

bool String2Json(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  std::string errors;
  Json::Value parsed;
  try {
    if (!Json::parseFromStream(builder, in, &parsed, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // nesting too deep and the like
  }
  if (!parsed.isObject()) return false;
  value.swap(parsed);
  return true;
}

std::string LayoutEncoder::EncodeLayout(const VideoMixingLayout2& layout) {
  Json::Value root(Json::objectValue);
  root[F::canvas_width] = Json::Int(layout.canvasWidth);
  root[F::canvas_height] = Json::Int(layout.canvasHeight);
  root[F::background_color] = layout.backgroundColor;
  root[F::app_data] = layout.appData;
  root[F::keep_last_frame] = Json::Int(layout.keepLastFrame);
  Json::Value regions(Json::arrayValue);
  for (const VideoMixingLayout2::Region& r : layout.regions) {
    Json::Value region(Json::objectValue);
    region[F::uid] = Json::UInt(r.uid);
    region[F::region_x] = r.x;
    region[F::region_y] = r.y;
    region[F::region_width] = r.width;
    region[F::region_height] = r.height;
    region[F::region_alpha] = r.alpha;
    region[F::render_mode] = Json::Int(r.renderMode);
    regions.append(region);
  }
  root[F::regions] = regions;
  Json::Value wm;
  EncodeWatermarkConfigs(wm, layout.wmConfigs);
  root[F::watermark_config] = wm;
  return Json2String(root);
}

bool LayoutEncoder::DecodeLayout(VideoMixingLayout2& layout, const std::string& text) {
  Json::Value root;
  if (!String2Json(text, root)) return false;
  try {
    return decode_layout(layout, root);
  } catch (const std::exception&) {
    return false;
  }
}

std::string LayoutEncoder::EncodeWatermarkConfigs(const std::vector<WatermarkConfig2>& configs) {
  Json::Value root(Json::objectValue);
  Json::Value wm;
  EncodeWatermarkConfigs(wm, configs);
  root[F::watermark_config] = wm;
  return Json2String(root);
}

bool LayoutEncoder::DecodeWatermarkConfigs(std::vector<WatermarkConfig2>& configs,
                                           const std::string& text) {
  Json::Value root;
  if (!String2Json(text, root)) return false;
  const Json::Value& wm = root[F::watermark_config];
  if (!wm.isArray()) return false;
  try {
    return DecodeWatermarkConfigs(wm, configs);
  } catch (const std::exception&) {
    return false;
  }
}

void LayoutEncoder::EncodeWatermarkConfigs(Json::Value& out,
                                           const std::vector<WatermarkConfig2>& configs) {
  out = Json::Value(Json::arrayValue);
  for (const WatermarkConfig2& c : configs) {
    Json::Value item(Json::objectValue);
    item[F::watermark_type] = Json::Int(c.type);
    switch (c.type) {
      case linuxsdk::WATERMARK_TYPE_LITERA:
        EncodeLiteraWatermarkConfig(item, c.litera);
        break;
      case linuxsdk::WATERMARK_TYPE_TIMESTAMP:
        EncodeTimestampWatermarkConfig(item, c.timestamp);
        break;
      case linuxsdk::WATERMARK_TYPE_IMAGE:
        EncodeImageWatermarkConfig(item, c.image);
        break;
      default:
        break;  // the service drops kinds it does not know
    }
    out.append(item);
  }
}

bool LayoutEncoder::DecodeWatermarkConfigs(const Json::Value& array,
                                           std::vector<WatermarkConfig2>& configs) {
  if (!array.isArray()) return false;
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
    const Json::Value& item = array[i];
    if (!item.isObject()) return false;
    WatermarkConfig2 c;
    uint32_t type = 0;
    if (!read_uint(item, F::watermark_type, type)) return false;
    if (type > linuxsdk::WATERMARK_TYPE_IMAGE) continue;
    c.type = static_cast<linuxsdk::WatermarkType>(type);
    bool ok = true;
    switch (c.type) {
      case linuxsdk::WATERMARK_TYPE_LITERA:
        ok = DecodeLiteraWatermarkConfig(item, c.litera);
        break;
      case linuxsdk::WATERMARK_TYPE_TIMESTAMP:
        ok = DecodeTimestampWatermarkConfig(item, c.timestamp);
        break;
      case linuxsdk::WATERMARK_TYPE_IMAGE:
        ok = DecodeImageWatermarkConfig(item, c.image);
        break;
    }
    if (!ok) return false;
    configs.push_back(c);
  }
  return true;
}

void LayoutEncoder::EncodeLiteraWatermarkConfig(Json::Value& out,
                                                const LiteraWatermarkConfig2& c) {
  out[F::watermark_litera] = c.wm_litera;
  out[F::font_file_path] = c.font_file_path;
  out[F::font_size] = Json::UInt(c.font_size);
  out[F::offset_x] = Json::UInt(c.offset_x);
  out[F::offset_y] = Json::UInt(c.offset_y);
  out[F::wm_width] = Json::UInt(c.wm_width);
  out[F::wm_height] = Json::UInt(c.wm_height);
}

void LayoutEncoder::EncodeTimestampWatermarkConfig(Json::Value& out,
                                                   const TimestampWatermarkConfig2& c) {
  out[F::font_size] = Json::UInt(c.font_size);
  out[F::offset_x] = Json::UInt(c.offset_x);
  out[F::offset_y] = Json::UInt(c.offset_y);
  out[F::wm_width] = Json::UInt(c.wm_width);
  out[F::wm_height] = Json::UInt(c.wm_height);
}

void LayoutEncoder::EncodeImageWatermarkConfig(Json::Value& out,
                                               const ImageWatermarkConfig2& c) {
  out[F::image_path] = c.image_path;
  out[F::offset_x] = Json::UInt(c.offset_x);
  out[F::offset_y] = Json::UInt(c.offset_y);
  out[F::wm_width] = Json::UInt(c.wm_width);
  out[F::wm_height] = Json::UInt(c.wm_height);
}

bool LayoutEncoder::DecodeLiteraWatermarkConfig(const Json::Value& in,
                                                LiteraWatermarkConfig2& c) {
  return read_string(in, F::watermark_litera, c.wm_litera) &&
         read_string(in, F::font_file_path, c.font_file_path) &&
         read_uint(in, F::font_size, c.font_size) && read_uint(in, F::offset_x, c.offset_x) &&
         read_uint(in, F::offset_y, c.offset_y) && read_uint(in, F::wm_width, c.wm_width) &&
         read_uint(in, F::wm_height, c.wm_height);
}

bool LayoutEncoder::DecodeTimestampWatermarkConfig(const Json::Value& in,
                                                   TimestampWatermarkConfig2& c) {
  c.time_zone = 0;
  return read_uint(in, F::font_size, c.font_size) && read_uint(in, F::offset_x, c.offset_x) &&
         read_uint(in, F::offset_y, c.offset_y) && read_uint(in, F::wm_width, c.wm_width) &&
         read_uint(in, F::wm_height, c.wm_height);
}

bool LayoutEncoder::DecodeImageWatermarkConfig(const Json::Value& in,
                                               ImageWatermarkConfig2& c) {
  return read_string(in, F::image_path, c.image_path) &&
         read_uint(in, F::offset_x, c.offset_x) && read_uint(in, F::offset_y, c.offset_y) &&
         read_uint(in, F::wm_width, c.wm_width) && read_uint(in, F::wm_height, c.wm_height);
}

}  // namespace recording
}  // namespace tavro
