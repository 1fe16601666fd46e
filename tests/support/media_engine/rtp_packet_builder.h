// Builds RTP packets byte by byte for tests: fixed header, CSRCs, an
// extension block with its profile and raw elements, payload and padding.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {
namespace me_test {

struct RtpPacketBuilder {
  uint8_t version = 2;
  bool marker = false;
  uint8_t payload_type = 96;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> csrcs;
  bool has_extension = false;
  uint16_t extension_profile = 0xBEDE;
  std::vector<uint8_t> extension_data;  // padded with zeros to 32-bit words
  std::vector<uint8_t> payload;
  uint8_t padding = 0;  // padding bytes; the last one holds the count

  // A one-byte element (id, data of 1..16 bytes).
  RtpPacketBuilder& Element(uint8_t id, const std::vector<uint8_t>& data) {
    has_extension = true;
    extension_data.push_back(static_cast<uint8_t>((id << 4) | ((data.size() - 1) & 0x0F)));
    extension_data.insert(extension_data.end(), data.begin(), data.end());
    return *this;
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>((version << 6) | (padding ? 0x20 : 0) |
                                       (has_extension ? 0x10 : 0) | (csrcs.size() & 0x0F)));
    out.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F)));
    Put16(out, sequence_number);
    Put32(out, timestamp);
    Put32(out, ssrc);
    for (uint32_t c : csrcs) Put32(out, c);
    if (has_extension) {
      std::vector<uint8_t> ext = extension_data;
      while (ext.size() % 4) ext.push_back(0);
      Put16(out, extension_profile);
      Put16(out, static_cast<uint16_t>(ext.size() / 4));
      out.insert(out.end(), ext.begin(), ext.end());
    }
    out.insert(out.end(), payload.begin(), payload.end());
    for (int i = 0; i + 1 < padding; ++i) out.push_back(0);
    if (padding) out.push_back(padding);
    return out;
  }

  static void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
  }
  static void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, static_cast<uint16_t>(x >> 16));
    Put16(v, static_cast<uint16_t>(x));
  }
};

}  // namespace me_test
}  // namespace tavro
