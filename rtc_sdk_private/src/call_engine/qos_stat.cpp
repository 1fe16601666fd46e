#include "rtc_sdk_private/src/call_engine/qos_stat.h"

#include "rtc_sdk_private/src/call_engine/qos_level.h"

namespace tavro {
namespace rtc {

namespace {
bool isBadOrWorse(int32_t level) { return level == kQosBad || level == kQosVeryBad; }
}  // namespace

void QosStat::Update(int32_t sent, int32_t received) {
  if (sent <= 90) return;
  const int32_t level = received > sent ? kQosExcellent : QosLevelOfLoss(QosLossRate(sent, received));
  if (level == level_ || (isBadOrWorse(level) && isBadOrWorse(level_)))
    ++streak_;
  else
    streak_ = 1;
  level_ = level;
  sent_ = sent;
  received_ = received;
}

void QosStat::Reset() {
  sent_ = 0;
  received_ = 0;
  streak_ = 0;
  level_ = 0;
}

}  // namespace rtc
}  // namespace tavro
