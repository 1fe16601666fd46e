// Two-microphone source separation of the capture as its owner sees it.
#pragma once

namespace TavroRTC {

class Bss {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // Kept for the owner; the separator does not use it. -1 is refused (-6).
  virtual int set_mode(int mode) = 0;
  virtual int mode() const = 0;
  // The separator's smoothed gain fell below 0.3.
  virtual bool target_lost() = 0;
  // The separator's answer, or 0 while the component is off.
  virtual int set_target_angle(float degrees) = 0;
  virtual int set_mic_spacing(float centimetres) = 0;
  virtual int set_doa_tracking(bool enable) = 0;

 protected:
  virtual ~Bss() = default;
};

}  // namespace TavroRTC
