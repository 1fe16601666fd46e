#include "three_band_filter_bank.h"

#include <cmath>
#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

constexpr size_t kSparsity = 4;
constexpr size_t kNumCoeffs = 4;
constexpr size_t kNumSubFilters = ThreeBandFilterBank::kNumBands * kSparsity;

// Low-pass prototype, row k = i * 3 + j.
const float kLowpassCoeffs[kNumSubFilters][kNumCoeffs] = {
    {-0.00047749f, -0.00496888f, +0.16547118f, +0.00425496f},
    {-0.00173287f, -0.01585778f, +0.14989004f, +0.00994113f},
    {-0.00304815f, -0.02536082f, +0.12154542f, +0.01157993f},
    {-0.00383509f, -0.02982767f, +0.08543175f, +0.00983212f},
    {-0.00346946f, -0.02587886f, +0.04760441f, +0.00607594f},
    {-0.00154717f, -0.01136076f, +0.01387458f, +0.00186353f},
    {+0.00186353f, +0.01387458f, -0.01136076f, -0.00154717f},
    {+0.00607594f, +0.04760441f, -0.02587886f, -0.00346946f},
    {+0.00983212f, +0.08543175f, -0.02982767f, -0.00383509f},
    {+0.01157993f, +0.12154542f, -0.02536082f, -0.00304815f},
    {+0.00994113f, +0.14989004f, -0.01585778f, -0.00173287f},
    {+0.00425496f, +0.16547118f, -0.00496888f, -0.00047749f}};

template <typename T>
T CheckedDivExact(T a, T b) {
  TAVRO_CHECK(a % b == static_cast<T>(0));
  return a / b;
}

}  // namespace

ThreeBandFilterBank::ThreeBandFilterBank(size_t length)
    : in_buffer_(CheckedDivExact(length, kNumBands)), out_buffer_(in_buffer_.size()) {
  for (size_t i = 0; i < kSparsity; ++i) {
    for (size_t j = 0; j < kNumBands; ++j) {
      const size_t k = i * kNumBands + j;
      analysis_filters_.emplace_back(
          new SparseTapFilter(kLowpassCoeffs[k], kNumCoeffs, kSparsity, i));
      synthesis_filters_.emplace_back(
          new SparseTapFilter(kLowpassCoeffs[k], kNumCoeffs, kSparsity, i));
    }
  }
  const double kPi = 3.14159265358979323846;
  for (size_t r = 0; r < kNumSubFilters; ++r) {
    for (size_t b = 0; b < kNumBands; ++b) {
      dct_modulation_[r][b] = static_cast<float>(
          2.0 * std::cos(2.0 * kPi * static_cast<double>(r) * (2.0 * b + 1.0) / kNumSubFilters));
    }
  }
}

ThreeBandFilterBank::~ThreeBandFilterBank() = default;

void ThreeBandFilterBank::Analysis(const float* in, size_t length, float* const* out) {
  TAVRO_CHECK(in_buffer_.size() == CheckedDivExact(length, kNumBands));
  const size_t split_length = in_buffer_.size();
  for (size_t b = 0; b < kNumBands; ++b) std::memset(out[b], 0, sizeof(float) * split_length);
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t k = 0; k < split_length; ++k) in_buffer_[k] = in[kNumBands * k + kNumBands - 1 - i];
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t offset = i + j * kNumBands;
      analysis_filters_[offset]->Filter(in_buffer_.data(), split_length, out_buffer_.data());
      DownModulate(out_buffer_.data(), split_length, offset, out);
    }
  }
}

void ThreeBandFilterBank::Synthesis(const float* const* in, size_t split_length, float* out) {
  TAVRO_CHECK(in_buffer_.size() == split_length);
  std::memset(out, 0, sizeof(float) * kNumBands * split_length);
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t offset = i + j * kNumBands;
      UpModulate(in, split_length, offset, in_buffer_.data());
      synthesis_filters_[offset]->Filter(in_buffer_.data(), split_length, out_buffer_.data());
      for (size_t k = 0; k < split_length; ++k) {
        out[kNumBands * k + i] += kNumBands * out_buffer_[k];
      }
    }
  }
}

void ThreeBandFilterBank::DownModulate(const float* in, size_t split_length, size_t offset,
                                       float* const* out) {
  for (size_t b = 0; b < kNumBands; ++b) {
    for (size_t k = 0; k < split_length; ++k) out[b][k] += dct_modulation_[offset][b] * in[k];
  }
}

void ThreeBandFilterBank::UpModulate(const float* const* in, size_t split_length, size_t offset,
                                     float* out) {
  std::memset(out, 0, sizeof(float) * split_length);
  for (size_t b = 0; b < kNumBands; ++b) {
    for (size_t k = 0; k < split_length; ++k) out[k] += dct_modulation_[offset][b] * in[b][k];
  }
}

}  // namespace TavroRTC
