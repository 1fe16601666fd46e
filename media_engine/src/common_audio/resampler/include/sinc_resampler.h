// Windowed-sinc resampler for an arbitrary ratio; pulls its input through a
// callback, request_frames samples at a time.
#pragma once

#include <cstddef>

namespace TavroRTC {

class SincResamplerCallback {
 public:
  virtual ~SincResamplerCallback() = default;
  // Delivers exactly `frames` input samples.
  virtual void Run(int frames, float* destination) = 0;
};

class SincResampler {
 public:
  static constexpr int kKernelSize = 32;
  static constexpr int kKernelOffsetCount = 32;
  static constexpr int kKernelStorageSize = kKernelSize * (kKernelOffsetCount + 1);

  // The smallest request: one block must exceed a kernel and a half.
  static constexpr int kMinRequestFrames = kKernelSize * 3 / 2 + 1;

  // io_ratio = input rate / output rate; request_frames at least
  // kMinRequestFrames (checked: callers with outside rates refuse first).
  SincResampler(double io_ratio, int request_frames, SincResamplerCallback* read_cb);
  ~SincResampler();
  SincResampler(const SincResampler&) = delete;
  SincResampler& operator=(const SincResampler&) = delete;

  void Resample(int frames, float* destination);
  // Output samples obtainable from one callback.
  int OutputPerCallback() const;
  void Clear();
  void ChangeRatio(double io_ratio);
  int request_frames() const { return request_frames_; }

 private:
  void InitializeKernel();
  void UpdateRegions(bool second_load);
  static float Convolve(const float* input, const float* k1, const float* k2, double factor);

  double io_sample_rate_ratio_;
  double virtual_source_idx_ = 0;
  bool buffer_primed_ = false;
  SincResamplerCallback* read_cb_;
  const int request_frames_;
  int block_size_ = 0;
  const int input_buffer_size_;
  float* kernel_storage_;
  float* kernel_pre_sinc_storage_;
  float* kernel_window_storage_;
  float* input_buffer_;
  float* r0_ = nullptr;
  float* const r1_;
  float* const r2_;
  float* r3_ = nullptr;
  float* r4_ = nullptr;
};

}  // namespace TavroRTC
