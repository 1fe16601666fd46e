// Layout texts: the customer's layout document and the tulo SEI layout
// (magic, two unread bytes, a small JSON text) carried in a stream.
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/log.h"
#include "core_service/rtmp_renderer.h"
#include "core_service/tobrisk/layout_encoder.h"

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kSeiLayoutModule = base::TAVRO_LOG_MODULE_RTMP_RENDER;

// strtoul with base 0 (decimal, 0x hexadecimal, leading-0 octal); the low
// 32 bits are the uid.
uint32_t uid_from_text(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0) &
                               0xFFFFFFFFul);
}

double area(const user_view& v) { return v.width * v.height; }

}  // namespace

bool rtmp_renderer::on_decoded_SEI(const std::string& text) {
  if (text.size() >= kTuloHeaderSize &&
      std::memcmp(text.data(), s_tulo_magic, kTuloMagicSize) == 0) {
    return on_tulo_SEI(text.data(), text.size());
  }
  return on_customized_SEI(text);
}

bool rtmp_renderer::on_customized_SEI(const std::string& text) {
  TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kSeiLayoutModule)
      << "on_customized_SEI" << ", " << text;
  VideoMixingLayout2 layout;
  if (!LayoutEncoder::DecodeLayout(layout, text)) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kSeiLayoutModule, "Decode layout failed.");
    return false;
  }
  // The canvas keeps the mix resolution; the layout's own size is unused.
  keep_last_frame_.store(layout.keepLastFrame != 0);
  TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kSeiLayoutModule)
      << "keepLast Frame : " << (layout.keepLastFrame != 0 ? 1 : 0);
  const uint32_t color = parse_background_color(layout.backgroundColor);
  {
    std::lock_guard<std::mutex> guard(layout_lock_);
    std::vector<user_view> list;
    list.reserve(layout.regions.size());
    int32_t number = 0;
    for (const VideoMixingLayout2::Region& r : layout.regions) {
      TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kSeiLayoutModule)
          << "Layout region, uid: " << r.uid << ", x : " << r.x
          << ", y: " << r.y << ", width: " << r.width
          << ", height : " << r.height;
      user_view view(r.uid, static_cast<render_mode>(r.renderMode), number++,
                     static_cast<double>(static_cast<float>(r.alpha)));
      view.set_render_region(r.x, r.y, r.width, r.height);
      list.push_back(view);
    }
    {
      std::lock_guard<std::mutex> users_guard(users_lock_);
      UpdateBroadCastersRegionInfo(list);
    }
    // Largest first, so smaller regions are drawn over larger ones.
    std::stable_sort(list.begin(), list.end(),
                     [](const user_view& a, const user_view& b) {
                       return area(a) > area(b);
                     });
    regions_.swap(list);
    background_color_ = color;
  }
  // An empty list keeps the watermarks an earlier command set.
  if (!layout.wmConfigs.empty()) updateWatermarks(layout.wmConfigs);
  return true;
}

bool rtmp_renderer::on_tulo_SEI(const char* bytes, size_t length) {
  if (bytes == nullptr || length < kTuloHeaderSize) return false;
  const std::string json(bytes + kTuloHeaderSize, length - kTuloHeaderSize);
  TAVRO_SLOG(cfg_mgr_, base::NOTICE_LOG, kSeiLayoutModule) << "SEI: " << json;

  Json::Value root;
  {
    Json::CharReaderBuilder builder;  // comments allowed
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool ok = false;
    try {
      ok = reader->parse(json.data(), json.data() + json.size(), &root,
                         &errors);
    } catch (const std::exception&) {
      ok = false;  // nesting too deep
    }
    if (!ok || !(root.isObject() || root.isNull())) {
      TAVRO_SLOG(cfg_mgr_, base::ERROR_LOG, kSeiLayoutModule) << "invalid SEI " << json;
      return false;
    }
  }

  std::vector<user_view> list;
  try {
    const Json::Value& doc = root;
    const Json::Value& mid = doc["mid"];
    if (!mid.isString()) {
      TAVRO_SLOG(cfg_mgr_, base::ERROR_LOG, kSeiLayoutModule)
          << "invalid mid value type: " << static_cast<int>(mid.type());
      return false;
    }
    const uint32_t main_uid = uid_from_text(mid.asString());
    if (main_uid == 0) {
      TAVRO_SLOG(cfg_mgr_, base::ERROR_LOG, kSeiLayoutModule) << "invalid mid value " << 0;
      return false;
    }
    const Json::Value& has = doc["has"];
    if (!has.isArray()) {
      TAVRO_SLOG(cfg_mgr_, base::ERROR_LOG, kSeiLayoutModule)
          << "invalid has value type: " << static_cast<int>(has.type());
      return false;
    }
    list.reserve(has.size() + 1);
    list.emplace_back(main_uid, RENDER_MODE_CROP, 0, 1.0);
    for (Json::ArrayIndex i = 0; i < has.size(); ++i) {
      const Json::Value& item = has[i];
      if (!item.isObject()) throw std::invalid_argument("has element");
      // The library's conversions: a number's text as id, null as 0 and a
      // boolean as 0 or 1 for the numbers; other types throw.
      const uint32_t uid = uid_from_text(item["id"].asString());
      const float x = item["x"].asFloat();
      const float y = item["y"].asFloat();
      const float w = item["w"].asFloat();
      const float h = item["h"].asFloat();
      TAVRO_SLOG(cfg_mgr_, base::INFO_LOG, kSeiLayoutModule)
          << "SEI: " << uid << " " << x << " " << y << " " << w << " " << h;
      user_view view(uid, RENDER_MODE_CROP, static_cast<int32_t>(i + 1), 1.0);
      view.set_render_region(x, y, w, h);
      list.push_back(view);
    }
  } catch (const std::exception&) {
    TAVRO_SLOG(cfg_mgr_, base::ERROR_LOG, kSeiLayoutModule) << "invalid SEI " << json;
    return false;
  }

  std::lock_guard<std::mutex> guard(layout_lock_);
  regions_.swap(list);
  return true;
}

}  // namespace recording
}  // namespace tavro
