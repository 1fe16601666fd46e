#include <string>
#include <vector>

#include "base/log.h"
#include "core_service/tobrisk/layout_encoder.h"
#include "rec_engine/brammock.h"

namespace tavro {
namespace recording {

namespace {

std::string text_or_empty(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// A layout's time stamps never use font size 0; a watermark list sends
// what it is given.
WatermarkConfig2 convert(const linuxsdk::WatermarkConfig& in, bool layout_form) {
  WatermarkConfig2 out;
  out.type = in.type;
  switch (in.type) {
    case linuxsdk::WATERMARK_TYPE_LITERA: {
      const linuxsdk::LiteraWatermarkConfig& c = in.config.litera;
      out.litera.wm_litera = text_or_empty(c.wm_litera);
      out.litera.font_file_path = text_or_empty(c.font_file_path);
      out.litera.font_size = c.font_size;
      out.litera.offset_x = c.offset_x;
      out.litera.offset_y = c.offset_y;
      out.litera.wm_width = c.wm_width;
      out.litera.wm_height = c.wm_height;
      break;
    }
    case linuxsdk::WATERMARK_TYPE_TIMESTAMP: {
      const linuxsdk::TimestampWatermarkConfig& c = in.config.timestamp;
      out.timestamp.font_size = (layout_form && c.font_size == 0) ? 10 : c.font_size;
      out.timestamp.offset_x = c.offset_x;
      out.timestamp.offset_y = c.offset_y;
      out.timestamp.wm_width = c.wm_width;
      out.timestamp.wm_height = c.wm_height;
      break;
    }
    case linuxsdk::WATERMARK_TYPE_IMAGE: {
      const linuxsdk::ImageWatermarkConfig& c = in.config.image;
      out.image.image_path = text_or_empty(c.image_path);
      out.image.offset_x = c.offset_x;
      out.image.offset_y = c.offset_y;
      out.image.wm_width = c.wm_width;
      out.image.wm_height = c.wm_height;
      break;
    }
    default:
      break;  // sent with its kind only; the service drops it
  }
  return out;
}

}  // namespace

int Brammock::setVideoMixingLayout(const linuxsdk::VideoMixingLayout& layout) {
  return _setVideoMixingLayout(layout);
}

int Brammock::_setVideoMixingLayout(const linuxsdk::VideoMixingLayout& layout) {
  TAVRO_SLOG(&cfg_mgr_, base::DEBUG_LOG, kEngineLogModule) << "_setVideoMixingLayout";
  VideoMixingLayout2 l;
  l.canvasWidth = layout.canvasWidth;
  l.canvasHeight = layout.canvasHeight;
  l.backgroundColor = text_or_empty(layout.backgroundColor);
  l.keepLastFrame = layout.keepLastFrame ? 1 : 0;
  if (layout.appData != nullptr && layout.appDataLength > 0) {
    l.appData.assign(layout.appData, static_cast<size_t>(layout.appDataLength));
  }
  if (layout.regions != nullptr) {
    for (uint32_t i = 0; i < layout.regionCount; ++i) {
      const linuxsdk::VideoMixingLayout::Region& r = layout.regions[i];
      VideoMixingLayout2::Region region;
      region.uid = r.uid;
      region.x = r.x;
      region.y = r.y;
      region.width = r.width;
      region.height = r.height;
      region.alpha = r.alpha;
      region.renderMode = r.renderMode;
      l.regions.push_back(region);
    }
  }
  if (layout.wm_configs != nullptr) {
    for (uint32_t i = 0; i < layout.wm_num; ++i) {
      l.wmConfigs.push_back(convert(layout.wm_configs[i], true));
    }
  }
  const std::string text = LayoutEncoder::EncodeLayout(l);
  if (router_ != nullptr) {
    TAVRO_SLOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule) << "_setVideoMixingLayout" << ", " << text;
    auto p = std::make_unique<protocol::video_mixing_layout_packet>();
    p->data = text;
    send_packet(std::move(p));
  }
  return 0;
}

int Brammock::updateWatermarkConfigs(unsigned int num, linuxsdk::WatermarkConfig* configs) {
  if (configs == nullptr) return -2;
  std::vector<WatermarkConfig2> list;
  list.reserve(num);
  for (unsigned int i = 0; i < num; ++i) list.push_back(convert(configs[i], false));
  const std::string text = LayoutEncoder::EncodeWatermarkConfigs(list);
  if (router_ != nullptr) {
    TAVRO_SLOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule)
        << "updateWatermarkConfigs" << ", update_watermark_config: " << text;
    auto p = std::make_unique<protocol::update_watermark_config_packet>();
    p->data = text;
    send_packet(std::move(p));
  }
  return 0;
}

int Brammock::update_subscribe_uids(const char* name, linuxsdk::uid_t* uids, unsigned int count,
                                    uint32_t isAudio) {
  std::string text;
  if (uids != nullptr) {
    for (unsigned int i = 0; i < count; ++i) {
      if (i > 0) text += ",";
      text += std::to_string(uids[i]);
    }
  }
  TAVRO_SLOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule) << name << ", uids : " << text;
  auto p = std::make_unique<protocol::update_subscribe_uids_packet>();
  p->isAudio = isAudio;
  p->isWhiteList = 1;
  p->uids = text;
  send_packet(std::move(p));
  return 0;
}

int Brammock::updateSubscribeVideoUids(linuxsdk::uid_t* uids, unsigned int count) {
  return update_subscribe_uids("updateSubscribeVideoUids", uids, count, 0);
}

int Brammock::updateSubscribeAudioUids(linuxsdk::uid_t* uids, unsigned int count) {
  return update_subscribe_uids("updateSubscribeAudioUids", uids, count, 1);
}

int Brammock::setUserBackground(linuxsdk::uid_t uid, const char* imagePath) {
  const std::string path = text_or_empty(imagePath);
  TAVRO_SLOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule)
      << "setUserBackground" << " : uid :" << uid << " ,path :" << path;
  auto p = std::make_unique<protocol::set_user_background_packet>();
  p->uid = uid;
  p->img_path = path;
  send_packet(std::move(p));
  return 0;
}

int Brammock::enableModuleLog(uint32_t module, bool enable) {
  TAVRO_SLOG(&cfg_mgr_, base::NOTICE_LOG, kEngineLogModule)
      << "enableModuleLog" << " , enable " << (enable ? 1 : 0) << " log for module :" << module;
  if (joined_.load()) return -1;
  base::log_config::logger_mutex().lock();
  const uint32_t modules = base::log_config::enabled_modules;
  base::log_config::set_enabled_modules(enable ? (modules | module) : (modules & ~module));
  base::log_config::logger_mutex().unlock();
  auto p = std::make_unique<protocol::log_enable_module_packet>();
  p->module = module;
  p->enable = enable ? 1 : 0;
  send_packet(std::move(p));
  return 0;
}

int Brammock::setLogLevel(linuxsdk::tavro_log_level level) {
  if (joined_.load()) return -1;
  base::log_config::logger_mutex().lock();
  if (base::log_config::enabled_level != static_cast<int>(level)) {
    base::log_config::set_enabled_level(static_cast<int>(level));
  }
  base::log_config::logger_mutex().unlock();
  return 0;
}

int Brammock::setParameters(const char* json) {
  auto p = std::make_unique<protocol::parameters_packet>();
  p->parameters = text_or_empty(json);
  send_packet(std::move(p));
  return 0;
}

}  // namespace recording
}  // namespace tavro
