#include "aec/aec_resampler.h"

#include <cmath>
#include <cstring>
#include <new>

#include "system_wrappers/interface/checks.h"

namespace {

constexpr int kFrameLength = 80;
constexpr int kResamplingDelay = 1;
constexpr int kResamplerBufferSize = kFrameLength * 4;
constexpr int kEstimateLengthFrames = 400;

}  // namespace

struct TavroRtcAecResampler {
  int16_t buffer[kResamplerBufferSize];
  float position;
  int device_sample_rate_hz;
  int skew_data[kEstimateLengthFrames];
  int skew_data_index;
  float skew_estimate;
};

int TavroRtcAec_CreateSkewResampler(TavroRtcAecResampler** resampler) {
  if (resampler == nullptr) return -1;
  *resampler = new (std::nothrow) TavroRtcAecResampler;
  return *resampler == nullptr ? -1 : 0;
}

int TavroRtcAec_InitSkewResampler(TavroRtcAecResampler* obj, int device_sample_rate_hz) {
  std::memset(obj->buffer, 0, sizeof(obj->buffer));
  obj->position = 0.0f;
  obj->device_sample_rate_hz = device_sample_rate_hz;
  std::memset(obj->skew_data, 0, sizeof(obj->skew_data));
  obj->skew_data_index = 0;
  obj->skew_estimate = 0.0f;
  return 0;
}

int TavroRtcAec_FreeSkewResampler(TavroRtcAecResampler* resampler) {
  delete resampler;
  return 0;
}

float TavroRtcAec_ResamplerPosition(const TavroRtcAecResampler* resampler) {
  return resampler->position;
}

int TavroRtcAec_ResampleLinear(TavroRtcAecResampler* obj, const int16_t* inspeech, int size,
                               float skew, int16_t* outspeech, int* size_out) {
  TAVRO_CHECK(!(size < 0 || size > 2 * kFrameLength));
  TAVRO_CHECK(obj != nullptr);
  TAVRO_CHECK(inspeech != nullptr);
  TAVRO_CHECK(outspeech != nullptr);
  TAVRO_CHECK(size_out != nullptr);

  std::memcpy(&obj->buffer[kFrameLength + kResamplingDelay], inspeech, size * sizeof(int16_t));
  const float be = 1 + skew;
  const int16_t* y = &obj->buffer[kFrameLength];
  int mm = 0;
  float tnew = be * mm + obj->position;
  int tn = static_cast<int>(tnew);
  while (tn < size) {
    const float value = y[tn] + (tnew - tn) * (y[tn + 1] - y[tn]);
    if (value > 32767) {
      outspeech[mm] = 32767;
    } else if (value < -32768) {
      outspeech[mm] = -32768;
    } else {
      outspeech[mm] = static_cast<int16_t>(value);
    }
    ++mm;
    tnew = be * mm + obj->position;
    tn = static_cast<int>(tnew);
  }
  *size_out = mm;
  obj->position = tnew - size;
  std::memmove(obj->buffer, &obj->buffer[size], (kResamplerBufferSize - size) * sizeof(int16_t));
  return 0;
}

namespace {

int EstimateSkewFromData(const int* raw_skew, int size, int device_rate, float* skew_est) {
  const int abs_limit_outer = static_cast<int>(0.04f * device_rate);
  const int abs_limit_inner = static_cast<int>(0.0025f * device_rate);
  int n = 0;
  float mean = 0.0f;
  for (int i = 0; i < size; ++i) {
    if (raw_skew[i] < abs_limit_outer && raw_skew[i] > -abs_limit_outer) {
      ++n;
      mean += raw_skew[i];
    }
  }
  *skew_est = 0;
  if (n == 0) return -1;
  mean /= n;
  float deviation = 0.0f;
  for (int i = 0; i < size; ++i) {
    if (raw_skew[i] < abs_limit_outer && raw_skew[i] > -abs_limit_outer) {
      deviation += std::fabs(raw_skew[i] - mean);
    }
  }
  deviation /= n;
  const int upper = static_cast<int>(mean + 5 * deviation + 1);
  const int lower = static_cast<int>(mean - 5 * deviation - 1);

  float cum = 0, x = 0, x2 = 0, y = 0, xy = 0;
  n = 0;
  for (int i = 0; i < size; ++i) {
    if ((raw_skew[i] < abs_limit_inner && raw_skew[i] > -abs_limit_inner) ||
        (raw_skew[i] < upper && raw_skew[i] > lower)) {
      ++n;
      cum += raw_skew[i];
      x += n;
      x2 += static_cast<float>(n) * n;
      y += cum;
      xy += n * cum;
    }
  }
  if (n == 0) return -1;
  const float x_avg = x / n;
  const float denom = x2 - x_avg * x;
  float skew = 0.0f;
  if (denom != 0) skew = (xy - x_avg * y) / denom;
  *skew_est = skew;
  return 0;
}

}  // namespace

int TavroRtcAec_EstimateSkew(TavroRtcAecResampler* obj, int raw_skew, float* skew_est) {
  if (obj->skew_data_index < kEstimateLengthFrames) {
    obj->skew_data[obj->skew_data_index] = raw_skew;
    obj->skew_data_index++;
    return 0;
  }
  if (obj->skew_data_index > kEstimateLengthFrames) {
    *skew_est = obj->skew_estimate;
    return 0;
  }
  const int err = EstimateSkewFromData(obj->skew_data, kEstimateLengthFrames,
                                       obj->device_sample_rate_hz, skew_est);
  obj->skew_estimate = *skew_est;
  obj->skew_data_index++;
  return err;
}
