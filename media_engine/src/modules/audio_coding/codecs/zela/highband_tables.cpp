#include "modules/audio_coding/codecs/zela/highband_tables.h"

namespace TavroRTC {

const int16_t kZelaQmfPrototype[kZelaQmfTaps] = {
    2,     -7,    -7,    18,    15,    -39,   -25,   75,    35,    -130,  -41,   212,   38,
    -327,  -17,   483,   -32,   -689,  124,   956,   -283,  -1307, 543,   1780,  -973,  -2467,
    1733,  3633,  -3339, -6409, 9059,  30153, 30153, 9059,  -6409, -3339, 3633,  1733,  -2467,
    -973,  1780,  543,   -1307, -283,  956,   124,   -689,  -32,   483,   -17,   -327,  38,
    212,   -41,   -130,  35,    75,    -25,   -39,   15,    18,    -7,    -7,    2};

const int32_t highband_gain_cdbk_fix[kZelaHighbandGains] = {
    1658512, 20420062, 130903,  306259,  722400,  4232516, 47979,   32866,
    1092502, 7686421,  82110,   198188,  469653,  2582819, 168138,  12105,
    1342746, 11515571, 104581,  247503,  584032,  3282283, 39081,   26346,
    889628,  5581630,  63974,   151479,  378029,  2060202, 66201120, 11170};

const int32_t highband_lsp_cdbk2_fix[kZelaHighbandStage2Size][kZelaHighbandOrder] = {
    {588, 296, -411, -121, 821, 199, -185, 14},
    {-558, -588, 777, 389, -32, -383, 261, -18},
    {-256, -410, 368, 27, 715, 450, -15, 316},
    {396, 253, -164, -455, -140, -190, -73, -782},
    {-69, 555, 108, -442, -571, 670, 117, 142},
    {-866, 838, 136, 161, 11, -223, -109, 1},
    {554, 398, 692, 205, 67, -252, -113, 73},
    {-315, -562, -887, -155, 54, -8, 212, 59},
    {375, 237, -234, 226, 59, 185, 734, 344},
    {-40, -355, 183, -132, -654, -543, -340, 64},
    {-248, -161, -101, 316, 274, 430, -70, -742},
    {31, -141, -55, -401, -19, 238, -838, 152},
    {33, -305, 120, 97, -621, 419, 406, -122},
    {181, -86, -422, 805, -45, -324, -283, 101},
    {-8, 3, 24, 4, 32, -7, -3, -14},
    {-58, 43, -92, -566, 123, -544, 294, 410},
};

int gain_quant_highband_fix(int32_t* gain, const int32_t* codebook, int size) {
  int best = 0;
  uint64_t best_distance = UINT64_MAX;
  for (int i = 0; i < size; ++i) {
    const int64_t diff = static_cast<int64_t>(*gain) - codebook[i];
    const uint64_t magnitude = static_cast<uint64_t>(diff < 0 ? -diff : diff);
    const uint64_t distance = magnitude * magnitude;  // below 2^64 for 32-bit inputs
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  if (size > 0) *gain = codebook[best];
  return best;
}

int32_t gain_unquant_highband_fix(int index, const int32_t* codebook) {
  return codebook[index & (kZelaHighbandGains - 1)];
}

}  // namespace TavroRTC
