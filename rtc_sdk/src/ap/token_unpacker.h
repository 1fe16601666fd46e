// Bounded reader of a decoded token body: host-order numbers and
// u16-length strings, over the framing's unpacker from the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace tools {

// A read past the end clears ok() and yields 0 or ""; so does every read
// after that.
class Unpacker {
 public:
  Unpacker(const void* data, size_t size)
      : in_(static_cast<const char*>(data), size, 0) {}

  Unpacker& operator>>(uint16_t& v) { return number(&v, sizeof v); }
  Unpacker& operator>>(uint32_t& v) { return number(&v, sizeof v); }
  Unpacker& operator>>(std::string& s) {
    if (!in_.pop(s)) s.clear();
    return *this;
  }

  bool ok() const { return in_.ok(); }
  size_t remaining() const { return in_.remaining(); }

 private:
  template <typename T>
  Unpacker& number(T* v, size_t n) {
    *v = 0;
    if (!in_.pop(v, n)) *v = 0;
    return *this;
  }

  commons::unpacker in_;
};

}  // namespace tools
}  // namespace tavro
