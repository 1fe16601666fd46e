// Test double: a loopback stand-in of a rendezvous (STUN) server on the
// service-15 packet classes, one ephemeral port of 127.0.0.1, thread
// "StunStandIn". A login (1) is answered by 2 with the code knob and makes
// the sender a member of its channel: the LAN address is the one the login
// carries, the WAN address the datagram's source. Each touch (24) is
// acknowledged by a notify (25) echoing its seq: type 1 with the candidates
// of the channel's other members in turn, type 3 when there is none. A start
// request (26) gets 12 with the threshold knob (default 10) and the label;
// a quit (21) drops the member.
//
// Control API (any thread): login code, threshold and label, acks off (the
// notify then carries seq 0), a reported WAN port per member, silence, and
// pushed notifies of type 0 or 2.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace test_support {

class StunStandIn {
 public:
  struct Arrival {
    uint16_t uri = 0;
    uint32_t uid = 0;  // the member it came from, 0 unknown
    int64_t atMs = 0;  // steady clock
    uint64_t seq = 0;  // touches
    uint32_t ip = 0;   // logins and start requests, network order
    uint16_t port = 0;
    std::string ticket;
  };

  StunStandIn();
  ~StunStandIn();
  StunStandIn(const StunStandIn&) = delete;
  StunStandIn& operator=(const StunStandIn&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  commons::ip::sockaddr_t address() const;

  // ---- control ----
  void setLoginCode(uint32_t code);
  void setStart(uint32_t threshold, const std::string& label);
  void setTouchAck(bool on);
  // The WAN port (host order) the others are told for `uid`; 0: the source's.
  void setReportedWanPort(uint32_t uid, uint16_t port);
  // Nothing is answered or pushed while silent.
  void setSilent(bool on);
  // A notify of `type` (0 log in again, 2 stop) to the member now.
  bool push(uint32_t uid, uint16_t type);

  // ---- observation ----
  std::vector<Arrival> arrivals() const;
  size_t count(uint16_t uri) const;
  std::vector<uint32_t> members() const;
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

}  // namespace test_support
}  // namespace tavro
