#include "common_audio/resampler/include/sinc_resampler.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "system_wrappers/interface/aligned_malloc.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

constexpr double kPi = 3.14159265358979323846;

float* AlignedFloats(int count) {
  return static_cast<float*>(AlignedMalloc(sizeof(float) * static_cast<size_t>(count), 16));
}

double SincScale(double io_ratio) { return io_ratio > 1.0 ? 0.9 / io_ratio : 0.9; }

// Positions repeat when q * ratio is whole for a small q (16 -> 48 kHz is
// 1/3, 48 -> 16 kHz is 3).
bool FewPositions(double io_ratio) {
  for (int q = 1; q <= 8; ++q) {
    const double n = io_ratio * q;
    if (std::fabs(n - std::nearbyint(n)) < 1e-12) return true;
  }
  return false;
}

// A position's factor as the running index reaches it again: equal but for
// the index's rounding, far below a float kernel's.
constexpr double kSameFactor = 1e-9;

}  // namespace

SincResampler::SincResampler(double io_ratio, int request_frames, SincResamplerCallback* read_cb)
    : io_sample_rate_ratio_(io_ratio),
      read_cb_(read_cb),
      request_frames_(request_frames),
      input_buffer_size_(request_frames + kKernelSize),
      kernel_storage_(AlignedFloats(kKernelStorageSize)),
      kernel_pre_sinc_storage_(AlignedFloats(kKernelStorageSize)),
      kernel_window_storage_(AlignedFloats(kKernelStorageSize)),
      input_buffer_(AlignedFloats(request_frames > 0 ? request_frames + kKernelSize : kKernelSize)),
      r1_(input_buffer_),
      r2_(input_buffer_ + kKernelSize / 2),
      phase_kernels_(AlignedFloats(kKernelStorageSize)) {
  TAVRO_CHECK_GT(request_frames_, 0);
  Clear();
  TAVRO_CHECK_GT(block_size_, kKernelSize);
  std::memset(kernel_storage_, 0, sizeof(float) * kKernelStorageSize);
  std::memset(kernel_pre_sinc_storage_, 0, sizeof(float) * kKernelStorageSize);
  std::memset(kernel_window_storage_, 0, sizeof(float) * kKernelStorageSize);
  InitializeKernel();
  ResetPhases();
}

SincResampler::~SincResampler() {
  AlignedFree(phase_kernels_);
  AlignedFree(kernel_storage_);
  AlignedFree(kernel_pre_sinc_storage_);
  AlignedFree(kernel_window_storage_);
  AlignedFree(input_buffer_);
}

void SincResampler::UpdateRegions(bool second_load) {
  r0_ = input_buffer_ + (second_load ? kKernelSize : kKernelSize / 2);
  r3_ = r0_ + request_frames_ - kKernelSize;
  r4_ = r0_ + request_frames_ - kKernelSize / 2;
  block_size_ = static_cast<int>(r4_ - r2_);
  TAVRO_CHECK_EQ(r1_, input_buffer_);
  TAVRO_CHECK_EQ(r2_ - r1_, r4_ - r3_);
  TAVRO_CHECK_LT(r2_, r3_);
}

void SincResampler::InitializeKernel() {
  const double scale = SincScale(io_sample_rate_ratio_);
  for (int offset = 0; offset <= kKernelOffsetCount; ++offset) {
    const double f = static_cast<double>(offset) / kKernelOffsetCount;
    for (int i = 0; i < kKernelSize; ++i) {
      const int idx = offset * kKernelSize + i;
      const double pre_sinc = kPi * (i - kKernelSize / 2 - f);
      const double x = (i - f) / kKernelSize;
      const double window = 0.42 - 0.5 * std::cos(2 * kPi * x) + 0.08 * std::cos(4 * kPi * x);
      kernel_pre_sinc_storage_[idx] = static_cast<float>(pre_sinc);
      kernel_window_storage_[idx] = static_cast<float>(window);
      kernel_storage_[idx] = static_cast<float>(
          window * (pre_sinc == 0 ? scale : std::sin(scale * pre_sinc) / pre_sinc));
    }
  }
}

void SincResampler::InterpolateEveryOutput() {
  two_kernels_only_ = true;
  periodic_ = false;
}

