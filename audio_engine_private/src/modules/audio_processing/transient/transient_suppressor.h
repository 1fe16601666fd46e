// Removes key clicks from the near-end capture: while key presses come in,
// spectral peaks of overlapping windowed blocks are pulled towards the
// running spectral mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "transient/transient_detector.h"

namespace TavroRTC {

class AudioBuffer;
class AudioProcessing;

namespace ts {
constexpr int kSampleRate8kHz = 8000;
constexpr int kSampleRate16kHz = 16000;
constexpr int kSampleRate32kHz = 32000;
constexpr int kSampleRate48kHz = 48000;
}  // namespace ts

class TransientSuppressor {
 public:
  explicit TransientSuppressor(const AudioProcessing* owner);
  ~TransientSuppressor();

  int Initialize(int sample_rate_hz, int detection_rate_hz, int num_channels);
  void set_active(bool active) { active_ = active; }
  bool active() const { return active_; }
  // The module's capture hook: channel 0 only, routing mode 3 only.
  int ProcessCaptureChunk(AudioBuffer* buffer, bool enabled, bool key_pressed,
                          float voice_probability);
  int SuppressChunk(float* data, size_t data_length, int num_channels,
                    const float* detection_data, size_t detection_length, const float* reference,
                    size_t reference_length, float voice_probability, bool key_pressed);

  // Read-outs for tests.
  bool detection_enabled() const { return detection_enabled_; }
  bool suppression_enabled() const { return suppression_enabled_; }
  bool hard_restoration() const { return use_hard_restoration_; }
  size_t buffer_delay() const { return buffer_delay_; }

 private:
  void UpdateKeypress(bool key_pressed);
  void UpdateRestoration(float voice_probability);
  void UpdateBuffers(const float* data);
  void Suppress(float* in, float* spectral_mean, float* out);
  void HardRestoration(float* spectral_mean);
  void SoftRestoration(float* spectral_mean);

  std::unique_ptr<TransientDetector> detector_;
  const AudioProcessing* owner_;
  bool active_ = false;
  size_t data_length_ = 0;
  size_t detection_length_ = 0;
  size_t analysis_length_ = 0;
  size_t buffer_delay_ = 0;
  size_t complex_analysis_length_ = 0;
  int num_channels_ = 0;
  std::vector<float> capture_conversion_;
  std::vector<float> detection_conversion_;
  std::vector<float> in_buffer_;
  std::vector<float> out_buffer_;
  std::vector<size_t> ip_;
  std::vector<float> wfft_;
  std::vector<float> spectral_mean_;
  std::vector<float> fft_buffer_;
  std::vector<float> magnitudes_;
  std::vector<float> window_;
  std::vector<float> mean_factor_;
  float detector_smoothed_ = 0.f;
  int keypress_counter_ = 0;
  int chunks_since_keypress_ = 0;
  bool detection_enabled_ = false;
  bool suppression_enabled_ = false;
  bool use_hard_restoration_ = false;
  int chunks_since_voice_change_ = 0;
  uint32_t seed_ = 182;
  bool using_reference_ = false;
};

}  // namespace TavroRTC
