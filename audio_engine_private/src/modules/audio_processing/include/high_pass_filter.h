// The module's high-pass filter as its owner sees it.
#pragma once

namespace TavroRTC {

class HighPassFilter {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;

 protected:
  virtual ~HighPassFilter() = default;
};

}  // namespace TavroRTC
