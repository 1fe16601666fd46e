// Test double: a loopback stand-in of the echo-test servers, built on the
// project's echo packet classes. UDP and TCP share one ephemeral port on
// 127.0.0.1 and 127.0.0.2 (two servers on one port); its thread
// "EchoStandIn" answers every ping with a 10-byte pong of the same seq and
// ts (over TCP as a frame of the stream) and sends nothing unasked.
//
// Control API (any thread): the largest UDP payload answered, dropped
// pings, a delay, silence once some time has passed, TCP refused or closed
// at accept, pongs from another port. Every ping is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro {
namespace test_support {

class EchoStandIn {
 public:
  struct Ping {
    bool tcp = false;
    std::string listener;  // the stand-in address it reached
    uint16_t sourcePort = 0;
    uint16_t seq = 0;
    uint16_t ts = 0;
    size_t payload = 0;
    size_t frameBytes = 0;
    bool answered = false;
    int64_t atMs = 0;  // steady clock
  };
  enum TcpMode { kTcpAnswer, kTcpRefuse, kTcpCloseAtAccept };

  // `addresses`: the loopback addresses that get a UDP and a TCP socket.
  // `fixedPort`: listen there instead of on an ephemeral port (0).
  explicit EchoStandIn(const std::vector<std::string>& addresses = {"127.0.0.1", "127.0.0.2"},
                       uint16_t fixedPort = 0);
  ~EchoStandIn();
  EchoStandIn(const EchoStandIn&) = delete;
  EchoStandIn& operator=(const EchoStandIn&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

  // ---- control ----
  // UDP pings with a larger payload get no answer (default: all answered).
  void setMaxUdpPayload(size_t bytes);
  // The next `n` pings (either link) get no answer.
  void dropNext(int n);
  // From now on, this share of the pings (either link) gets no answer,
  // spread evenly.
  void dropPercent(int percent);
  void setDelayMs(int ms);
  // From `ms` after this call on, no ping is answered; negative: never.
  void silenceAfterMs(int64_t ms);
  void setTcpMode(TcpMode mode);
  // UDP pongs leave from a socket of another port.
  void answerFromOtherPort(bool other);
  // Only pings reaching this listener are answered; empty: all.
  void answerOnly(const std::string& listener);

  // ---- observation ----
  std::vector<Ping> pings() const;
  size_t count(bool tcp) const;
  size_t countAt(const std::string& listener, bool tcp) const;
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

}  // namespace test_support
}  // namespace tavro
