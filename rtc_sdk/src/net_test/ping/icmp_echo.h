// ICMP echo messages (RFC 792) as pure functions on bytes, so the request
// layout, the checksum and every refusal of a reply can be checked without
// a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavro {
namespace commons {
namespace icmp {

constexpr size_t kEchoRequestSize = 24;
constexpr uint8_t kTypeEchoReply = 0;
constexpr uint8_t kTypeDestUnreachable = 3;
constexpr uint8_t kTypeEchoRequest = 8;

// RFC 1071: the one's complement of the one's complement sum of 16-bit
// words; a message holding its own checksum sums to 0.
uint16_t checksum(const uint8_t* data, size_t size);

// Writes the 24-byte request: type 8, code 0, checksum, identifier and
// sequence (host order, the identifier as the socket gave it), send time,
// destination (network order) and four zero bytes.
void build_echo_request(uint8_t* out, uint16_t identifier, uint16_t sequence, uint64_t send_ms,
                        uint32_t destination_be);

struct echo_message {
  uint8_t type = 0;
  uint8_t code = 0;
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  uint64_t send_ms = 0;
  uint32_t destination_be = 0;  // the echoed destination
  size_t size = 0;              // of the ICMP message
};

enum class parse_result { ok, malformed, mismatched };

// `datagram_mode`: the message starts at byte 0; otherwise an IPv4 header
// comes first. Malformed: a raw datagram too short for its header or with a
// header length below 5 words. Mismatched: not our identifier or not 24
// bytes. `out` is filled only on ok.
parse_result parse_echo(const uint8_t* data, size_t size, bool datagram_mode, uint16_t identifier,
                        echo_message* out);

// Dotted-quad text of a network-order IPv4 address.
std::string ipv4_text(uint32_t address_be);

}  // namespace icmp
}  // namespace commons
}  // namespace tavro
