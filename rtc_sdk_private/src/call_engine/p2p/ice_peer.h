// The candidate addresses of one remote user as a rendezvous server reports
// them: the address it saw (WAN) and the one the user reported (LAN).
#pragma once

#include <cstdint>
#include <list>

#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace rtc {
namespace protocol {

struct IcePeer {
  struct AddressInfo {
    commons::ip::sockaddr_t address{};
    bool isWan = false;
    // Same isWan and family; for IPv4 and IPv6 the address and port too.
    bool operator==(const AddressInfo& o) const {
      return isWan == o.isWan && commons::ip::same_address(address, o.address);
    }
  };
  std::list<AddressInfo> addresses;
  uint32_t uid = 0;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
