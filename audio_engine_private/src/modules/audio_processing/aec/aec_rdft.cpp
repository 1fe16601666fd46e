#include "aec_rdft.h"

#include <cstddef>
#include <mutex>

#include "common_audio/signal_processing/include/real_dft.h"

namespace TavroRTC {

namespace {

constexpr size_t kLength = 128;

struct Tables {
  size_t ip[2 + 8] = {0};  // 2 + sqrt(n / 2)
  float w[kLength / 2] = {0};
};

Tables& GetTables() {
  static Tables tables;
  static std::once_flag once;
  std::call_once(once, [] {
    // A first transform of zeros builds the bit-reversal and twiddle tables.
    float zeros[kLength] = {0};
    RealDft(kLength, 1, zeros, tables.ip, tables.w);
  });
  return tables;
}

}  // namespace

void AecRealFftInit() { GetTables(); }

void AecRealFftForward128(float* a) {
  Tables& t = GetTables();
  RealDft(kLength, 1, a, t.ip, t.w);
}

void AecRealFftInverse128(float* a) {
  Tables& t = GetTables();
  RealDft(kLength, -1, a, t.ip, t.w);
}

}  // namespace TavroRTC
