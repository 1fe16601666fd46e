#include "transient/transient_suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_buffer.h"
#include "common_audio/signal_processing/include/real_dft.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "include/audio_processing.h"
#include "system_wrappers/interface/logging.h"

namespace TavroRTC {
namespace {

constexpr int kKeypressPenalty = 100;
constexpr int kIsTypingThreshold = 100;
constexpr int kChunksUntilNotTyping = 3;
constexpr float kTwoPi = 6.2831855f;

bool SupportedRate(int rate) {
  return rate == ts::kSampleRate8kHz || rate == ts::kSampleRate16kHz ||
         rate == ts::kSampleRate32kHz || rate == ts::kSampleRate48kHz;
}

float ToFloat(int16_t v) { return v > 0 ? v / 32767.f : v / 32768.f; }

int16_t ToInt16(float v) {
  if (v >= 1.f) return 32767;
  if (v > 0.f) return static_cast<int16_t>(std::floor(v * 32767.f + 0.5f));
  if (v <= -1.f) return -32768;
  return static_cast<int16_t>(v * 32768.f - 0.5f);
}

}  // namespace

TransientSuppressor::TransientSuppressor(const AudioProcessing* owner) : owner_(owner) {}

TransientSuppressor::~TransientSuppressor() {}

int TransientSuppressor::Initialize(int sample_rate_hz, int detection_rate_hz, int num_channels) {
  if (!SupportedRate(sample_rate_hz) || !SupportedRate(detection_rate_hz) || num_channels <= 0) {
    return -1;
  }
  switch (sample_rate_hz) {
    case ts::kSampleRate8kHz: analysis_length_ = 128; break;
    case ts::kSampleRate16kHz: analysis_length_ = 256; break;
    case ts::kSampleRate32kHz: analysis_length_ = 512; break;
    default: analysis_length_ = 1024; break;
  }
  detector_.reset(new TransientDetector(detection_rate_hz));
  data_length_ = static_cast<size_t>(sample_rate_hz / 100);
  detection_length_ = static_cast<size_t>(detection_rate_hz / 100);
  buffer_delay_ = analysis_length_ - data_length_;
  complex_analysis_length_ = analysis_length_ / 2 + 1;
  num_channels_ = num_channels;
  // One chunk at the rate: 480 samples at 48 kHz.
  capture_conversion_.assign(data_length_, 0.f);
  detection_conversion_.assign(detection_length_, 0.f);
  in_buffer_.assign(analysis_length_ * num_channels_, 0.f);
  out_buffer_.assign(analysis_length_ * num_channels_, 0.f);
  ip_.assign(2 + static_cast<size_t>(std::sqrt(static_cast<double>(analysis_length_))) + 1, 0);
  wfft_.assign(complex_analysis_length_ - 1, 0.f);
  spectral_mean_.assign(complex_analysis_length_ * num_channels_, 0.f);
  fft_buffer_.assign(analysis_length_ + 2, 0.f);
  magnitudes_.assign(complex_analysis_length_, 0.f);
  window_.assign(analysis_length_, 0.f);
  const size_t n = analysis_length_;
  if (sample_rate_hz == ts::kSampleRate48kHz) {
    for (size_t i = 32; i < 992; ++i) window_[i] = std::sin(3.14159265f * (i - 32) / 960.f);
  } else {
    const size_t r = n - data_length_;
    for (size_t i = 0; i < n; ++i) {
      if (i < r) {
        window_[i] = std::sin(3.14159265f * i / (2.f * r));
      } else if (i <= n - r) {
        window_[i] = 1.f;
      } else {
        window_[i] = std::sin(3.14159265f * (n - i) / (2.f * r));
      }
    }
  }
  mean_factor_.assign(complex_analysis_length_, 0.f);
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    const float x = static_cast<float>(i);
    mean_factor_[i] = 10.f / (1.f + std::exp(x - 3.f)) + 10.f / (1.f + std::exp(0.3f * (60.f - x)));
  }
  detector_smoothed_ = 0.f;
  keypress_counter_ = 0;
  chunks_since_keypress_ = 0;
  detection_enabled_ = false;
  suppression_enabled_ = false;
  use_hard_restoration_ = false;
  chunks_since_voice_change_ = 0;
  seed_ = 182;
  using_reference_ = false;
  return 0;
}

