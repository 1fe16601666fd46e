// Light-weight echo control: one mobile controller per output and reverse
// channel pair, on the low band (and the high band at 32 kHz).
#pragma once

#include <cstdint>
#include <memory>

#include "include/echo_control_mobile.h"
#include "processing_component.h"

namespace TavroRTC {

class AudioBuffer;
class CriticalSectionWrapper;

class EchoControlMobileImpl : public EchoControlMobile, public ProcessingComponent {
 public:
  EchoControlMobileImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit);
  ~EchoControlMobileImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_routing_mode(int mode) override;
  int enable_comfort_noise(bool enable) override;
  bool is_comfort_noise_enabled() const override { return comfort_noise_enabled_; }
  int set_magic_id(int magic_id) override;
  int echo_state() const override { return echo_state_; }
  int suppression_level() const override;
  int SetEchoPath(const void* echo_path, size_t size_bytes) override;
  int GetEchoPath(void* echo_path, size_t size_bytes) const override;
  int routing_mode() const override { return routing_mode_; }

  int ProcessRenderAudio(const AudioBuffer* audio);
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
  int routing_mode_ = kSpeakerphone;
  int magic_id_ = 0;
  bool comfort_noise_enabled_ = true;
  std::unique_ptr<unsigned char[]> external_echo_path_;
  int echo_state_ = 0;
};

}  // namespace TavroRTC
