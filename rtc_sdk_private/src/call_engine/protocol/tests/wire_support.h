// Test helpers: a hand-written byte builder (little-endian, as the wire is)
// and packing of a packet into bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace testing {

using bytes = std::vector<unsigned char>;

inline bytes packed(const commons::packet& pk) {
  commons::packer p;
  pk.pack(p);
  return bytes(p.buffer(), p.buffer() + p.length());
}

inline std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }

// Field-by-field bytes of a packet: starts with a zero length, the service
// and the uri; done() writes the total length.
class wire {
 public:
  wire(uint16_t service, uint16_t uri) { u16(0).u16(service).u16(uri); }
  wire() = default;  // a bare record
  wire& u8(uint8_t v) { return put(v, 1); }
  wire& u16(uint16_t v) { return put(v, 2); }
  wire& u32(uint32_t v) { return put(v, 4); }
  wire& u64(uint64_t v) { return put(v, 8); }
  wire& str(const std::string& s) {
    u16(static_cast<uint16_t>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  wire& raw(const bytes& more) {
    b_.insert(b_.end(), more.begin(), more.end());
    return *this;
  }
  bytes done() {
    bytes out = b_;
    if (out.size() >= 2) {
      out[0] = static_cast<unsigned char>(out.size() & 0xFF);
      out[1] = static_cast<unsigned char>(out.size() >> 8);
    }
    return out;
  }
  bytes body() const { return b_; }

 private:
  wire& put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b_.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
  }
  bytes b_;
};

}  // namespace testing
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
