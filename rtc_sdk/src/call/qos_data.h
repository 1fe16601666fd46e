// The VUR quality record: what one pong of a media-server link tells of the
// link, published on the call's VUR quality signal.
#pragma once

#include <cstdint>

namespace tavro {
namespace rtc {
namespace signal {

// Quality levels: 0 no verdict, 1 excellent, 2 good, 3 poor, 4 bad,
// 5 very bad, 6 down.
struct QosQuality {
  uint32_t lossRate = 0;  // percent
  uint32_t received = 0;
  int32_t sent = 0;
  uint32_t level = 0;
  uint64_t updateTs = 0;  // steady-clock ms
};

struct QosData {
  uint32_t rtt = 0;  // ms
  QosQuality audioUp;
  QosQuality audioDown;
  QosQuality videoUp;
  QosQuality videoDown;
};

}  // namespace signal
}  // namespace rtc
}  // namespace tavro
