// The ICMP socket of the ping client behind a narrow interface, so tests can
// hand the client one end of a socketpair and play the network on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavro {
namespace commons {

class ping_socket {
 public:
  virtual ~ping_socket() {}
  // -1 when there is nothing to watch.
  virtual int fd() const = 0;
  // True: ICMP messages arrive without their IPv4 header.
  virtual bool datagram_mode() const = 0;
  // Written into every request, compared in every reply as raw bytes.
  virtual uint16_t identifier() const = 0;
  // Bytes sent, or -1; never blocks.
  virtual long send_to(const uint8_t* data, size_t size, uint32_t destination_be) = 0;
  // Bytes read, or -1; never blocks. `source_be`: the sender's address.
  virtual long receive(uint8_t* buffer, size_t capacity, uint32_t* source_be) = 0;
};

enum class icmp_socket_kind { any, datagram, raw };

// `any`: an unprivileged datagram socket, else a raw one. Null (and one log
// line) when none can be set up. A raw socket's identifier is taken from
// `owner`.
std::unique_ptr<ping_socket> open_icmp_socket(icmp_socket_kind kind, const void* owner);

}  // namespace commons
}  // namespace tavro
