// Level record, level-estimator component and the soft-limited gain.
#pragma once

#include <cstdint>
#include <memory>

#include "include/level_estimator.h"
#include "modules/utility/interface/audio_frame.h"
#include "processing_component.h"

namespace TavroRTC {

class AudioBuffer;
class CriticalSectionWrapper;

// Running energy and silence meter.
struct Level {
  float energy = 0.0f;
  int32_t reserved_count = 0;
  int32_t sample_count = 0;
  int32_t zero_run = 0;
  bool all_zero = true;
  int32_t small_run = 0;
  bool all_small = true;

  void Process(const int16_t* data, int length);
  void ProcessMuted(int length);
  // 0..127 (full-scale square 127), then energy and count restart.
  int RMS();
  void Reset() {
    energy = 0.0f;
    reserved_count = 0;
    sample_count = 0;
  }
};

// The soft-limiter curve T, 129 values indexed by 32 x |x|.
const float* SoftLimiterTable();

// Scales the frame's interleaved samples by gain through the soft limiter.
void ApplyGainWithSoftLimiter(float* gain, AudioFrame* frame);

class LevelEstimatorImpl : public LevelEstimator, public ProcessingComponent {
 public:
  LevelEstimatorImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit);
  ~LevelEstimatorImpl() override;

  int ProcessStream(AudioBuffer* audio);

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int RMS() override;
  int reserved_count() override;
  int frame_level() const override { return frame_level_; }
  int SetRecordGain(int percent) override;
  int RecordGain() const override;

 private:
  Handle CreateHandle() const override;
  int InitializeHandle(Handle handle) const override;
  int ConfigureHandle(Handle handle) const override;
  int DestroyHandle(Handle handle) const override;
  int handles_needed() const override { return 1; }
  int GetHandleError(Handle handle) const override;

  CriticalSectionWrapper* crit_;
  uint8_t frame_level_;
  std::unique_ptr<float> record_gain_;
};

}  // namespace TavroRTC
