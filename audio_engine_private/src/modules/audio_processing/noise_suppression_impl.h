// Noise suppression: one fixed-point suppressor per output channel over the
// split bands of every capture frame.
#pragma once

#include <vector>

#include "include/noise_suppression.h"
#include "processing_component.h"

namespace TavroRTC {

class AudioBuffer;
class CriticalSectionWrapper;

class NoiseSuppressionImpl : public NoiseSuppression, public ProcessingComponent {
 public:
  NoiseSuppressionImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit);
  ~NoiseSuppressionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_level(int level) override;
  int level() const override { return level_; }
  float speech_probability() const override { return -4.0f; }
  std::vector<float> NoiseEstimate() override;
  int num_noise_bins() const override;
  int speech_to_noise_level() const override;
  int residual_noise_level() const override;

  int ProcessCaptureAudio(AudioBuffer* audio, int routing, float music_probability);
  // The same over the high band as the main band; the module does not run it.
  int ProcessHBCaptureAudio(AudioBuffer* audio, int routing, float music_probability);

 private:
  Handle CreateHandle() const override;
  int InitializeHandle(Handle handle) const override;
  int ConfigureHandle(Handle handle) const override;
  int DestroyHandle(Handle handle) const override;
  int handles_needed() const override;
  int GetHandleError(Handle handle) const override;

  const AudioProcessingImpl* apm_;
  CriticalSectionWrapper* crit_;
  int level_ = kModerate;
  std::vector<float> noise_estimate_;
};

}  // namespace TavroRTC
