#include "rtc_sdk/src/net_test/ping/icmp_echo.h"

#include <arpa/inet.h>

#include <cstring>

namespace tavro {
namespace commons {
namespace icmp {

uint16_t checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < size; i += 2) {
    uint16_t word;
    std::memcpy(&word, data + i, 2);
    sum += word;
  }
  if (i < size) {
    uint16_t word = 0;
    std::memcpy(&word, data + i, 1);
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void build_echo_request(uint8_t* out, uint16_t identifier, uint16_t sequence, uint64_t send_ms,
                        uint32_t destination_be) {
  std::memset(out, 0, kEchoRequestSize);
  out[0] = kTypeEchoRequest;
  std::memcpy(out + 4, &identifier, 2);
  std::memcpy(out + 6, &sequence, 2);
  std::memcpy(out + 8, &send_ms, 8);
  std::memcpy(out + 16, &destination_be, 4);
  const uint16_t sum = checksum(out, kEchoRequestSize);
  std::memcpy(out + 2, &sum, 2);
}

parse_result parse_echo(const uint8_t* data, size_t size, bool datagram_mode, uint16_t identifier,
                        echo_message* out) {
  size_t offset = 0;
  if (!datagram_mode) {
    if (size == 0) return parse_result::malformed;
    const size_t words = data[0] & 0x0F;
    offset = words * 4;
    if (words < 5 || size <= offset + 7) return parse_result::malformed;
  }
  const uint8_t* m = data + offset;
  const size_t length = size - offset;
  if (length < 8) return parse_result::mismatched;
  uint16_t id;
  std::memcpy(&id, m + 4, 2);
  if (id != identifier || length != kEchoRequestSize) return parse_result::mismatched;
  out->type = m[0];
  out->code = m[1];
  out->identifier = id;
  std::memcpy(&out->sequence, m + 6, 2);
  std::memcpy(&out->send_ms, m + 8, 8);
  std::memcpy(&out->destination_be, m + 16, 4);
  out->size = length;
  return parse_result::ok;
}

std::string ipv4_text(uint32_t address_be) {
  char text[INET_ADDRSTRLEN] = {0};
  in_addr a;
  a.s_addr = address_be;
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

}  // namespace icmp
}  // namespace commons
}  // namespace tavro
