// Time-stamp watermark: the current local date and time, laid out again
// on every canvas by an inner text watermark (default font).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core_service/watermark.h"
#include "core_service/watermark_literal.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// "YYYY-MM-DD HH:MM:SS" of the session clock, in local time.
std::string timestamp_watermark_text();

class TimestampWatermarkProcessor : public IYuvProcessor {
 public:
  explicit TimestampWatermarkProcessor(base::ConfigManager& cfg_mgr);
  TimestampWatermarkProcessor(base::ConfigManager& cfg_mgr,
                              const TimestampWatermarkParams& config);

  bool init(uint32_t width, uint32_t height) override;
  bool process(video_frame& frame) override;
  // Takes effect at the next process.
  bool updateWatermarkConfig(const TimestampWatermarkParams& config);

  const LiteralWatermarkProcessor& text_processor() const { return literal_; }

 private:
  base::ConfigManager* cfg_mgr_;
  LiteralWatermarkProcessor literal_;
  TimestampWatermarkParams config_;
  std::mutex lock_;
};

}  // namespace recording
}  // namespace tavro
