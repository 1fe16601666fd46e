#include "agc/legacy/digital_agc.h"

#include <cmath>
#include <cstring>

#include "common_audio/resampler/include/resample_kernels.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace {

struct GeneratorTable {
  uint16_t v[128];
  GeneratorTable() {
    for (int k = 0; k < 128; ++k) {
      const double value = 256.0 * std::log2(1.0 + std::exp(static_cast<double>(k)));
      v[k] = value >= 65535.0 ? 65535 : static_cast<uint16_t>(std::lround(value));
    }
  }
};

// Start-up gain caps in Q20, one per 100 ms of the first five seconds.
int32_t StartupCap(uint32_t i) {
  if (i < 20) return 1048576;
  if (i < 30) return 1572864;
  if (i < 40) return 2097152;
  return 3145728;
}

// Left shifts that bring the top set bit to bit 31; 31 for 0 (as the callers want).
int16_t NormU32(uint32_t x) {
  if (x == 0) return 31;
  int16_t z = 0;
  while (!(x & 0x80000000u)) {
    x <<= 1;
    ++z;
  }
  return z;
}

// Left shifts that bring the top significant bit of a signed value to bit 30.
int16_t NormW32(int32_t a) {
  if (a == 0) return 0;
  uint32_t x = a < 0 ? ~static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  int16_t z = 0;
  while (!(x & 0x40000000u)) {
    x <<= 1;
    ++z;
    if (z >= 31) break;
  }
  return z;
}

int32_t ShiftW32(int32_t x, int shift) {  // left for positive shifts
  return shift >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(x) << shift) : x >> -shift;
}

int16_t Sat16(int32_t x) { return x > 32767 ? 32767 : (x < -32768 ? -32768 : x); }

// a * b / 65536 with a split 32-bit product.
int32_t MulQ16(int32_t a, int32_t b) { return a * (b >> 16) + ((a * (b & 0xFFFF)) >> 16); }

}  // namespace

const uint16_t* TavroRtcAgc_GeneratorTable() {
  static const GeneratorTable table;
  return table.v;
}

int32_t TavroRtcAgc_CalculateGainTable(int32_t* table, int16_t compression_gain_db,
                                       int16_t target_level_dbfs, uint8_t limiter_enable,
                                       int16_t analog_target_db) {
  const uint16_t* gen = TavroRtcAgc_GeneratorTable();
  const int16_t G = compression_gain_db, T = target_level_dbfs, A = analog_target_db;
  const int32_t kLog10_2 = 49321, kLog2_10 = 54426, kLogE_1 = 23637;

  int16_t max_gain =
      static_cast<int16_t>(A - T + TavroRtcSpl_DivideW32ByW16ToW16(2 * (G - A) + 1, 3));
  if (max_gain < A - T) max_gain = A - T;
  const int16_t diff = TavroRtcSpl_DivideW32ByW16ToW16(2 * G + 1, 3);
  if (diff < 0 || diff > 127) return -1;
  const int16_t limiter_index = 2 + TavroRtcSpl_DivideW32ByW16ToW16(A * 8192, 24660);
  const int16_t limiter_level = T;
  const uint16_t cmg = gen[diff];
  const int32_t den = 20 * cmg;

  for (int i = 0; i < 32; ++i) {
    int32_t in = TavroRtcSpl_DivideW32ByW16(2 * (i - 1) * kLog10_2 + 1, 3);
    in = (static_cast<int32_t>(diff) << 14) - in;
    const uint32_t a = static_cast<uint32_t>(in < 0 ? -in : in);
    const uint32_t k = a >> 14;
    const uint32_t f = a & 0x3FFF;
    uint32_t u = (k + 1 < 128 ? (gen[k + 1] - gen[k]) : 0) * f +
                 (static_cast<uint32_t>(k < 128 ? gen[k] : gen[127]) << 14);
    uint32_t log_approx = u >> 8;
    if (in < 0) {
      const int16_t z = NormU32(a);
      int scale = 0;
      uint32_t v;
      if (z < 15) {
        v = (a >> (15 - z)) * kLogE_1;
        if (z < 9) {
          u >>= 9 - z;
          scale = 9 - z;
        } else {
          v >>= z - 9;
        }
      } else {
        v = (a * kLogE_1) >> 6;
      }
      log_approx = v < u ? (u - v) >> (8 - scale) : 0;
    }
    int32_t num = static_cast<int32_t>(max_gain) * cmg * 64;
    num -= static_cast<int32_t>(log_approx) * diff;
    int16_t z;
    if (num > (den >> 8)) {
      z = NormW32(num);
    } else {
      z = NormW32(den) + 8;
    }
    // 64 bits: a normalised negative numerator would wrap when rounded.
    int64_t num64 = static_cast<int64_t>(num) * (static_cast<int64_t>(1) << z);
    const int64_t d = z - 8 >= 0 ? static_cast<int64_t>(den) << (z - 8) : den >> (8 - z);
    if (num64 >= 0) {
      num64 += d >> 1;
    } else {
      num64 -= d >> 1;
    }
    int32_t y = d != 0 ? static_cast<int32_t>(num64 / d) : 0;
    if (limiter_enable && i < limiter_index) {
      y = TavroRtcSpl_DivideW32ByW16((i - 1) * kLog10_2 - (limiter_level * 16384) + 10, 20);
    }
    int32_t t;
    if (y > 39000) {
      t = ((y >> 1) * kLog2_10 + 4096) >> 13;
    } else {
      t = (y * kLog2_10 + 8192) >> 14;
    }
    t += 16 << 14;
    if (t > 0) {
      const int32_t p = t >> 14;
      int32_t fr = t & 0x3FFF;
      if (fr >= 8192) {
        fr = 16384 - (((16384 - fr) * 9951) >> 13);
      } else {
        fr = (fr * 6433) >> 13;
      }
      const int32_t frac_part = p >= 14 ? (fr << (p - 14)) : (fr >> (14 - p));
      table[i] = static_cast<int32_t>((p < 31 ? (1 << p) : 0x7FFFFFFF)) + frac_part;
    } else {
      table[i] = 0;
    }
  }
  return 0;
}

