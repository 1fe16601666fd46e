// Picture size from an H.264 SPS as it arrived in an RTP payload (the bytes
// behind the NAL header, emulation-prevention bytes included).
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavroRTC {

class H264SpsParser {
 public:
  H264SpsParser(const uint8_t* sps, size_t byte_length);
  // True when the SPS was read to its cropping fields.
  bool Parse();
  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }

 private:
  const uint8_t* const sps_;
  const size_t byte_length_;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
};

}  // namespace TavroRTC