void SincResampler::ResetPhases() {
  periodic_ = FewPositions(io_sample_rate_ratio_) && !two_kernels_only_;
  // Factors lie in [0, 1): none matches a kernel not built yet.
  for (int i = 0; i <= kKernelOffsetCount; ++i) phase_factor_[i] = -1;
}

// The kernel interpolated at (offset, factor). The running index drifts by
// its rounding over a long stream, so a factor that moved from the one the
// kernel was built with rebuilds it (every few blocks), and the samples stay
// those of the two-kernel pass.
void SincResampler::BuildPhase(int offset, double factor) {
  float* k = phase_kernels_ + offset * kKernelSize;
  const float* k1 = kernel_storage_ + offset * kKernelSize;
  const float* k2 = k1 + kKernelSize;
  for (int i = 0; i < kKernelSize; ++i)
    k[i] = static_cast<float>((1.0 - factor) * k1[i] + factor * k2[i]);
  phase_factor_[offset] = factor;
}

void SincResampler::ChangeRatio(double io_ratio) {
  if (std::fabs(io_ratio - io_sample_rate_ratio_) < 2.220446049250313e-16) return;
  io_sample_rate_ratio_ = io_ratio;
  const double scale = SincScale(io_ratio);
  for (int idx = 0; idx < kKernelStorageSize; ++idx) {
    const double window = kernel_window_storage_[idx];
    const double pre_sinc = kernel_pre_sinc_storage_[idx];
    kernel_storage_[idx] = static_cast<float>(
        window * (pre_sinc == 0 ? scale : std::sin(scale * pre_sinc) / pre_sinc));
  }
  ResetPhases();
}

void SincResampler::Clear() {
  virtual_source_idx_ = 0;
  buffer_primed_ = false;
  std::memset(input_buffer_, 0, sizeof(float) * static_cast<size_t>(input_buffer_size_));
  UpdateRegions(false);
}

int SincResampler::OutputPerCallback() const {
  return static_cast<int>(block_size_ / io_sample_rate_ratio_);
}

// Four lanes at a time; the kernels are 16-byte aligned, the input position
// need not be.
float SincResampler::Convolve(const float* input, const float* k1, const float* k2,
                              double factor) {
  __m128 sum1 = _mm_setzero_ps();
  __m128 sum2 = _mm_setzero_ps();
  for (int i = 0; i < kKernelSize; i += 4) {
    const __m128 in = _mm_loadu_ps(input + i);
    sum1 = _mm_add_ps(sum1, _mm_mul_ps(in, _mm_load_ps(k1 + i)));
    sum2 = _mm_add_ps(sum2, _mm_mul_ps(in, _mm_load_ps(k2 + i)));
  }
  float lanes1[4];
  float lanes2[4];
  _mm_storeu_ps(lanes1, sum1);
  _mm_storeu_ps(lanes2, sum2);
  const float total1 = (lanes1[0] + lanes1[1]) + (lanes1[2] + lanes1[3]);
  const float total2 = (lanes2[0] + lanes2[1]) + (lanes2[2] + lanes2[3]);
  return static_cast<float>((1.0 - factor) * total1 + factor * total2);
}

// Two sums side by side: one chain of dependent additions took each
// output twice as long as its multiplications need.
float SincResampler::ConvolveOne(const float* input, const float* k) {
  __m128 even = _mm_setzero_ps();
  __m128 odd = _mm_setzero_ps();
  for (int i = 0; i < kKernelSize; i += 8) {
    even = _mm_add_ps(even, _mm_mul_ps(_mm_loadu_ps(input + i), _mm_load_ps(k + i)));
    odd = _mm_add_ps(odd, _mm_mul_ps(_mm_loadu_ps(input + i + 4), _mm_load_ps(k + i + 4)));
  }
  const __m128 sum = _mm_add_ps(even, odd);
  const __m128 pairs = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

// Four outputs at once, their sums interleaved (one chain of dependent
// additions per output would wait on the one before), and one transpose
// adds the lanes of all four.
void SincResampler::ConvolveFour(const float* const input[4], const float* const k[4],
                                 float* destination) {
  // Four named sums: an array of them stays in memory at -O2.
  const float *in0 = input[0], *in1 = input[1], *in2 = input[2], *in3 = input[3];
  const float *k0 = k[0], *k1 = k[1], *k2 = k[2], *k3 = k[3];
  __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  for (int i = 0; i < kKernelSize; i += 4) {
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(in0 + i), _mm_load_ps(k0 + i)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(in1 + i), _mm_load_ps(k1 + i)));
    s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(in2 + i), _mm_load_ps(k2 + i)));
    s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(in3 + i), _mm_load_ps(k3 + i)));
  }
  const __m128 a = _mm_add_ps(_mm_unpacklo_ps(s0, s1), _mm_unpackhi_ps(s0, s1));
  const __m128 b = _mm_add_ps(_mm_unpacklo_ps(s2, s3), _mm_unpackhi_ps(s2, s3));
  _mm_storeu_ps(destination, _mm_add_ps(_mm_movelh_ps(a, b), _mm_movehl_ps(b, a)));
}

