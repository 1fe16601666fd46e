#include "common_audio/vad/include/lpc_rounding.h"

namespace TavroRTC {

void ReflectionToLpcRounded(const int16_t* k, int order, int16_t* a) {
  a[0] = 4096;
  // An empty reflection set has only a[0]; nothing else to read or write.
  if (order < 1) return;
  a[1] = static_cast<int16_t>((k[0] + 4) >> 3);
  int16_t t[13 + 1];
  for (int m = 1; m < order && m < 13; ++m) {
    t[0] = 4096;
    t[m + 1] = static_cast<int16_t>((k[m] + 4) >> 3);
    for (int i = 0; i < m; ++i) {
      t[i + 1] = static_cast<int16_t>(a[i + 1] + ((a[m - i] * k[m] + 16384) >> 15));
    }
    for (int i = 0; i <= m + 1; ++i) a[i] = t[i];
  }
}

}  // namespace TavroRTC