int32_t TavroRtcAgc_InitDigitalStage(TavroRtcAgc_DigitalStage* stage, int16_t mode) {
  stage->slow_envelope = mode == 3 ? 0 : 134217728;
  stage->fast_envelope = 0;
  stage->gain = 65536;
  stage->gate = 0;
  stage->mode = mode;
  stage->frame_count = 0;
  TavroRtcAgc_ResetLevelVad(&stage->near_vad);
  TavroRtcAgc_ResetLevelVad(&stage->far_vad);
  return 0;
}

int32_t TavroRtcAgc_AddRenderToDigital(TavroRtcAgc_DigitalStage* stage, const int16_t* far,
                                       int16_t samples) {
  TavroRtcAgc_UpdateLevelVad(&stage->far_vad, far, samples);
  return 0;
}

int32_t TavroRtcAgc_ApplyDigitalGain(TavroRtcAgc_DigitalStage* stage, const int16_t* in_low,
                                     const int16_t* in_high, int16_t* out_low, int16_t* out_high,
                                     uint32_t sample_rate, int16_t low_level) {
  int L, shift;
  if (sample_rate == 8000) {
    L = 8;
    shift = 1;
  } else if (sample_rate == 16000 || sample_rate == 32000 || sample_rate == 48000) {
    L = 16;
    shift = 0;
  } else {
    return -1;
  }
  if (in_low != out_low) std::memcpy(out_low, in_low, sizeof(int16_t) * 10 * L);
  if ((sample_rate == 32000 || sample_rate == 48000) && in_high != nullptr && out_high != nullptr &&
      in_high != out_high) {
    std::memcpy(out_high, in_high, sizeof(int16_t) * 10 * L);
  }

  int32_t r = TavroRtcAgc_UpdateLevelVad(&stage->near_vad, out_low, 10 * L);
  if (stage->far_vad.counter > 10) r = (3 * r - stage->far_vad.log_ratio) >> 2;

  int32_t decay;
  if (r > 1024) {
    decay = -65;
  } else if (r < 0) {
    decay = 0;
  } else {
    decay = ((-r) * 65) >> 10;
  }
  if (stage->mode != 3) {
    const int32_t dev = stage->near_vad.std_long;
    if (dev < 4000) {
      decay = 0;
    } else if (dev < 8096) {
      decay = (decay * (dev - 4000)) >> 12;
    }
    if (low_level != 0) decay = 0;
  }

  int32_t env[10];
  for (int k = 0; k < 10; ++k) {
    int32_t m = 0;
    for (int n = 0; n < L; ++n) {
      const int32_t x = out_low[k * L + n];
      if (x * x > m) m = x * x;
    }
    env[k] = m;
  }

  int32_t gains[11];
  gains[0] = stage->gain;
  int16_t z = 0;
  int32_t frac = 0;
  for (int k = 0; k < 10; ++k) {
    stage->fast_envelope +=
        (-1000 * (stage->fast_envelope >> 16)) + ((-1000 * (stage->fast_envelope & 0xFFFF)) >> 16);
    if (env[k] > stage->fast_envelope) stage->fast_envelope = env[k];
    if (env[k] > stage->slow_envelope) {
      stage->slow_envelope += MulQ16(500, env[k] - stage->slow_envelope);
    } else {
      stage->slow_envelope += MulQ16(decay, stage->slow_envelope);
    }
    const int32_t level =
        stage->fast_envelope > stage->slow_envelope ? stage->fast_envelope : stage->slow_envelope;
    z = NormU32(static_cast<uint32_t>(level));
    frac = static_cast<int32_t>(((static_cast<uint32_t>(level) << z) & 0x7FFFFFFF) >> 19);
    const int32_t upper = z > 0 ? stage->gain_table[z - 1] : stage->gain_table[0];
    gains[k + 1] =
        stage->gain_table[z] +
        static_cast<int32_t>((static_cast<int64_t>(upper - stage->gain_table[z]) * frac) >> 12);
  }

  // Gate: don't raise noise between words.
  const int32_t zs = (static_cast<int32_t>(z) << 9) - (frac >> 3);
  int32_t zf = NormU32(static_cast<uint32_t>(stage->fast_envelope));
  zf = (zf << 9) - static_cast<int32_t>(
                       ((static_cast<uint32_t>(stage->fast_envelope) << zf) & 0x7FFFFFFF) >> 22);
  int32_t gate = 1000 + zf - zs - stage->near_vad.std_short;
  if (gate < 0) {
    stage->gate = 0;
  } else {
    gate = (gate + 7 * stage->gate) >> 3;
    stage->gate = static_cast<int16_t>(gate);
    if (gate > 0) {
      const int32_t adj = gate < 2500 ? (2500 - gate) >> 5 : 0;
      for (int k = 0; k < 10; ++k) {
        const int32_t d = gains[k + 1] - stage->gain_table[0];
        const int32_t scaled =
            d > 8388608 ? (d >> 8) * (178 + adj)
                        : static_cast<int32_t>((static_cast<int64_t>(d) * (178 + adj)) >> 8);
        gains[k + 1] = stage->gain_table[0] + scaled;
      }
    }
  }

  // Keep the peak of each block below full scale.
  for (int k = 0; k < 10; ++k) {
    for (int pass = 0; pass < 400; ++pass) {
      int zz = 10;
      if (gains[k + 1] > 47453132) zz = 16 - NormW32(gains[k + 1]);
      const int32_t gq = (gains[k + 1] >> zz) + 1;
      const int32_t g = gq * gq;
      const int32_t e = (env[k] >> 12) + 1;
      const int64_t prod =
          static_cast<int64_t>(e) * (g >> 13) + ((static_cast<int64_t>(e) * (g & 0x1FFF)) >> 13);
      const int sh = 2 * (11 - zz);
      const int64_t limit = sh >= 0 ? (static_cast<int64_t>(32767) << sh) : (32767 >> -sh);
      if (prod <= limit) break;
      gains[k + 1] = gains[k + 1] > 8388607 ? (gains[k + 1] >> 8) * 253 : (gains[k + 1] * 253) >> 8;
    }
  }
  for (int k = 1; k < 10; ++k) {
    if (gains[k + 1] < gains[k]) gains[k] = gains[k + 1];
  }
  stage->gain = gains[10];

  const uint32_t cap_index = stage->frame_count / 10;
  ++stage->frame_count;
  const bool capped = cap_index <= 49;
  const int32_t cap = capped ? StartupCap(cap_index) : 0;

  for (int k = 0; k < 10; ++k) {
    const int32_t step = ShiftW32(gains[k + 1] - gains[k], shift);
    int32_t g = ShiftW32(gains[k], 4);
    for (int n = 0; n < L; ++n) {
      if (capped && g > cap) g = cap;
      int16_t& x = out_low[k * L + n];
      if (k == 0) {
        const int64_t t = (static_cast<int64_t>(x) * ((g + 127) >> 7)) >> 16;
        if (t > 4095) {
          x = 32767;
        } else if (t < -4096) {
          x = -32768;
        } else {
          x = Sat16(static_cast<int32_t>((static_cast<int64_t>(x) * (g >> 4)) >> 16));
        }
      } else {
        x = Sat16(static_cast<int32_t>((static_cast<int64_t>(x) * (g >> 4)) >> 16));
      }
      g += step;
    }
  }
  return 0;
}