// Repeating positions, four outputs at a time while the block and the
// request last. The running index lives in a register here: through the
// object it went to memory and back on every output.
void SincResampler::ResampleFours(int* block_outputs, int* remaining, float** destination) {
  double index = virtual_source_idx_;
  const double ratio = io_sample_rate_ratio_;
  const double block = block_size_;
  float* out = *destination;
  int left = *block_outputs, wanted = *remaining;
  for (; left >= 4 && wanted >= 4; left -= 4, wanted -= 4, out += 4) {
    const float* input[4];
    const float* kernel[4];
    for (int j = 0; j < 4; ++j) {
      if (index >= block) index = block;
      const int source_idx = static_cast<int>(index);
      const double virtual_offset = (index - source_idx) * kKernelOffsetCount;
      const int offset = static_cast<int>(virtual_offset);
      const double factor = virtual_offset - offset;
      if (!(std::fabs(phase_factor_[offset] - factor) < kSameFactor)) BuildPhase(offset, factor);
      input[j] = r1_ + source_idx;
      kernel[j] = phase_kernels_ + offset * kKernelSize;
      index += ratio;
    }
    ConvolveFour(input, kernel, out);
  }
  virtual_source_idx_ = index;
  *block_outputs = left;
  *remaining = wanted;
  *destination = out;
}

void SincResampler::Resample(int frames, float* destination) {
  int remaining = frames;
  if (!buffer_primed_ && remaining > 0) {
    read_cb_->Run(request_frames_, r0_);
    buffer_primed_ = true;
  }
  while (remaining > 0) {
    int i = static_cast<int>(std::ceil((block_size_ - virtual_source_idx_) / io_sample_rate_ratio_));
    if (periodic_) {
      // Four positions are taken before any of the four is convolved: one
      // that shares a kernel with an earlier one of the group is the same
      // position but for the index's rounding, so a rebuild serves both.
      ResampleFours(&i, &remaining, &destination);
      if (remaining == 0) return;
    }
    for (; i > 0; --i) {
      if (virtual_source_idx_ >= block_size_) virtual_source_idx_ = block_size_;
      const int source_idx = static_cast<int>(virtual_source_idx_);
      const double virtual_offset = (virtual_source_idx_ - source_idx) * kKernelOffsetCount;
      const int offset = static_cast<int>(virtual_offset);
      const double factor = virtual_offset - offset;
      if (periodic_) {
        if (!(std::fabs(phase_factor_[offset] - factor) < kSameFactor)) BuildPhase(offset, factor);
        *destination++ = ConvolveOne(r1_ + source_idx, phase_kernels_ + offset * kKernelSize);
      } else {
        const float* k1 = kernel_storage_ + offset * kKernelSize;
        *destination++ = Convolve(r1_ + source_idx, k1, k1 + kKernelSize, factor);
      }
      virtual_source_idx_ += io_sample_rate_ratio_;
      if (--remaining == 0) return;
    }
    virtual_source_idx_ -= block_size_;
    std::memcpy(r1_, r3_, sizeof(float) * kKernelSize);
    if (r0_ == r2_) UpdateRegions(true);
    read_cb_->Run(request_frames_, r0_);
  }
}

}  // namespace TavroRTC
