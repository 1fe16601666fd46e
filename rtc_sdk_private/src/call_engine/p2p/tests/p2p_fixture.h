// Shared pieces of the direct-path tests: a call on the manual clock with a
// socket of its own, STUN event and signal recorders.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk_private/src/call_engine/p2p/stun_client.h"
#include "tests/support/call/fake_vur_call.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/network/stun_standin.h"

namespace tavro {
namespace rtc {
namespace p2p_test {

// A call whose local address is the loopback one.
struct LoopbackCall : fake_call::FakeVurCall {
  explicit LoopbackCall(uint32_t uid = 1) {
    setCid(7);
    setUid(uid);
    netInfo.ipv4 = "127.0.0.1";
  }
  // A bound socket of the call's factory whose datagrams go to `handler`.
  std::unique_ptr<commons::udp_server_base> makeSocket(commons::default_udp_packet_handler::callback_type handler) {
    commons::udp_server_callbacks cb;
    cb.datagram_handler = commons::default_udp_packet_handler(std::move(handler));
    std::unique_ptr<commons::udp_server_base> s(ioEngineFactory()->udp_server_creator(ioEngine(), std::move(cb)));
    if (s) s->bind(AF_INET, "", 0, 1);
    return s;
  }
  // Moves the manual clock in 100 ms steps, giving the loopback a moment of
  // real time after each.
  void run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 100) {
      advance(100, 10);
      pumpFor(2);
    }
  }
};

struct StunEvents : sigslot::has_slots<> {
  explicit StunEvents(CallContext::SignalCollection& s) { s.stunEvent.connect(this, &StunEvents::on); }
  void on(const signal::StunEventData& e) {
    types.push_back(e.type);
    if (after) after(e);
  }
  int countOf(uint32_t t) const {
    int n = 0;
    for (uint32_t x : types) n += x == t;
    return n;
  }
  std::vector<uint32_t> types;
  std::function<void(const signal::StunEventData&)> after;
};

struct RatesStub : IStunClientOwner {
  void GetBandwidth(uint16_t* up, uint16_t* down) const override {
    *up = 0;
    *down = 0;
  }
};

// A plain UDP socket on 127.0.0.1 playing a peer by hand.
class RawPeer {
 public:
  RawPeer() { fd_ = test_support::open_loopback_udp(&port_); }
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  commons::ip::sockaddr_t address() const { return commons::ip::to_address("127.0.0.1", port_); }
  bool send(const commons::ip::sockaddr_t& to, const commons::packet& pk) {
    const std::string b = commons::packed_bytes(pk);
    return sendto(fd_, b.data(), b.size(), 0, &to.sa, sizeof(to.sin)) == static_cast<ssize_t>(b.size());
  }
  // Reads what is there now into `got`.
  void drain() {
    char buf[65536];
    for (int i = 0; i < 1024; ++i) {
      const ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
      if (n < 0) return;
      got.emplace_back(buf, static_cast<size_t>(n));
    }
  }
  // The last datagram of P's uri read back.
  template <typename P>
  bool last(P* out) {
    drain();
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
      uint16_t service = 0, uri = 0;
      if (commons::peek_header(it->data(), it->size(), &service, &uri) && service == out->service_id &&
          uri == out->uri)
        return commons::unpack_whole(it->data(), it->size(), *out);
    }
    return false;
  }
  size_t count(uint16_t service, uint16_t uri) {
    drain();
    size_t n = 0;
    for (const std::string& b : got) {
      uint16_t s = 0, u = 0;
      n += commons::peek_header(b.data(), b.size(), &s, &u) && s == service && u == uri;
    }
    return n;
  }
  std::vector<std::string> got;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

inline commons::ip::sockaddr_t v4(const char* ip, uint16_t port) { return commons::ip::to_address(ip, port); }

}  // namespace p2p_test
}  // namespace rtc
}  // namespace tavro
