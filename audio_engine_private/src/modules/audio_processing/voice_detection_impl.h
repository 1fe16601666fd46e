// Voice activity decision of the capture frame, from the detector or from
// the owner; it sets the frame's voice-activity value.
#pragma once

#include "include/voice_detection.h"
#include "processing_component.h"

namespace TavroRTC {

class AudioBuffer;
class CriticalSectionWrapper;

class VoiceDetectionImpl : public VoiceDetection, public ProcessingComponent {
 public:
  VoiceDetectionImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit);
  ~VoiceDetectionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  bool stream_has_voice() const override { return stream_has_voice_; }
  int set_stream_has_voice(bool has_voice) override;
  int set_likelihood(Likelihood likelihood) override;
  Likelihood likelihood() const override { return likelihood_; }
  int set_frame_size_ms(int size) override;
  int frame_size_ms() const override { return frame_size_ms_; }

  int Initialize() override;
  int ProcessCaptureAudio(AudioBuffer* audio);

 private:
  Handle CreateHandle() const override;
  int InitializeHandle(Handle handle) const override;
  int ConfigureHandle(Handle handle) const override;
  int DestroyHandle(Handle handle) const override;
  int handles_needed() const override { return 1; }
  int GetHandleError(Handle handle) const override;

  const AudioProcessingImpl* apm_;
  CriticalSectionWrapper* crit_;
  bool stream_has_voice_ = false;
  bool using_external_vad_ = false;
  Likelihood likelihood_ = kLowLikelihood;
  int frame_size_ms_ = 10;
  int frame_size_samples_ = 0;
};

}  // namespace TavroRTC
