#include "common_audio/cng/include/cng.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/vad/include/lpc_rounding.h"

const int32_t kTavroRtcCngLevels[kTavroRtcCngLevelCount] = {
    1081109975, 858756178, 682134279, 541838517, 430397633, 341876992, 271562548, 215709799,
    171344384, 136103682, 108110997, 85875618, 68213428, 54183852, 43039763, 34187699, 27156255,
    21570980, 17134438, 13610368, 10811100, 8587562, 6821343, 5418385, 4303976, 3418770,
    2715625, 2157098, 1713444, 1361037, 1081110, 858756, 682134, 541839, 430398, 341877, 271563,
    215710, 171344, 136104, 108111, 85876, 68213, 54184, 43040, 34188, 27156, 21571, 17134,
    13610, 10811, 8588, 6821, 5418, 4304, 3419, 2716, 2157, 1713, 1361, 1081, 859, 682, 542,
    430, 342, 272, 216, 171, 136, 108, 86, 68, 54, 43, 34, 27, 22, 17, 14, 11, 9, 7, 5, 4, 3, 3,
    2, 2, 1, 1, 1, 1, 1};

namespace {

// Q15 lag window for the encoder's autocorrelation.
const int16_t kCorrelationWindow[kTavroRtcCngMaxOrder] = {
    32702, 32636, 32570, 32505, 32439, 32374, 32309, 32244, 32179, 32114, 32049, 31985};

constexpr int kMaxIndex = 93;
constexpr int kSilenceIndex = 94;

}  // namespace

int TavroRtcCng_CreateEncoderInstance(TavroRtcCngEncoderInstance** out) {
  if (out == nullptr) return -1;
  *out = new (std::nothrow) TavroRtcCngEncoderInstance();
  if (*out == nullptr) return -1;
  TavroRtcSpl_InitFunctionTable();
  return 0;
}

int TavroRtcCng_CreateDecoderInstance(TavroRtcCngDecoderInstance** out) {
  if (out == nullptr) return -1;
  *out = new (std::nothrow) TavroRtcCngDecoderInstance();
  if (*out == nullptr) return -1;
  TavroRtcSpl_InitFunctionTable();
  return 0;
}

int TavroRtcCng_FreeEncoderInstance(TavroRtcCngEncoderInstance* enc) {
  delete enc;
  return 0;
}

int TavroRtcCng_FreeDecoderInstance(TavroRtcCngDecoderInstance* dec) {
  delete dec;
  return 0;
}

int TavroRtcCng_InitEncoderInstance(TavroRtcCngEncoderInstance* enc, int sample_rate,
                                    int16_t interval_ms, int16_t order) {
  if (enc == nullptr) return -1;
  *enc = TavroRtcCngEncoderInstance();
  if (order < 1 || order > kTavroRtcCngMaxOrder) {
    enc->error = kTavroRtcCngBadOrder;
    return -1;
  }
  enc->sample_rate = static_cast<uint16_t>(sample_rate);
  enc->interval = interval_ms;
  enc->order = order;
  enc->initialised = 1;
  return 0;
}

int TavroRtcCng_InitDecoderInstance(TavroRtcCngDecoderInstance* dec) {
  if (dec == nullptr) return -1;
  *dec = TavroRtcCngDecoderInstance();
  dec->seed = 7777;
  dec->order = 5;
  dec->initialised = 1;
  return 0;
}

int TavroRtcCng_EncodeFrame(TavroRtcCngEncoderInstance* enc, const int16_t* speech, int16_t n,
                            uint8_t* sid, int16_t* sid_bytes, int16_t force_sid) {
  if (enc == nullptr) return -1;
  if (enc->initialised != 1) {
    enc->error = kTavroRtcCngUninitialised;
    return -1;
  }
  if (n > kTavroRtcCngMaxFrame) {
    enc->error = kTavroRtcCngFrameTooLong;
    return -1;
  }
  if (speech == nullptr || sid == nullptr || sid_bytes == nullptr) return -1;
  const int order = enc->order;

  int shifts = 0;
  int32_t energy = TavroRtcSpl_ScaledEnergy(speech, n, &shifts);
  int16_t factor = n;
  while (shifts > 0) {
    if (shifts > 5) {
      energy = static_cast<int32_t>(static_cast<uint32_t>(energy) << (shifts - 5));
      shifts = 5;
    } else {
      factor = static_cast<int16_t>(factor / 2);
      --shifts;
    }
  }
  energy = TavroRtcSpl_DivideW32ByW16(energy, factor);

  int16_t refl[kTavroRtcCngMaxOrder + 1] = {};
  if (energy > 1) {
    int16_t window[kTavroRtcCngMaxFrame];
    int16_t windowed[kTavroRtcCngMaxFrame];
    const int half = n / 2;
    TavroRtcSpl_HannWindow(window, static_cast<int16_t>(half));
    for (int i = 0; i < half; ++i) window[n - 1 - i] = window[i];
    if (n % 2 == 1) window[half] = 16384;
    TavroRtcSpl_MultiplyElementwise(windowed, speech, window, n, 14);
    int32_t corr[kTavroRtcCngMaxOrder + 1] = {};
    int scale = 0;
    TavroRtcSpl_AutoCorrelate(windowed, n, order, corr, &scale);
    if (corr[0] == 0) corr[0] = 32767;
    for (int i = 0; i < order; ++i) {
      const int64_t magnitude = std::llabs(static_cast<int64_t>(corr[i]));
      const int32_t product = static_cast<int32_t>((magnitude * kCorrelationWindow[i]) >> 15);
      corr[i] = corr[i] < 0 ? -product : product;
    }
    int16_t lpc[kTavroRtcCngMaxOrder + 1];
    if (TavroRtcSpl_LevinsonRecursion(corr, lpc, refl, static_cast<int16_t>(order)) != 1) {
      *sid_bytes = 0;
      return 0;
    }
  }

  if (force_sid) {
    for (int i = 0; i < order; ++i) enc->refl[i] = refl[i];
    enc->energy = energy;
  } else {
    for (int i = 0; i < order; ++i) {
      enc->refl[i] = static_cast<int16_t>(((enc->refl[i] * 19661) >> 15) +
                                          ((refl[i] * 13107) >> 15));
    }
    enc->energy = (energy >> 2) + (enc->energy >> 1) + (enc->energy >> 2);
  }
  if (enc->energy < 1) enc->energy = 1;

  int written = 0;
  if (enc->ms_since_sid >= enc->interval || force_sid) {
    int index = kSilenceIndex;
    for (int i = 1; i < kMaxIndex; ++i) {
      if (enc->energy > kTavroRtcCngLevels[i]) {
        index = i;
        break;
      }
    }
    sid[0] = static_cast<uint8_t>(index);
    for (int i = 0; i < order; ++i) {
      const int q = (enc->refl[i] + 128) >> 8;
      sid[i + 1] = static_cast<uint8_t>(order == kTavroRtcCngMaxOrder ? q : q + 127);
    }
    enc->ms_since_sid = 0;
    written = order + 1;
  }
  if (enc->sample_rate > 0) {
    enc->ms_since_sid = static_cast<int16_t>(enc->ms_since_sid + 1000 * n / enc->sample_rate);
  }
  *sid_bytes = static_cast<int16_t>(written);
  return written;
}