int TransientSuppressor::ProcessCaptureChunk(AudioBuffer* buffer, bool enabled, bool key_pressed,
                                             float voice_probability) {
  if (!enabled || owner_ == nullptr || owner_->routing_mode() != 3 || !active_) return 0;
  const size_t samples = static_cast<size_t>(buffer->samples_per_channel());
  const size_t split = static_cast<size_t>(buffer->samples_per_split_channel());
  // Chunks that do not fit the conversion buffers pass unchanged.
  if (samples != capture_conversion_.size() || split != detection_conversion_.size()) return 0;
  int16_t* data = buffer->data(0);
  const int16_t* low = buffer->low_pass_split_data(0);
  for (size_t i = 0; i < samples; ++i) capture_conversion_[i] = ToFloat(data[i]);
  for (size_t i = 0; i < split; ++i) detection_conversion_[i] = ToFloat(low[i]);
  if (voice_probability > 0.5f) key_pressed = false;
  SuppressChunk(capture_conversion_.data(), samples, 1, detection_conversion_.data(), split,
                nullptr, 0, voice_probability, key_pressed);
  for (size_t i = 0; i < samples; ++i) data[i] = ToInt16(capture_conversion_[i]);
  return 0;
}

int TransientSuppressor::SuppressChunk(float* data, size_t data_length, int num_channels,
                                       const float* detection_data, size_t detection_length,
                                       const float* reference, size_t reference_length,
                                       float voice_probability, bool key_pressed) {
  if (!detector_ || data == nullptr || data_length != data_length_ ||
      num_channels != num_channels_ || !(voice_probability >= 0.f && voice_probability <= 1.f)) {
    return -1;
  }
  if (detection_data != nullptr && detection_length != detection_length_) return -1;
  // Without detection data the detector reads the input; it must fit its chunk.
  if (detection_data == nullptr && data_length_ != detection_length_) return -1;
  UpdateKeypress(key_pressed);
  UpdateBuffers(data);
  if (detection_enabled_) {
    UpdateRestoration(voice_probability);
    const float* detect = detection_data != nullptr ? detection_data : &in_buffer_[buffer_delay_];
    const size_t length = detection_data != nullptr ? detection_length : data_length_;
    const float result = detector_->Detect(detect, length, reference, reference_length);
    if (result < 0.f) return -1;
    using_reference_ = detector_->using_reference();
    const float f = using_reference_ ? 0.6f : 0.1f;
    detector_smoothed_ =
        result >= detector_smoothed_ ? result : f * detector_smoothed_ + (1.f - f) * result;
    for (int c = 0; c < num_channels_; ++c) {
      Suppress(&in_buffer_[c * analysis_length_], &spectral_mean_[c * complex_analysis_length_],
               &out_buffer_[c * analysis_length_]);
    }
  }
  const std::vector<float>& source = suppression_enabled_ ? out_buffer_ : in_buffer_;
  for (int c = 0; c < num_channels_; ++c) {
    std::memcpy(&data[c * data_length_], &source[c * analysis_length_], sizeof(float) * data_length_);
  }
  return 0;
}

void TransientSuppressor::UpdateKeypress(bool key_pressed) {
  if (key_pressed) {
    keypress_counter_ += kKeypressPenalty;
    chunks_since_keypress_ = 0;
    detection_enabled_ = true;
  }
  keypress_counter_ = std::max(0, keypress_counter_ - 1);
  if (keypress_counter_ > kIsTypingThreshold) {
    if (!suppression_enabled_) TAVRO_LOG(LS_TERSE) << "[ts] Transient suppression is now enabled.";
    suppression_enabled_ = true;
    keypress_counter_ = 0;
  }
  if (detection_enabled_ && ++chunks_since_keypress_ > kChunksUntilNotTyping) {
    if (suppression_enabled_) TAVRO_LOG(LS_TERSE) << "[ts] Transient suppression is now disabled.";
    detection_enabled_ = false;
    suppression_enabled_ = false;
    keypress_counter_ = 0;
  }
}

