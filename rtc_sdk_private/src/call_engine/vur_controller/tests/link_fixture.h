// Shared pieces of the link and controller tests: a raw loopback "server"
// the test answers by hand, an event recorder and small decoders.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_client.h"
#include "tests/support/call/fake_vur_call.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/network/vur_standin.h"

namespace tavro {
namespace rtc {
namespace link_test {

inline uint16_t uriOf(const std::string& b) {
  uint16_t service = 0, uri = 0;
  return commons::peek_header(b.data(), b.size(), &service, &uri) ? uri : 0;
}

// One UDP socket on 127.0.0.1: collects what reaches it and answers the
// last sender.
class RawServer {
 public:
  RawServer() { fd_ = test_support::open_loopback_udp(&port_); }
  ~RawServer() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  commons::ip::sockaddr_t address() const { return commons::ip::to_address("127.0.0.1", port_); }
  uint16_t port() const { return port_; }
  // Reads what is there now.
  void drain() {
    char buf[65536];
    for (int i = 0; i < 1024; ++i) {
      commons::ip::sockaddr_t from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(fd_, buf, sizeof(buf), MSG_DONTWAIT, &from.sa, &len);
      if (n < 0) return;
      peer_ = from;
      got.emplace_back(buf, static_cast<size_t>(n));
    }
  }
  size_t count(uint16_t uri) {
    drain();
    size_t n = 0;
    for (const std::string& b : got)
      if (uriOf(b) == uri) ++n;
    return n;
  }
  // Waits (bounded, real time) until `n` datagrams of `uri` came.
  bool waitCount(uint16_t uri, size_t n, int timeoutMs = 1000) {
    int64_t end = test_support::steady_ms() + timeoutMs;
    while (count(uri) < n) {
      if (test_support::steady_ms() >= end) return false;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 5);
    }
    return true;
  }
  template <typename P>
  bool last(P* out) {
    drain();
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (uriOf(*it) == P::kUri) return commons::unpack_whole(it->data(), it->size(), *out);
    return false;
  }
  bool send(const commons::packet& pk) {
    commons::packer p;
    pk.pack(p);
    return sendRaw(std::string(p.buffer(), p.length()));
  }
  // Bytes as they stand, to the last sender.
  bool sendRaw(const std::string& bytes) {
    return sendto(fd_, bytes.data(), bytes.size(), 0, &peer_.sa, sizeof(peer_.sin)) ==
           static_cast<ssize_t>(bytes.size());
  }
  const commons::ip::sockaddr_t& peer() const { return peer_; }
  void setPeer(const commons::ip::sockaddr_t& a) { peer_ = a; }

  std::vector<std::string> got;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  commons::ip::sockaddr_t peer_{};
};

struct EventLog : sigslot::has_slots<> {
  explicit EventLog(CallContext::SignalCollection& s) { s.vurEvent.connect(this, &EventLog::on); }
  void on(const signal::VurEventData& e) {
    codes.push_back(e.code);
    values.push_back(e.value);
    firstJoins.push_back(e.firstJoin);
  }
  int countOf(int code) const {
    int n = 0;
    for (int c : codes) n += c == code;
    return n;
  }
  std::vector<int> codes;
  std::vector<uint32_t> values;
  std::vector<bool> firstJoins;
};

// The link's owner when no controller is in the test.
struct OwnerStub : IVurLinkOwner {
  void updateWanIp(const std::string& ip, int kind) override { wanIps.emplace_back(ip, kind); }
  bool isRefreshNeeded() override { return refresh; }
  void onRejoinChannelForMultiIp() override { ++rejoins; }
  std::vector<std::pair<std::string, int>> wanIps;
  bool refresh = false;
  int rejoins = 0;
};

inline size_t countToServer(const test_support::VurStandIn& s, uint16_t uri) {
  size_t n = 0;
  for (const auto& d : s.record())
    if (d.direction == test_support::VurStandIn::kToServer && d.uri == uri) ++n;
  return n;
}

}  // namespace link_test
}  // namespace rtc
}  // namespace tavro
