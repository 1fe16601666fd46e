#include "modules/audio_coding/codecs/zela/highband_tables.h"

#include "modules/audio_coding/codecs/zela/fixed_point.h"
#include "modules/audio_coding/codecs/zela/lpc_utils.h"

namespace TavroRTC {

namespace {

struct Stage1Codebook {
  int32_t v[kZelaHighbandStage1Size][kZelaHighbandOrder];
};

constexpr int32_t kStage1Low = 2874;
constexpr int32_t kStage1High = 31175;
constexpr int32_t kStage1MinGap = 1386;

// Rows 2 to 253 are warped even spreads, candidate k = 0, 1, 2 ... in turn:
// the first entry s lies in 2874..5874 and the last e in 26175..31175, picked
// by two additive sequences (steps 0.7549 and 0.5698, the plastic ratio's
// powers, in Q16) so the pairs cover their square evenly; entry j = s + (e -
// s) x (j / 7 + t j (7 - j) / 49), rounded. The bend t (golden-ratio steps
// from 0) stays within 0.9 of what keeps every gap at 1386 or more: t_max =
// 7/6 x (1 - 7 x 1386 / (e - s)). A candidate within 255 of a row already
// in the table in every entry is passed over: the distance cannot tell the
// two apart, and the later one could never be chosen. Integer arithmetic
// only, so the table is the same everywhere.
bool Indistinct(const int32_t* a, const int32_t* b) {
  for (int j = 0; j < kZelaHighbandOrder; ++j) {
    if (a[j] - b[j] >= 256 || b[j] - a[j] >= 256) return false;
  }
  return true;
}

Stage1Codebook MakeStage1() {
  Stage1Codebook c{};
  const int32_t shared[4][kZelaHighbandOrder] = {
      {5773, 8765, 14301, 20042, 24103, 26271, 28519, 30521},
      {5693, 8328, 12939, 17349, 23791, 26376, 28634, 30611},
      {4090, 6757, 9970, 12904, 15994, 19103, 22821, 26696},
      {3637, 7277, 10913, 14556, 18203, 21845, 25487, 29124}};
  const int shared_rows[4] = {0, 1, kZelaHighbandStage1Size - 2, kZelaHighbandStage1Size - 1};
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < kZelaHighbandOrder; ++j) c.v[shared_rows[r]][j] = shared[r][j];
  }
  int row = 2;
  for (int64_t k = 0; row < kZelaHighbandStage1Size - 2; ++k) {
    const int64_t p = (k * 49471) % 65536;
    const int64_t q = (k * 37345) % 65536;
    const int64_t t = (32768 + k * 40503) % 65536;
    const int64_t s = kStage1Low + p * 3000 / 65536;
    const int64_t e = kStage1High - q * 5000 / 65536;
    const int64_t span = e - s;
    const int64_t bend_max_q16 = 7 * (span - 7 * kStage1MinGap) * 65536 * 9 / (6 * span * 10);
    const int64_t bend_q16 = (2 * t - 65536) * bend_max_q16 / 65536;
    constexpr int64_t den = 49 * 65536;
    int32_t candidate[kZelaHighbandOrder];
    for (int j = 0; j < kZelaHighbandOrder; ++j) {
      const int64_t num = span * (7 * j * int64_t{65536} + bend_q16 * j * (7 - j));
      candidate[j] = static_cast<int32_t>(s + (num + den / 2) / den);
    }
    bool taken = false;
    for (int r = 0; r < kZelaHighbandStage1Size && !taken; ++r) {
      const bool filled = r < row || r >= kZelaHighbandStage1Size - 2;
      taken = filled && Indistinct(candidate, c.v[r]);
    }
    if (taken) continue;
    for (int j = 0; j < kZelaHighbandOrder; ++j) c.v[row][j] = candidate[j];
    ++row;
  }
  return c;
}

// Built once, on first use, from whichever thread asks first.
const Stage1Codebook& Stage1() {
  static const Stage1Codebook table = MakeStage1();
  return table;
}

// D = sum of w[j] x floor((t[j] - c[j])^2 / 65536), in 32 bits that wrap.
int32_t Distance(const int32_t* target, const int32_t* vector, const int32_t* weights) {
  int32_t d = 0;
  for (int j = 0; j < kZelaHighbandOrder; ++j) {
    const int64_t diff = static_cast<int64_t>(target[j]) - vector[j];
    const int32_t square = static_cast<int32_t>(static_cast<uint64_t>(diff * diff) >> 16);
    d = ZELA_ADD32_ovflw(d, ZELA_MUL32_ovflw(weights[j], square));
  }
  return d;
}

// The first vector with the smallest distance.
template <int N>
int Nearest(const int32_t* target, const int32_t (&codebook)[N][kZelaHighbandOrder],
            const int32_t* weights) {
  int best = 0;
  int32_t best_distance = INT32_MAX;
  for (int i = 0; i < N; ++i) {
    const int32_t d = Distance(target, codebook[i], weights);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

const int32_t (&highband_lsp_cdbk1_fix)[kZelaHighbandStage1Size][kZelaHighbandOrder] = Stage1().v;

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

int lsp_quant_highband_fix(int32_t* NLSF_Q15, int order) {
  if (NLSF_Q15 == nullptr || order != kZelaHighbandOrder) return -1;
  int32_t stage2_weights[kZelaHighbandOrder];
  ZELA_NLSF_VQ_weights_laroia(stage2_weights, NLSF_Q15, order);
  int32_t stage1_weights[kZelaHighbandOrder];
  for (int32_t& w : stage1_weights) w = 64;

  const auto& stage1 = Stage1().v;
  const int first = Nearest(NLSF_Q15, stage1, stage1_weights);
  int32_t residual[kZelaHighbandOrder];
  for (int j = 0; j < order; ++j) residual[j] = ZELA_SUB32_ovflw(NLSF_Q15[j], stage1[first][j]);
  const int second = Nearest(residual, highband_lsp_cdbk2_fix, stage2_weights);

  const int index = first + kZelaHighbandStage1Size * second;
  lsp_unquant_highband_fix(NLSF_Q15, index, order);
  return index;
}

int lsp_unquant_highband_fix(int32_t* NLSF_Q15, int index, int order) {
  if (NLSF_Q15 == nullptr || order != kZelaHighbandOrder || index < 0 ||
      index >= kZelaHighbandLspIndexCount) {
    return -1;
  }
  const int32_t* first = Stage1().v[index % kZelaHighbandStage1Size];
  const int32_t* second = highband_lsp_cdbk2_fix[index / kZelaHighbandStage1Size];
  for (int j = 0; j < order; ++j) NLSF_Q15[j] = first[j] + second[j];
  return 0;
}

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
