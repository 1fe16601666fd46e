// Public interface of the module's gain control, and the microphone-volume
// callbacks the AGC manager drives.
#pragma once

namespace TavroRTC {

class GainControl {
 public:
  enum Mode { kAdaptiveAnalog = 1, kAdaptiveDigital = 2, kFixedDigital = 3 };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int set_capture_mic_level(int level) = 0;
  virtual int capture_mic_level() const = 0;
  virtual int set_mode(int mode) = 0;
  virtual int mode() const = 0;
  virtual int set_target_level_dbfs(int level) = 0;
  virtual int target_level_dbfs() const = 0;
  virtual int set_compression_gain_db(int gain) = 0;
  virtual int compression_gain_db() const = 0;
  virtual int enable_limiter(bool enable) = 0;
  virtual bool limiter_enabled() const = 0;
  virtual int set_analog_level_limits(int minimum, int maximum) = 0;
  virtual int mic_level_min() const = 0;
  virtual int mic_level_max() const = 0;
  virtual bool capture_saturated() const = 0;

 protected:
  virtual ~GainControl() = default;
};

class VolumeCallbacks {
 public:
  virtual ~VolumeCallbacks() = default;
  virtual void SetMicVolume(int volume) = 0;
  virtual int GetMicVolume() = 0;
};

}  // namespace TavroRTC
