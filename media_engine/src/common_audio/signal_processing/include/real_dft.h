// Single-precision real DFT (radix-4 split with bit reversal), in place.
//
// Forward (sign >= 0): a[0] = sum a[j], a[1] = sum a[j] cos(pi j), and for
// 0 < k < n/2: a[2k] = sum a[j] cos(2 pi j k / n), a[2k+1] = sum a[j]
// sin(2 pi j k / n). Inverse (sign < 0) of that layout; multiply by 2/n to
// get the input back.
//
// n is a power of two >= 4. ip (at least 2 + sqrt(n/2) entries) and w (n/2
// floats) are caller-owned work areas: zero ip[0] before the first call and
// keep both with the data size; the tables are built once and reused.
#pragma once

#include <cstddef>

namespace TavroRTC {

void RealDft(size_t n, int sign, float* a, size_t* ip, float* w);

}  // namespace TavroRTC
