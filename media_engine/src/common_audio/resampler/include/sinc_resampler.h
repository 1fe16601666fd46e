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
  // Every output from the two neighbouring kernels, as for a ratio whose
  // positions do not repeat (a reference for the one-kernel pass).
  void InterpolateEveryOutput();

 private:
  void InitializeKernel();
  void UpdateRegions(bool second_load);
  // A ratio p/q with a small q visits at most q kernel positions: their
  // interpolated kernels are built once (again when the index drifted) and
  // each output takes one pass.
  void ResetPhases();
  void BuildPhase(int offset, double factor);
  static float Convolve(const float* input, const float* k1, const float* k2, double factor);
  static float ConvolveOne(const float* input, const float* k);
  static void ConvolveFour(const float* const input[4], const float* const k[4], float* destination);
  void ResampleFours(int* block_outputs, int* remaining, float** destination);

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
  bool periodic_ = false;
  bool two_kernels_only_ = false;
  float* phase_kernels_;  // one kernel per offset, (kKernelOffsetCount + 1) of them
  double phase_factor_[kKernelOffsetCount + 1];  // what each was built for
};

}  // namespace TavroRTC
