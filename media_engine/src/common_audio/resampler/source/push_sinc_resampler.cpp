#include "common_audio/resampler/include/push_sinc_resampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

// Clamped to 16 bits, rounded half away from zero; four at a time, the
// same values as one at a time.
void ToInt16(const float* from, int n, int16_t* to) {
  const __m128 low = _mm_set1_ps(-32768.f), high = _mm_set1_ps(32767.f);
  const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i words[2];
    for (int j = 0; j < 2; ++j) {
      const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(from + i + 4 * j), low), high);
      words[j] = _mm_cvttps_epi32(_mm_add_ps(v, _mm_or_ps(half, _mm_and_ps(v, sign))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packs_epi32(words[0], words[1]));
  }
  for (; i < n; ++i) {
    const float v = std::min(std::max(from[i], -32768.f), 32767.f);
    to[i] = static_cast<int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
  }
}

}  // namespace

PushSincResampler::PushSincResampler(int source_frames, int destination_frames)
    : resampler_(new SincResampler(static_cast<double>(source_frames) / destination_frames,
                                   source_frames, this)),
      float_buffer_(new float[static_cast<size_t>(destination_frames)]),
      destination_frames_(destination_frames) {}

PushSincResampler::~PushSincResampler() = default;

int PushSincResampler::Resample(const int16_t* source, int source_length, int16_t* destination,
                                int destination_capacity) {
  TAVRO_CHECK_EQ(source_length, resampler_->request_frames());
  TAVRO_CHECK_GE(destination_capacity, destination_frames_);
  source_ptr_ = source;
  source_available_ = source_length;
  // The first pass primes the buffer with zeros and throws that output away,
  // so each later call consumes exactly its own block.
  if (first_pass_) resampler_->Resample(resampler_->OutputPerCallback(), float_buffer_.get());
  resampler_->Resample(destination_frames_, float_buffer_.get());
  ToInt16(float_buffer_.get(), destination_frames_, destination);
  source_ptr_ = nullptr;
  return destination_frames_;
}

void PushSincResampler::Run(int frames, float* destination) {
  TAVRO_CHECK(source_ptr_ != nullptr);
  TAVRO_CHECK_EQ(source_available_, frames);
  if (first_pass_) {
    std::memset(destination, 0, sizeof(float) * static_cast<size_t>(frames));
    first_pass_ = false;
    return;
  }
  for (int i = 0; i < frames; ++i) destination[i] = static_cast<float>(source_ptr_[i]);
  source_available_ = 0;
}

}  // namespace TavroRTC
