// The cloud proxy's liveness check: a ping the client sends through the
// proxy to itself and the pong that carries its ts back.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace rtc {
namespace protocol {

struct PProxyServerPingPong : commons::packet {
  explicit PProxyServerPingPong(uint16_t u) : packet(0, u) {}
  void marshall(commons::packer& p) const override {
    packet::marshall(p);
    p << ts << props;
  }
  void unmarshall(commons::unpacker& u) override {
    packet::unmarshall(u);
    u >> ts >> props;
  }
  uint64_t ts = 0;  // sender's steady ms; the pong echoes the ping's
  std::map<int32_t, std::string> props;
};

struct PProxyServerPing : PProxyServerPingPong {
  static constexpr uint16_t kUri = 1003;
  PProxyServerPing() : PProxyServerPingPong(kUri) {}
};

struct PProxyServerPong : PProxyServerPingPong {
  static constexpr uint16_t kUri = 1004;
  PProxyServerPong() : PProxyServerPingPong(kUri) {}
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