int TavroRtcCng_UpdateSidParameters(TavroRtcCngDecoderInstance* dec, uint8_t* sid,
                                    int16_t length) {
  if (dec == nullptr) return -1;
  if (dec->initialised != 1) {
    dec->error = kTavroRtcCngDecoderUninitialised;
    return -1;
  }
  if (length <= 0 || sid == nullptr) return 0;
  const int order = (length < kTavroRtcCngMaxOrder + 1 ? length : kTavroRtcCngMaxOrder + 1) - 1;
  dec->order = static_cast<int16_t>(order);
  if (sid[0] > kMaxIndex) sid[0] = kMaxIndex;
  const int32_t level = kTavroRtcCngLevels[sid[0]];
  dec->target_energy = (level >> 1) + (level >> 3);
  for (int i = 0; i < kTavroRtcCngMaxOrder; ++i) {
    int16_t k = 0;
    if (i < order) {
      k = order == kTavroRtcCngMaxOrder ? static_cast<int16_t>(sid[i + 1] << 8)
                                        : static_cast<int16_t>((sid[i + 1] - 127) * 256);
    }
    dec->target_refl[i] = k;
  }
  return 0;
}

int TavroRtcCng_GenerateNoise(TavroRtcCngDecoderInstance* dec, int16_t* out, int16_t n,
                              int16_t new_period) {
  if (dec == nullptr) return -1;
  if (n > kTavroRtcCngMaxFrame) {
    dec->error = kTavroRtcCngFrameTooLong;
    return -1;
  }
  if (out == nullptr) return -1;
  const int16_t w = new_period ? 19661 : 26214;
  const int16_t w_c = new_period ? 13107 : 6553;
  dec->used_energy = (dec->used_energy >> 1) + (dec->target_energy >> 1);
  for (int i = 0; i < kTavroRtcCngMaxOrder; ++i) {
    dec->used_refl[i] = static_cast<int16_t>(((dec->used_refl[i] * w) >> 15) +
                                             ((dec->target_refl[i] * w_c) >> 15));
  }
  int16_t lpc[kTavroRtcCngMaxOrder + 1];
  TavroRTC::ReflectionToLpcRounded(dec->used_refl, kTavroRtcCngMaxOrder, lpc);

  int32_t filter_energy = 8192;
  for (int i = 0; i < kTavroRtcCngMaxOrder; ++i) {
    const int32_t k = dec->used_refl[i];
    filter_energy = (filter_energy * (32767 - ((k * k) >> 15))) >> 15;
  }
  int32_t scale = static_cast<int16_t>(TavroRtcSpl_SquareRoot(filter_energy) << 6);
  scale = (scale * 3) >> 1;
  dec->used_scale =
      static_cast<int16_t>((scale * TavroRtcSpl_SquareRoot(dec->used_energy)) >> 12);

  if (n <= 0) return 0;
  int16_t excitation[kTavroRtcCngMaxFrame];
  for (int i = 0; i < n; ++i) {
    excitation[i] = static_cast<int16_t>(TavroRtcSpl_GaussianRandom(&dec->seed) >> 1);
  }
  TavroRtcSpl_GainVector(excitation, excitation, dec->used_scale, n, 13);
  int16_t low[kTavroRtcCngMaxFrame];
  TavroRtcSpl_FilterARHiLow(lpc, kTavroRtcCngMaxOrder + 1, excitation, n, dec->filter_state,
                            kTavroRtcCngMaxOrder, dec->filter_state_low, kTavroRtcCngMaxOrder,
                            out, low);
  return 0;
}

int16_t TavroRtcCng_LastEncoderError(const TavroRtcCngEncoderInstance* enc) {
  return enc->error;
}

int16_t TavroRtcCng_LastDecoderError(const TavroRtcCngDecoderInstance* dec) {
  return dec->error;
}
