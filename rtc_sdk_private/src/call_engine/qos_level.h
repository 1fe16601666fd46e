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

// Lost share of `sent` in percent, rounded up; sent must be above 0. In 64
// bits: a sent count estimated from a remote sender's sequence numbers can
// be near 2^31, and a hundred times that overflows 32.
inline int32_t QosLossRate(int32_t sent, int32_t received) {
  const int64_t s = sent, lost = s - received;
  return static_cast<int32_t>((s + lost * 100 - 1) / s);
}

inline int32_t QosLevelOfLoss(int32_t loss) {
  if (loss <= 0) return kQosExcellent;
  if (loss < 10) return kQosGood;
  if (loss < 30) return kQosPoor;
  if (loss < 50) return kQosBad;
  return kQosVeryBad;
}

}  // namespace rtc
}  // namespace tavro