void TavroRtcAgc_ResetLevelVad(TavroRtcAgc_LevelVad* vad) {
  std::memset(vad->downsample_state, 0, sizeof(vad->downsample_state));
  vad->hp_state = 0;
  vad->counter = 3;
  vad->log_ratio = 0;
  vad->mean_long = 15360;
  vad->var_long = 128000;
  vad->std_long = 0;
  vad->mean_short = 15360;
  vad->var_short = 128000;
  vad->std_short = 0;
}

int16_t TavroRtcAgc_UpdateLevelVad(TavroRtcAgc_LevelVad* vad, const int16_t* in, int16_t samples) {
  // A full-scale low tone drives the high-pass output past 16 bits, so its
  // square (and the sum of 40 of them) needs the unsigned 32-bit range.
  uint32_t energy = 0;
  for (int k = 0; k < 10; ++k) {
    int16_t buf1[8];
    int16_t buf2[4];
    if (samples == 160) {
      for (int i = 0; i < 8; ++i) {
        buf1[i] = static_cast<int16_t>(
            (static_cast<int32_t>(in[k * 16 + 2 * i]) + in[k * 16 + 2 * i + 1]) >> 1);
      }
      TavroRtcSpl_HalveRate(buf1, 8, buf2, vad->downsample_state);
    } else {
      TavroRtcSpl_HalveRate(in + k * 8, 8, buf2, vad->downsample_state);
    }
    for (int i = 0; i < 4; ++i) {
      const int32_t o = buf2[i] + vad->hp_state;
      vad->hp_state = static_cast<int16_t>(((600 * o) >> 10) - buf2[i]);
      energy += static_cast<uint32_t>((static_cast<int64_t>(o) * o) >> 6);
    }
  }
  const int32_t zeros = NormU32(energy);
  const int32_t level = (15 - zeros) * 2048;
  if (vad->counter < 250) ++vad->counter;

  vad->mean_short = static_cast<int16_t>((15 * vad->mean_short + level) >> 4);
  vad->var_short = (((level * level) >> 12) + 15 * vad->var_short) >> 4;
  vad->std_short = static_cast<int16_t>(
      TavroRtcSpl_SquareRoot((vad->var_short << 12) - vad->mean_short * vad->mean_short));

  const int32_t counter_plus = vad->counter + 1 > 32767 ? 32767 : vad->counter + 1;
  vad->mean_long = TavroRtcSpl_DivideW32ByW16ToW16(vad->mean_long * vad->counter + level,
                                                   static_cast<int16_t>(counter_plus));
  vad->var_long = TavroRtcSpl_DivideW32ByW16(((level * level) >> 12) + vad->var_long * vad->counter,
                                             static_cast<int16_t>(counter_plus));
  vad->std_long = static_cast<int16_t>(
      TavroRtcSpl_SquareRoot((vad->var_long << 12) - vad->mean_long * vad->mean_long));

  int32_t t = vad->std_long != 0
                  ? TavroRtcSpl_DivideW32ByW16((3 << 12) * (level - vad->mean_long), vad->std_long)
                  : 0;
  t += vad->log_ratio * 52;
  t >>= 6;
  if (t > 2048) t = 2048;
  if (t < -2048) t = -2048;
  vad->log_ratio = static_cast<int16_t>(t);
  return vad->log_ratio;
}
