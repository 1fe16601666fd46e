// Test double: a loopback stand-in of a last-mile test server (UDP service
// 3) on the project's last-mile packet classes, one ephemeral port of
// 127.0.0.1, thread "LastmileStandIn". It answers every request (repeats
// too) with a response of the request's version and the code knob; an
// accepted request starts its downlink stream (about 1000-byte data packets
// at min(kbps, cap) for the duration) and its uplink count (data received
// per 500 ms, capped, reported as a statistic {2: kbit/s}); pings get pongs.
//
// Control API (any thread): code and values of the response, the two caps,
// a delay on everything sent, every n-th client packet dropped, silence per
// phase. Requests are recorded; pings and uplink data are counted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavro {
namespace test_support {

class LastmileStandIn {
 public:
  struct Request {
    uint32_t version = 0;
    uint32_t downlinkKbps = 0;
    uint32_t downlinkDuration = 0;
    std::string ticket;
    uint32_t uplinkSetting = 0;
    uint64_t sendTs = 0;
    int64_t atMs = 0;  // steady clock
  };
  // What the stand-in can fall silent on.
  enum Phase { kResponses, kPongs, kDownlink, kStats };

  LastmileStandIn();
  ~LastmileStandIn();
  LastmileStandIn(const LastmileStandIn&) = delete;
  LastmileStandIn& operator=(const LastmileStandIn&) = delete;

  bool ok() const { return ok_; }
  const char* address() const { return "127.0.0.1"; }
  uint16_t port() const { return port_; }

  // ---- control ----
  // Response code (0 accepts) and its values, for the requests to come.
  void setResponse(uint32_t code, const std::map<unsigned char, unsigned int>& values = {});
  void setDownlinkCapKbps(uint32_t kbps);
  void setUplinkCapKbps(uint32_t kbps);
  // Everything the stand-in sends leaves this much later.
  void setDelayMs(int ms);
  // Every n-th packet from the client (ping or data) is dropped; 0: none.
  void dropEveryNth(int n);
  void setSilent(Phase phase, bool silent);

  // ---- observation ----
  std::vector<Request> requests() const;
  size_t pings() const;
  size_t uplinkData() const;
  size_t downlinkDataSent() const;
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

}  // namespace test_support
}  // namespace tavro
