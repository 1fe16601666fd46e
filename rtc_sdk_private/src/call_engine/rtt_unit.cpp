#include "rtc_sdk_private/src/call_engine/rtt_unit.h"

#include <algorithm>
#include <vector>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

RttUnit::RttUnit(const base::IRtcClock& clock, int32_t linkId, uint64_t sampleLimit, uint64_t averageCount)
    : clock_(clock), linkId_(linkId), sampleLimit_(sampleLimit), averageCount_(std::min(sampleLimit, averageCount)) {}

bool RttUnit::Calculate(uint64_t sentMs) {
  const int32_t sample = static_cast<int32_t>(clock_.steadyMs() - sentMs);
  if (sample <= 0) return false;
  if (samples_.empty()) commons::log(commons::LOG_FILTER_INFO, "[ch%d] rtt: %d", linkId_, sample);
  if (!samples_.empty() && samples_.size() >= sampleLimit_) samples_.pop_back();
  samples_.push_front(static_cast<uint16_t>(sample));

  std::vector<uint16_t> sorted(samples_.begin(), samples_.end());
  std::sort(sorted.begin(), sorted.end());
  const size_t count = std::min<size_t>(sorted.size(), static_cast<size_t>(averageCount_));
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += sorted[i];
  rtt_ = count ? static_cast<uint16_t>(sum / count) : 0;
  return true;
}

void RttUnit::Reset() {
  rtt_ = 0;
  samples_.clear();
}

}  // namespace rtc
}  // namespace tavro
