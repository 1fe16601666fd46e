// A fixed second-order high-pass filter on the low band of every output
// channel, first in the capture chain.
#pragma once

#include <cstdint>

#include "include/high_pass_filter.h"
#include "processing_component.h"

namespace TavroRTC {

class AudioBuffer;
class CriticalSectionWrapper;

class HighPassFilterImpl : public HighPassFilter, public ProcessingComponent {
 public:
  HighPassFilterImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit);
  ~HighPassFilterImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;

  int ProcessCaptureAudio(AudioBuffer* audio);

 private:
  Handle CreateHandle() const override;
  int InitializeHandle(Handle handle) const override;
  int ConfigureHandle(Handle handle) const override;
  int DestroyHandle(Handle handle) const override;
  int handles_needed() const override;
  int GetHandleError(Handle handle) const override;

  const AudioProcessingImpl* apm_;
  CriticalSectionWrapper* crit_;
};

}  // namespace TavroRTC
