// The gain-control component: one gain control instance per output channel
// in adaptive analog, adaptive digital or fixed digital mode, plus the far
// end's device gain; and the proxy the module hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compression/compressor.h"
#include "include/gain_control.h"
#include "modules/utility/interface/audio_frame.h"
#include "processing_component.h"

namespace TavroRTC {

class AudioBuffer;
class CriticalSectionWrapper;

// What the component reads of its module and engine each frame.
class GainControlHost {
 public:
  virtual ~GainControlHost() = default;
  virtual int sample_rate_hz() const = 0;
  virtual int num_output_channels() const = 0;
  // Echo reported by whichever echo control runs, or-ed with a lost
  // separation target; 0 without any.
  virtual int stream_echo_state() const = 0;
  virtual int routing_mode() const = 0;
  virtual int magic_id() const = 0;
  virtual int media_engine_mode() const = 0;
  // An integer engine parameter; false when it cannot be read.
  virtual bool GetIntParameter(const char* key, int* value) const = 0;
};

class GainControlImpl : public GainControl, public ProcessingComponent {
 public:
  GainControlImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit,
                  const GainControlHost* host);
  ~GainControlImpl() override;

  int ProcessRenderAudio(AudioBuffer* audio);
  int AnalyzeCaptureAudio(AudioBuffer* audio);
  int ProcessCaptureAudio(AudioBuffer* audio);
  // The far end's gain by device class or the scale parameters.
  int ScaleFarend(AudioFrame* frame) const;
  // A ratio above 1 creates the frame compressor (or changes its ratio).
  int SetCompressionRatio(float ratio);
  // Channel 0 through the compressor; -1 without one.
  int Compress(AudioBuffer* audio);

  int Initialize() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_capture_mic_level(int level) override;
  int capture_mic_level() const override;
  int set_mode(int mode) override;
  int mode() const override { return mode_; }
  int set_target_level_dbfs(int level) override;
  int target_level_dbfs() const override { return target_level_dbfs_; }
  int set_compression_gain_db(int gain) override;
  int compression_gain_db() const override { return compression_gain_db_; }
  int enable_limiter(bool enable) override;
  bool limiter_enabled() const override { return limiter_enabled_; }
  int set_analog_level_limits(int minimum, int maximum) override;
  int mic_level_min() const override { return minimum_capture_level_; }
  int mic_level_max() const override { return maximum_capture_level_; }
  bool capture_saturated() const override { return stream_is_saturated_; }

 private:
  Handle CreateHandle() const override;
  int InitializeHandle(Handle handle) const override;
  int ConfigureHandle(Handle handle) const override;
  int DestroyHandle(Handle handle) const override;
  int handles_needed() const override;
  int GetHandleError(Handle handle) const override;

  CriticalSectionWrapper* crit_;
  const GainControlHost* host_;
  int mode_;
  int minimum_capture_level_;
  int maximum_capture_level_;
  bool limiter_enabled_;
  int target_level_dbfs_;
  int compression_gain_db_;
  std::vector<int> capture_levels_;
  int analog_capture_level_;
  bool was_analog_level_set_;
  bool stream_is_saturated_;
  std::unique_ptr<Compressor> compressor_;
};

// Forwards every setting to the component and keeps the volume and mode the
// AGC manager sees.
class GainControlForAgcManager : public GainControl, public VolumeCallbacks {
 public:
  explicit GainControlForAgcManager(GainControlImpl* impl) : impl_(impl) {}
  ~GainControlForAgcManager() override = default;

  int Enable(bool enable) override { return impl_->Enable(enable); }
  bool is_enabled() const override { return impl_->is_enabled(); }
  int set_capture_mic_level(int level) override {
    volume_ = level;
    return impl_->set_capture_mic_level(level);
  }
  int capture_mic_level() const override { return volume_; }
  int set_mode(int mode) override {
    mode_ = mode;
    return impl_->set_mode(mode);
  }
  int mode() const override { return mode_; }
  int set_target_level_dbfs(int level) override { return impl_->set_target_level_dbfs(level); }
  int target_level_dbfs() const override { return impl_->target_level_dbfs(); }
  int set_compression_gain_db(int gain) override { return impl_->set_compression_gain_db(gain); }
  int compression_gain_db() const override { return impl_->compression_gain_db(); }
  int enable_limiter(bool enable) override { return impl_->enable_limiter(enable); }
  bool limiter_enabled() const override { return impl_->limiter_enabled(); }
  int set_analog_level_limits(int minimum, int maximum) override {
    return impl_->set_analog_level_limits(minimum, maximum);
  }
  int mic_level_min() const override { return impl_->mic_level_min(); }
  int mic_level_max() const override { return impl_->mic_level_max(); }
  bool capture_saturated() const override { return impl_->capture_saturated(); }

  void SetMicVolume(int volume) override { volume_ = volume; }
  int GetMicVolume() override { return volume_; }

 private:
  GainControlImpl* impl_;
  int volume_ = 0;
  int mode_ = GainControl::kFixedDigital;
};

}  // namespace TavroRTC
