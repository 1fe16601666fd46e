// Commands of the library that the event handler applies: engine
// parameters, the mixing layout, watermarks and user backgrounds for the
// compositor, and the log settings. All run on the main thread.
#include <mutex>

#include "base/log.h"
#include "base/ruvelko.h"
#include "core_service/event_handler.h"
#include "core_service/event_handler_log.h"

namespace tavro {
namespace recording {

using base::ERROR_LOG;
using base::NOTICE_LOG;

namespace {

constexpr int kLayoutCount = 3225;

}  // namespace

unsigned int rtc_log_filter_of(int level) {
  switch (level) {
    case base::FATAL_LOG:
      return 0x8;
    case base::ERROR_LOG:
      return 0xC;
    case base::WARN_LOG:
      return 0xE;
    case base::NOTICE_LOG:
    case base::INFO_LOG:
      return 0xF;
    case base::DEBUG_LOG:
      return 0x80F;
    default:
      return 0;
  }
}

void event_handler::set_param_uri(const protocol::parameters_packet& p) {
  if (p.parameters.empty()) return;
  if (rtc::IRtcEngineEx* engine = engine_.load()) engine->setParameters(p.parameters.c_str());
}

void event_handler::set_video_mixing_layout(const protocol::video_mixing_layout_packet& p) {
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "SET_VIDEO_MIXING_LAYOUT_URI");
  if (!p.data.empty()) on_video_SEI(p.data);
  on_set_video_mixing_layout();
}

void event_handler::on_video_SEI(const std::string& text) { renderer_->on_decoded_SEI(text); }

void event_handler::on_set_video_mixing_layout() {
  ++layout_count_;
  HANDLER_LOG_BOTH(NOTICE_LOG, kEngineLogInfo, "set mixing video layout count: %d",
                   static_cast<int>(layout_count_));
  reportCounter(kLayoutCount, static_cast<int>(layout_count_), 0);
}

void event_handler::on_update_watermark_configs(const protocol::update_watermark_config_packet& p) {
  renderer_->updateWatermarkConfigs(p.data);
}

void event_handler::on_set_user_background(uint32_t uid, const std::string& img_path) {
  TAVRO_LOG(cfg_mgr_, NOTICE_LOG, kHandlerModule, "%s, set user background, uid :%d, path :%s",
            "on_set_user_background", static_cast<int>(uid), img_path.c_str());
  renderer_->set_user_bg(uid, img_path);
}

void event_handler::on_set_log_level(const protocol::set_log_level_packet& p) {
  const uint32_t level = p.level;
  if (level < static_cast<uint32_t>(base::FATAL_LOG) ||
      level > static_cast<uint32_t>(base::DEBUG_LOG)) {
    TAVRO_SLOG(cfg_mgr_, ERROR_LOG, kHandlerModule) << "on_set_log_level"
                                                    << " invalid level param : " << level;
    return;
  }
  int enabled = 0;
  {
    std::lock_guard<base::Ruvelko> guard(base::log_config::logger_mutex());
    if (base::log_config::enabled_level != static_cast<int>(level)) {
      base::log_config::set_enabled_level(static_cast<int>(level));
    }
    enabled = base::log_config::enabled_level;
  }
  rtc::IRtcEngineEx* engine = engine_.load();
  if (engine != nullptr && enabled != 0) engine->setLogFilter(rtc_log_filter_of(enabled));
}

void event_handler::on_log_enable_all_modules(const protocol::log_enable_all_modules_packet& p) {
  base::log_config::set_enabled_modules(p.enable != 0 ? 0xFFFFFFFFu : 0u);
}

void event_handler::on_log_enable_module(const protocol::log_enable_module_packet& p) {
  std::lock_guard<base::Ruvelko> guard(base::log_config::logger_mutex());
  const uint32_t modules = base::log_config::enabled_modules;
  base::log_config::set_enabled_modules(p.enable != 0 ? (modules | p.module)
                                                      : (modules & ~p.module));
}

}  // namespace recording
}  // namespace tavro
