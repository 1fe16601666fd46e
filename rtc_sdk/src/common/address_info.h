// A server's address text with its ports, as the allocation service and the
// report load balancer hand them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace commons {

struct address_info_v2 {
  std::string ip;
  std::vector<uint16_t> ports;
};

inline packer& operator<<(packer& p, const address_info_v2& a) { return p << a.ip << a.ports; }
inline unpacker& operator>>(unpacker& u, address_info_v2& a) { return u >> a.ip >> a.ports; }

}  // namespace commons
}  // namespace tavro
