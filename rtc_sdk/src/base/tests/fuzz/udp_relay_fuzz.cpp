// Datagrams through the SOCKS5 UDP relay carry a 10-byte header the relay
// (or whoever spoofs it) wrote: any bytes. Over a real loopback socket the
// server delivers the payload after the header, from the address the header
// names, only when there is a payload of at most one MTU; nothing else.
#include <arpa/inet.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/udp_server.h"

namespace {

namespace tc = tavro::commons;

struct Got {
  std::string data;
  tc::ip::sockaddr_t from;
};

struct Rig {
  Rig() : server(engine, {}) {
    relay = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (relay < 0 || ::bind(relay, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) std::abort();
    socklen_t len = sizeof(proxy.relay_address);
    ::getsockname(relay, &proxy.relay_address.sa, &len);
    tc::udp_server_callbacks cb;
    cb.datagram_handler = [this](tc::udp_server_base*, const tc::ip::sockaddr_t& from, const char* d,
                                 unsigned long n) {
      got.push_back({std::string(d, n), from});
      return true;
    };
    server.set_callbacks(std::move(cb));
    if (!server.bind(AF_INET, "", 0, 1)) std::abort();
    server.set_proxy_server(&proxy);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = server.local_address().sin.sin_port;
  }
  void send(const std::string& d) const {
    ::sendto(relay, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

  tc::libevent::event_engine engine{false};
  tc::libevent::udp_server server;
  tc::socks5_client proxy{};
  int relay = -1;
  sockaddr_in to{};
  std::vector<Got> got;
};

// A datagram that always passes: header from 192.0.2.1:9, then "END".
const std::string kMarker = std::string("\0\0\0\1\xc0\0\2\1\0\x09", 10) + "END";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size > 65000) size = 65000;
  const std::string datagram(reinterpret_cast<const char*>(data), size);
  rig.got.clear();
  rig.send(datagram);
  rig.send(kMarker);
  for (int i = 0; i < 10000 && (rig.got.empty() || rig.got.back().data != "END"); ++i) {
    event_base_loop(rig.engine.base(), EVLOOP_NONBLOCK);
  }
  if (rig.got.empty() || rig.got.back().data != "END") std::abort();  // the marker always arrives
  rig.got.pop_back();

  const bool delivered = size > tc::libevent::udp_server::kSocksHeaderSize &&
                         size - tc::libevent::udp_server::kSocksHeaderSize <= tc::libevent::udp_server::kMaxDatagram;
  if (rig.got.size() != (delivered ? 1u : 0u)) std::abort();
  if (!delivered) return 0;
  const Got& g = rig.got[0];
  if (g.data != datagram.substr(10)) std::abort();
  if (std::memcmp(&g.from.sin.sin_addr.s_addr, data + 4, 4) != 0 ||
      std::memcmp(&g.from.sin.sin_port, data + 8, 2) != 0) {
    std::abort();
  }
  return 0;
}
