// Loss percentage and quality level shared by the QoS units and statistics.
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {

enum QosLevel : int32_t {
  kQosUnknown = 0,
  kQosExcellent = 1,
  kQosGood = 2,
  kQosPoor = 3,
  kQosBad = 4,
  kQosVeryBad = 5,
  kQosDown = 6,
};

// Lost share of `sent` in percent, rounded up; sent must be above 0.
inline int32_t QosLossRate(int32_t sent, int32_t received) { return (sent + (sent - received) * 100 - 1) / sent; }

inline int32_t QosLevelOfLoss(int32_t loss) {
  if (loss <= 0) return kQosExcellent;
  if (loss < 10) return kQosGood;
  if (loss < 30) return kQosPoor;
  if (loss < 50) return kQosBad;
  return kQosVeryBad;
}

}  // namespace rtc
}  // namespace tavro
