#include "noise_suppression_impl.h"

#include <cmath>

#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "include/audio_processing_errors.h"
#include "ns/noise_suppression_x.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {

TavroRtcNsxInstance* Nsx(void* h) { return static_cast<TavroRtcNsxInstance*>(h); }

}  // namespace

NoiseSuppressionImpl::NoiseSuppressionImpl(const AudioProcessingImpl* apm,
                                           CriticalSectionWrapper* crit)
    : ProcessingComponent(apm), apm_(apm), crit_(crit) {}

NoiseSuppressionImpl::~NoiseSuppressionImpl() {}

int NoiseSuppressionImpl::ProcessCaptureAudio(AudioBuffer* audio, int routing,
                                              float music_probability) {
  if (!component_enabled()) return kNoError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  TAVRO_CHECK(audio->num_channels() == num_handles());
  for (int c = 0; c < num_handles(); ++c) {
    int16_t* low = audio->low_pass_split_data(c);
    int16_t* high = audio->high_pass_split_data(c);
    int16_t* extra = audio->extra_pass_split_data(c);
    if (TavroRtcNsx_ProcessBands(Nsx(handle(c)), low, high, extra, low, high, music_probability,
                                 extra, 1, routing) != 0) {
      return GetHandleError(handle(c));
    }
  }
  return kNoError;
}

int NoiseSuppressionImpl::ProcessHBCaptureAudio(AudioBuffer* audio, int routing,
                                                float music_probability) {
  if (!component_enabled()) return kNoError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  TAVRO_CHECK(audio->num_channels() == num_handles());
  for (int c = 0; c < num_handles(); ++c) {
    int16_t* high = audio->high_pass_split_data(c);
    int16_t* extra = audio->extra_pass_split_data(c);
    if (TavroRtcNsx_ProcessBands(Nsx(handle(c)), high, extra, extra, high, extra,
                                 music_probability, extra, 0, routing) != 0) {
      return GetHandleError(handle(c));
    }
  }
  return kNoError;
}

int NoiseSuppressionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(crit_);
  return EnableComponent(enable);
}

bool NoiseSuppressionImpl::is_enabled() const { return component_enabled(); }

int NoiseSuppressionImpl::set_level(int level) {
  CriticalSectionScoped lock(crit_);
  if (level < kAuto || level > kVeryHigh) return kBadParameterError;
  level_ = level;
  return Configure();
}

std::vector<float> NoiseSuppressionImpl::NoiseEstimate() {
  CriticalSectionScoped lock(crit_);
  noise_estimate_.assign(TavroRtcNsx_BinCount(), 0.f);
  const int n = num_handles();
  for (int h = 0; h < n; ++h) {
    int q = 0;
    const uint32_t* values = TavroRtcNsx_NoiseEstimate(Nsx(handle(h)), &q);
    if (values == nullptr) continue;
    const float scale = 1.f / (n * std::ldexp(1.f, q));
    for (size_t i = 0; i < noise_estimate_.size(); ++i) noise_estimate_[i] += values[i] * scale;
  }
  return noise_estimate_;
}

int NoiseSuppressionImpl::num_noise_bins() const { return TavroRtcNsx_BinCount(); }

int NoiseSuppressionImpl::speech_to_noise_level() const {
  double a = 256.0;
  if (num_handles() > 0) {
    double s = 0;
    for (int h = 0; h < num_handles(); ++h) s += TavroRtcNsx_SpeechToNoiseLevel(Nsx(handle(h)));
    s /= num_handles();
    if (s <= 0.005) a = 1.041129;
    else if (s < 31) a = 1 + 8.225806 * s;
  }
  return static_cast<int>(45.985905 * std::log(a));
}

int NoiseSuppressionImpl::residual_noise_level() const {
  double a = 1.5;
  if (num_handles() > 0) {
    double s = 0;
    for (int h = 0; h < num_handles(); ++h) s += TavroRtcNsx_ResidualNoiseLevel(Nsx(handle(h)));
    s /= num_handles();
    if (s >= 3.9e7) {
      const double l = std::log(s);
      if (l > 17.5) a = l - 16;
    }
  }
  return static_cast<int>(93.8 * std::log(a) + 1);
}

ProcessingComponent::Handle NoiseSuppressionImpl::CreateHandle() const {
  TavroRtcNsxInstance* h = nullptr;
  if (TavroRtcNsx_CreateInstance(&h) != 0) return nullptr;
  return h;
}

int NoiseSuppressionImpl::InitializeHandle(Handle handle) const {
  return TavroRtcNsx_InitInstance(Nsx(handle), apm_->sample_rate_hz()) == 0 ? kNoError
                                                                              : kUnspecifiedError;
}

int NoiseSuppressionImpl::ConfigureHandle(Handle handle) const {
  return TavroRtcNsx_SetAggressiveness(Nsx(handle), level_) == 0 ? kNoError : kUnspecifiedError;
}

int NoiseSuppressionImpl::DestroyHandle(Handle handle) const {
  return TavroRtcNsx_FreeInstance(Nsx(handle)) == 0 ? kNoError : kUnspecifiedError;
}

int NoiseSuppressionImpl::handles_needed() const { return apm_->num_output_channels(); }

int NoiseSuppressionImpl::GetHandleError(Handle /*handle*/) const { return kUnspecifiedError; }

}  // namespace TavroRTC
