// Source separation of a two-channel capture; the target ends up in both
// channels.
#pragma once

#include "include/bss.h"
#include "processing_component.h"

namespace TavroRTC {

class AudioBuffer;
class CriticalSectionWrapper;

class BssImpl : public Bss, public ProcessingComponent {
 public:
  BssImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit);
  ~BssImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_mode(int mode) override;
  int mode() const override { return mode_; }
  bool target_lost() override;
  int set_target_angle(float degrees) override;
  int set_mic_spacing(float centimetres) override;
  int set_doa_tracking(bool enable) override;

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
  int mode_ = 1;
  bool target_lost_ = false;
};

}  // namespace TavroRTC