void TransientSuppressor::UpdateRestoration(float voice_probability) {
  const bool not_voiced = voice_probability < 0.02f;
  if (not_voiced == use_hard_restoration_) {
    chunks_since_voice_change_ = 0;
    return;
  }
  ++chunks_since_voice_change_;
  if ((use_hard_restoration_ && chunks_since_voice_change_ > 3) ||
      (!use_hard_restoration_ && chunks_since_voice_change_ > 80)) {
    use_hard_restoration_ = not_voiced;
    chunks_since_voice_change_ = 0;
  }
}

void TransientSuppressor::UpdateBuffers(const float* data) {
  const size_t moved = buffer_delay_ + (num_channels_ - 1) * analysis_length_;
  std::memmove(in_buffer_.data(), &in_buffer_[data_length_], sizeof(float) * moved);
  for (int c = 0; c < num_channels_; ++c) {
    std::memcpy(&in_buffer_[buffer_delay_ + c * analysis_length_], &data[c * data_length_],
                sizeof(float) * data_length_);
  }
  if (!detection_enabled_) return;
  std::memmove(out_buffer_.data(), &out_buffer_[data_length_], sizeof(float) * moved);
  for (int c = 0; c < num_channels_; ++c) {
    std::fill_n(&out_buffer_[buffer_delay_ + c * analysis_length_], data_length_, 0.f);
  }
}

void TransientSuppressor::Suppress(float* in, float* spectral_mean, float* out) {
  const size_t n = analysis_length_;
  for (size_t i = 0; i < n; ++i) fft_buffer_[i] = in[i] * window_[i];
  RealDft(n, 1, fft_buffer_.data(), ip_.data(), wfft_.data());
  fft_buffer_[n] = fft_buffer_[1];
  fft_buffer_[n + 1] = 0.f;
  fft_buffer_[1] = 0.f;
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    magnitudes_[i] = std::fabs(fft_buffer_[2 * i]) + std::fabs(fft_buffer_[2 * i + 1]);
  }
  if (suppression_enabled_) {
    if (use_hard_restoration_) {
      HardRestoration(spectral_mean);
    } else {
      SoftRestoration(spectral_mean);
    }
  }
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    spectral_mean[i] = 0.5f * spectral_mean[i] + 0.5f * magnitudes_[i];
  }
  fft_buffer_[1] = fft_buffer_[n];
  RealDft(n, -1, fft_buffer_.data(), ip_.data(), wfft_.data());
  const float scale = 2.f / static_cast<float>(n);
  for (size_t i = 0; i < n; ++i) out[i] += fft_buffer_[i] * window_[i] * scale;
}

void TransientSuppressor::HardRestoration(float* spectral_mean) {
  const float a = 1.f - std::pow(1.f - detector_smoothed_, using_reference_ ? 200.f : 50.f);
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    if (magnitudes_[i] > spectral_mean[i] && magnitudes_[i] > 0.f) {
      const float phase = kTwoPi * TavroRtcSpl_UniformRandom(&seed_) / 32767.f;
      const float mean = spectral_mean[i];
      fft_buffer_[2 * i] = (1.f - a) * fft_buffer_[2 * i] + a * mean * std::cos(phase);
      fft_buffer_[2 * i + 1] = (1.f - a) * fft_buffer_[2 * i + 1] + a * mean * std::sin(phase);
      magnitudes_[i] -= a * (magnitudes_[i] - mean);
    }
  }
}

void TransientSuppressor::SoftRestoration(float* spectral_mean) {
  float block_mean = 0.f;
  for (size_t i = 3; i < 60 && i < complex_analysis_length_; ++i) block_mean += magnitudes_[i];
  block_mean /= 57.f;
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    if (magnitudes_[i] > spectral_mean[i] && magnitudes_[i] > 0.f &&
        (using_reference_ || magnitudes_[i] < mean_factor_[i] * block_mean)) {
      const float updated = magnitudes_[i] - detector_smoothed_ * (magnitudes_[i] - spectral_mean[i]);
      const float ratio = updated / magnitudes_[i];
      fft_buffer_[2 * i] *= ratio;
      fft_buffer_[2 * i + 1] *= ratio;
      magnitudes_[i] = updated;
    }
  }
}

}  // namespace TavroRTC
