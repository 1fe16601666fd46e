// Tables shared by the library's routines (not part of its interface).
#pragma once

#include <cstdint>

namespace tavro_spl {

extern const int16_t kGaussianTable[512];
extern const int16_t kHannHalfWindow[256];
extern const int16_t kSineTable1024[1024];

}  // namespace tavro_spl
