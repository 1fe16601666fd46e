#include "dsp_helper.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

int NormW32(int32_t x) {
  if (x == 0) return 0;
  const uint32_t v = x < 0 ? ~static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  if (v == 0) return 31;  // -1
  return __builtin_clz(v) - 1;
}

const int16_t DspHelper::kDownsample8kHzTbl[3] = {1229, 1638, 1229};
const int16_t DspHelper::kDownsample16kHzTbl[5] = {614, 819, 1229, 819, 614};
const int16_t DspHelper::kDownsample32kHzTbl[7] = {584, 512, 625, 667, 625, 512, 584};
const int16_t DspHelper::kDownsample48kHzTbl[7] = {1019, 390, 427, 440, 427, 390, 1019};

const int16_t DspHelper::kParabolaCoefficients[17][3] = {
    {120, 32, 64},   {140, 44, 75},   {150, 50, 80},   {160, 57, 85},   {180, 72, 96},
    {200, 89, 107},  {210, 98, 112},  {220, 108, 117}, {240, 128, 128}, {260, 150, 139},
    {270, 162, 144}, {280, 174, 149}, {300, 200, 160}, {320, 228, 171}, {330, 242, 176},
    {340, 257, 181}, {360, 288, 192}};

namespace {

// The rule of RampSignal and UnmuteSignal: the factor carried in Q20 with
// rounding so that small increments accumulate.
int Ramp(const int16_t* input, size_t length, int factor, int increment, int16_t* output) {
  int factor_q20 = (factor << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    output[i] = static_cast<int16_t>((factor * input[i] + 8192) >> 14);
    factor_q20 += increment;
    factor_q20 = std::max(factor_q20, 0);
    factor = std::min(factor_q20 >> 6, 16384);
  }
  return factor;
}

// Row lists of the parabola table per fs_mult (1, 2, 4 or 6).
const uint8_t* FitRows(int fs_mult) {
  static const uint8_t k1[] = {0, 8, 16};
  static const uint8_t k2[] = {0, 4, 8, 12, 16};
  static const uint8_t k4[] = {0, 2, 4, 6, 8, 10, 12, 14, 16};
  static const uint8_t k6[] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16};
  switch (fs_mult) {
    case 1:
      return k1;
    case 2:
      return k2;
    case 4:
      return k4;
    default:
      return k6;
  }
}

}  // namespace

int DspHelper::RampSignal(const int16_t* input, size_t length, int factor, int increment,
                          int16_t* output) {
  return Ramp(input, length, factor, increment, output);
}

int DspHelper::RampSignal(int16_t* signal, size_t length, int factor, int increment) {
  return Ramp(signal, length, factor, increment, signal);
}

int DspHelper::RampSignal(AudioMultiVector* signal, size_t start_index, size_t length, int factor,
                          int increment) {
  if (start_index + length > signal->Size()) return factor;
  if (length == 0) return factor;
  int end_factor = 0;
  for (size_t channel = 0; channel < signal->Channels(); ++channel) {
    end_factor = RampSignal(&(*signal)[channel][start_index], length, factor, increment);
  }
  return end_factor;
}

void DspHelper::CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                          int16_t* mix_factor, int16_t factor_decrement, int16_t* output) {
  int factor = *mix_factor;
  int complement = 16384 - factor;
  for (size_t i = 0; i < length; ++i) {
    output[i] = static_cast<int16_t>((factor * input1[i] + complement * input2[i] + 8192) >> 14);
    factor -= factor_decrement;
    complement += factor_decrement;
  }
  *mix_factor = static_cast<int16_t>(factor);
}

void DspHelper::UnmuteSignal(const int16_t* input, size_t length, int16_t* factor,
                             int16_t increment, int16_t* output) {
  *factor = static_cast<int16_t>(Ramp(input, length, *factor, increment, output));
}

void DspHelper::MuteSignal(int16_t* signal, int mute_slope, size_t length) {
  int32_t factor = (16384 << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    signal[i] = static_cast<int16_t>(((factor >> 6) * signal[i] + 8192) >> 14);
    factor = std::max(factor - mute_slope, 0);
  }
}

void DspHelper::PeakDetection(int16_t* data, size_t data_length, size_t num_peaks, int fs_mult,
                              size_t* peak_index, int16_t* peak_value) {
  // A single peak is searched over every value; the fit may then read one
  // value past the end, which the caller provides.
  const size_t n = num_peaks == 1 ? data_length + 1 : data_length;
  if (n < 2) return;
  for (size_t i = 0; i < num_peaks; ++i) {
    const int found = TavroRtcSpl_IndexOfMaxW16(data, static_cast<int>(n - 1));
    const size_t index = found < 0 ? 0 : static_cast<size_t>(found);
    size_t min_index = 0;
    size_t max_index = 0;
    if (i != num_peaks - 1) {
      min_index = index > 2 ? index - 2 : 0;
      max_index = std::min(n - 1, index + 2);
    }
    size_t position = index;
    int16_t value = 0;
    if (index != 0 && index + 2 != n) {
      ParabolicFit(&data[index - 1], fs_mult, &position, &value);
    } else if (index + 2 == n && index > 0 && data[index] > data[index + 1]) {
      ParabolicFit(&data[index - 1], fs_mult, &position, &value);
    } else if (index + 2 == n && data[index] <= data[index + 1]) {
      value = static_cast<int16_t>((data[index] + data[index + 1]) >> 1);
      position = (index * 2 + 1) * static_cast<size_t>(fs_mult);
    } else {
      // At the start there is no point before the peak to fit against.
      value = data[index];
      position = index * 2 * static_cast<size_t>(fs_mult);
    }
    peak_index[i] = position;
    peak_value[i] = value;
    if (i != num_peaks - 1) {
      memset(&data[min_index], 0, sizeof(data[0]) * (max_index - min_index + 1));
    }
  }
}

