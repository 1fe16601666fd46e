// The module's smoothed music probability as its owner sees it.
#pragma once

namespace TavroRTC {

class MusicDetection {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual float music_probability() const = 0;

 protected:
  virtual ~MusicDetection() = default;
};

}  // namespace TavroRTC
