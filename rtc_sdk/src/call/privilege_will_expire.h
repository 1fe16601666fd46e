// The media server's notice that a token's privileges expire soon (service
// id 1, uri 136), carried from the media-server session to the engine's
// notification bridge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace rtc {
namespace protocol {

// 14 bytes on the wire.
struct PPrivilegeExpireInfo {
  int16_t privilege = 0;
  int32_t remainingTime = 0;
  int64_t expireTs = 0;
};

struct PPrivilegeWillExpireRes : commons::packet {
  enum { kServiceId = 1, kUri = 136 };
  static constexpr size_t kItemSize = 14;

  PPrivilegeWillExpireRes() : commons::packet(kServiceId, kUri) {}

  uint32_t notification = 0;  // logged, never interpreted
  std::string token;
  std::vector<PPrivilegeExpireInfo> items;

  void marshall(commons::packer& p) const override {
    commons::packet::marshall(p);
    p << notification << token;
    if (!commons::detail::push_count(p, items.size())) return;
    for (const PPrivilegeExpireInfo& i : items) p << i.privilege << i.remainingTime << i.expireTs;
  }
  void unmarshall(commons::unpacker& u) override {
    commons::packet::unmarshall(u);
    u >> notification >> token;
    uint16_t n = 0;
    // A forged count costs nothing: it must fit the bytes that are left.
    if (!commons::detail::pop_count(u, kItemSize, n)) return;
    items.clear();
    for (uint16_t k = 0; k < n && u.ok(); ++k) {
      PPrivilegeExpireInfo i;
      u >> i.privilege >> i.remainingTime >> i.expireTs;
      if (u.ok()) items.push_back(i);
    }
  }
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
