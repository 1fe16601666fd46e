// Error report to the library. Header-only so that the pipe router can send
// it (failed program start) without linking the protocol handler.
#pragma once

#include <cstdint>
#include <string>

#include "base/packer.h"
#include "base/protocol/message_uri.h"

namespace tavro {
namespace protocol {

struct recorder_error3 : base::packet {
  int32_t error_code = 0;  // ERROR_CODE_TYPE; a failed start names its errno in reason
  std::string reason;      // not passed on by the receiver
  uint32_t stat_code = 0;  // STAT_CODE_TYPE

  recorder_error3() : base::packet(RECORDER_ERROR3_URI) {}
  explicit recorder_error3(uint16_t u) : base::packet(u) {}

  void marshall(base::packer& p) const override {
    base::packet::marshall(p);
    p << error_code << reason << stat_code;
  }
  void unmarshall(base::unpacker& u) override {
    base::packet::unmarshall(u);
    u >> error_code >> reason >> stat_code;
  }
};

}  // namespace protocol
}  // namespace tavro
