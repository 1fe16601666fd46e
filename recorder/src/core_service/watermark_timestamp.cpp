#include "core_service/watermark_timestamp.h"

#include "base/log.h"
#include "base/time_helpers.h"

namespace tavro {
namespace recording {

namespace {
constexpr uint32_t kWatermarkTimestampModule = base::TAVRO_LOG_MODULE_RTMP_RENDER;
}  // namespace

std::string timestamp_watermark_text() {
  char buf[100] = {};
  base::Time2UTCStr_s(buf, sizeof buf);
  return buf;
}

TimestampWatermarkProcessor::TimestampWatermarkProcessor(
    base::ConfigManager& cfg_mgr)
    : cfg_mgr_(&cfg_mgr), literal_(cfg_mgr) {}

TimestampWatermarkProcessor::TimestampWatermarkProcessor(
    base::ConfigManager& cfg_mgr, const TimestampWatermarkParams& config)
    : cfg_mgr_(&cfg_mgr), literal_(cfg_mgr), config_(config) {}

bool TimestampWatermarkProcessor::init(uint32_t width, uint32_t height) {
  return literal_.init(width, height);
}

bool TimestampWatermarkProcessor::process(video_frame& frame) {
  std::lock_guard<std::mutex> guard(lock_);
  LiteralWatermarkParams text;
  text.wm_litera = timestamp_watermark_text();
  text.font_size = config_.font_size;
  text.offset_x = config_.offset_x;
  text.offset_y = config_.offset_y;
  text.wm_width = config_.wm_width;
  text.wm_height = config_.wm_height;
  literal_.updateWatermarkConfig(text);
  return literal_.process(frame);
}

bool TimestampWatermarkProcessor::updateWatermarkConfig(
    const TimestampWatermarkParams& config) {
  TAVRO_LOG(cfg_mgr_, base::DEBUG_LOG, kWatermarkTimestampModule,
            "updateWatermarkConfig, timestmap, font size : %u, offset_x : %u, "
            "offset y : %u, wm_width : %u, wm_height : %u",
            config.font_size, config.offset_x, config.offset_y,
            config.wm_width, config.wm_height);
  std::lock_guard<std::mutex> guard(lock_);
  config_ = config;
  return true;
}

}  // namespace recording
}  // namespace tavro
