// A smoothed music probability of the capture low band, analysed in 320
// samples at 16 kHz.
#pragma once

#include <cstdint>

#include "include/music_detection.h"
#include "processing_component.h"

namespace TavroRTC {

class AudioBuffer;
class CriticalSectionWrapper;

class MusicDetectionImpl : public MusicDetection, public ProcessingComponent {
 public:
  MusicDetectionImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit);
  ~MusicDetectionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  float music_probability() const override { return music_probability_; }

  // The rate is not used: the detector always runs on the 16 kHz low band.
  int ProcessCaptureAudio(AudioBuffer* audio, int frame_rate);
  // Frames handed to the detector so far (for tests).
  int analysis_calls() const { return analysis_calls_; }

 private:
  Handle CreateHandle() const override;
  int InitializeHandle(Handle handle) const override;
  int ConfigureHandle(Handle handle) const override;
  int DestroyHandle(Handle handle) const override;
  int handles_needed() const override { return 1; }
  int GetHandleError(Handle handle) const override;

  [[maybe_unused]] const AudioProcessingImpl* apm_;
  CriticalSectionWrapper* crit_;
  float music_probability_ = 0.f;
  int16_t buffer_[960];
  int buffered_ = 0;
  const int analysis_length_ = 320;
  const int detector_rate_ = 16000;
  int analysis_calls_ = 0;
};

}  // namespace TavroRTC
