// The string object engine operations hand out through IString.
#pragma once

#include <string>

#include "TavroBase.h"

namespace tavro {
namespace util {

class RtcString : public IString {
 public:
  RtcString() = default;
  explicit RtcString(std::string text) : text_(std::move(text)) {}
  bool empty() const override { return text_.empty(); }
  const char* c_str() override { return text_.c_str(); }
  const char* data() override { return text_.c_str(); }
  std::size_t length() override { return text_.size(); }
  void release() override { delete this; }

 private:
  std::string text_;
};

}  // namespace util
}  // namespace tavro
