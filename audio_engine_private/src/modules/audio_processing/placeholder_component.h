// A component slot whose processing is not here yet: it stays disabled,
// refuses to be enabled and leaves frames untouched.
#pragma once

#include <string>

#include "include/audio_processing_errors.h"

namespace TavroRTC {

class PlaceholderComponent {
 public:
  explicit PlaceholderComponent(const char* name) : name_(name) {}
  int Enable(bool enable) { return enable ? kUnsupportedComponentError : kNoError; }
  bool is_enabled() const { return false; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace TavroRTC
