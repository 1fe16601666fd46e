// A probe client's socket on loopback and the loop that moves a manual
// clock with real time while handing the stand-in's datagrams over.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "rtc_sdk/src/net_test/call/lastmile_probe_client.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {

struct LoopbackProbeTransport : ILastmileProbeTransport {
  int fd = -1;
  sockaddr_in server{};

  bool open(const char* address, uint16_t port) {
    uint16_t local = 0;
    fd = test_support::open_loopback_udp(&local);
    server = test_support::loopback_address(address, port);
    return fd >= 0;
  }
  ~LoopbackProbeTransport() override {
    if (fd >= 0) ::close(fd);
  }
  bool prepareChannel() override { return fd >= 0; }
  void sendToServer(const commons::packet& p) override {
    const std::string b = commons::packed_bytes(p);
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
  }

  // Runs for `ms` of real time (or until `done`); datagrams go to `client`.
  void pump(int ms, testing::ManualRtcClock& clock, LastmileTestClient& client,
            const std::function<bool()>& done = nullptr) {
    const int64_t end = test_support::steady_ms() + ms;
    int64_t last = test_support::steady_ms();
    while (test_support::steady_ms() < end && !(done && done())) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 1);
      // Catch up before delivering, so receive times are real times.
      const int64_t now = test_support::steady_ms();
      if (now > last) clock.advance(static_cast<uint64_t>(now - last));
      last = now;
      char buf[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof(from);
      ssize_t n;
      while ((n = recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl)) > 0) {
        const bool fromServer = from.sin_port == server.sin_port && from.sin_addr.s_addr == server.sin_addr.s_addr;
        client.onPacket(fromServer, buf, static_cast<size_t>(n));
        fl = sizeof(from);
      }
    }
  }
};

}  // namespace rtc
}  // namespace tavro
