// The service's sign of life. It carries the internal uri, which names no
// message: a receiver drops it unread, and only its arrival counts. The
// writer sends it only when nothing else waits (see write_policy).
#pragma once

#include <cstdint>

#include "base/packer.h"
#include "base/protocol/message_uri.h"

namespace tavro {
namespace protocol {

struct pulse_packet : base::packet {
  uint8_t phase = 0;  // 0 in the session, 1 while the session's end is worked on

  pulse_packet() : base::packet(INTERNAL_MESSAGE_URI) {}

  void marshall(base::packer& p) const override {
    base::packet::marshall(p);
    p << phase;
  }
  void unmarshall(base::unpacker& u) override {
    base::packet::unmarshall(u);
    u >> phase;
  }
};

}  // namespace protocol
}  // namespace tavro