void DspHelper::ParabolicFit(const int16_t* signal_points, int fs_mult, size_t* peak_index,
                             int16_t* peak_value) {
  const uint8_t* rows = FitRows(fs_mult);
  const int32_t p0 = signal_points[0];
  const int32_t p1 = signal_points[1];
  const int32_t p2 = signal_points[2];
  const int32_t num = 4 * p1 - 3 * p0 - p2;
  const int32_t den = p0 - 2 * p1 + p2;
  const int32_t temp = num * 120;
  const int16_t step = static_cast<int16_t>(kParabolaCoefficients[rows[fs_mult]][0] -
                                            kParabolaCoefficients[rows[fs_mult - 1]][0]);
  const int16_t start = static_cast<int16_t>(
      (kParabolaCoefficients[rows[fs_mult]][0] + kParabolaCoefficients[rows[fs_mult - 1]][0]) / 2);
  const int64_t base = static_cast<int64_t>(*peak_index) * 2 * fs_mult;
  int64_t position = base;
  if (temp < -den * start) {
    int16_t limit = static_cast<int16_t>(start - step);
    int k = 1;
    while (k != fs_mult && temp <= -den * limit) {
      ++k;
      limit = static_cast<int16_t>(limit - step);
    }
    const int16_t* row = kParabolaCoefficients[rows[fs_mult - k]];
    *peak_value = static_cast<int16_t>((den * row[1] + num * row[2] + 256 * p0) / 256);
    position = base - k;
  } else if (temp > -den * (start + step)) {
    int16_t limit = static_cast<int16_t>(start + 2 * step);
    int k = 1;
    while (k != fs_mult && temp >= -den * limit) {
      ++k;
      limit = static_cast<int16_t>(limit + step);
    }
    const int16_t* row = kParabolaCoefficients[rows[fs_mult + k]];
    *peak_value = static_cast<int16_t>((256 * p0 + den * row[1] + num * row[2]) / 256);
    position = base + k;
  } else {
    *peak_value = static_cast<int16_t>(p1);
  }
  *peak_index = position < 0 ? 0 : static_cast<size_t>(position);
}

int DspHelper::MinDistortion(const int16_t* signal, int min_lag, int max_lag, size_t length,
                             int32_t* distortion_value) {
  int best_index = -1;
  int64_t min_distortion = INT32_MAX;
  for (int lag = min_lag; lag <= max_lag; ++lag) {
    int64_t sum_diff = 0;
    const int16_t* data1 = signal;
    const int16_t* data2 = signal - lag;
    for (size_t j = 0; j < length; ++j) sum_diff += std::abs(data1[j] - data2[j]);
    if (sum_diff < min_distortion) {
      min_distortion = sum_diff;
      best_index = lag;
    }
  }
  *distortion_value = static_cast<int32_t>(min_distortion);
  return best_index;
}

int DspHelper::DownsampleTo4kHz(const int16_t* input, size_t input_length, size_t output_length,
                                int input_rate_hz, bool compensate_delay, int16_t* output) {
  const int16_t* coefficients;
  int filter_length;
  int factor;
  int filter_delay;
  switch (input_rate_hz) {
    case 8000:
      coefficients = kDownsample8kHzTbl, filter_length = 3, factor = 2, filter_delay = 2;
      break;
    case 16000:
      coefficients = kDownsample16kHzTbl, filter_length = 5, factor = 4, filter_delay = 3;
      break;
    case 32000:
      coefficients = kDownsample32kHzTbl, filter_length = 7, factor = 8, filter_delay = 4;
      break;
    case 48000:
      coefficients = kDownsample48kHzTbl, filter_length = 7, factor = 12, filter_delay = 4;
      break;
    default:
      Trace::Add(kTraceError, kTraceAudioCoding, -1, "DownsampleTo4kHz: unsupported rate %d",
                 input_rate_hz);
      return -1;
  }
  if (!compensate_delay) filter_delay = 0;
  if (input_length < static_cast<size_t>(filter_length)) return -1;
  TavroRtcSpl_InitFunctionTable();
  return TavroRtcSpl_DecimateQ12(
      &input[filter_length - 1], static_cast<int>(input_length - filter_length + 1), output,
      static_cast<int>(output_length), coefficients, filter_length, factor, filter_delay);
}

}  // namespace TavroRTC
