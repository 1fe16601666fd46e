// Test double: a loopback stand-in of a cloud proxy's UDP relay. One
// ephemeral UDP port on 127.0.0.1; its thread "ProxyStandIn" strips the
// 10-byte SOCKS5 UDP header of each datagram and answers a proxy ping
// (1003) with a pong (1004) echoing its ts, without properties, behind a
// header naming the ping's destination as the origin. Silence and a delay
// are scriptable; every datagram is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro {
namespace test_support {

class ProxyStandIn {
 public:
  struct Datagram {
    uint16_t sourcePort = 0;
    std::string destination;  // "a.b.c.d:port" of the relay header
    size_t payload = 0;       // bytes behind the header
    uint16_t uri = 0;
    uint64_t ts = 0;
    bool answered = false;
    int64_t atMs = 0;  // steady clock
  };

  ProxyStandIn();
  ~ProxyStandIn();
  ProxyStandIn(const ProxyStandIn&) = delete;
  ProxyStandIn& operator=(const ProxyStandIn&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

  // ---- control (any thread); both apply to datagrams that arrive later ----
  void setSilent(bool silent);
  void setDelayMs(int ms);

  // ---- observation ----
  std::vector<Datagram> received() const;
  size_t pings() const;
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

}  // namespace test_support
}  // namespace tavro
