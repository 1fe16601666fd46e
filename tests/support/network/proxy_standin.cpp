#include "tests/support/network/proxy_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "rtc_sdk/src/ap/call/proxy_packets.h"
#include "tests/support/network/delayed_sends.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

namespace {
constexpr size_t kHeader = 10;
// Beyond this the stand-in stops answering, so no test can loop on it.
constexpr size_t kMaxDatagrams = 5000;
}  // namespace

struct ProxyStandIn::Impl {
  mutable std::mutex mutex;
  bool silent = false;
  int delayMs = 0;
  std::vector<Datagram> record;
  std::list<DelayedSend> outgoing;
  int udp = -1;
  UdpServiceThread service;

  void onDatagram(const sockaddr_in& from, const char* data, size_t len) {
    if (len < kHeader + 6 || data[3] != 1) return;
    Datagram d;
    d.sourcePort = ntohs(from.sin_port);
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    std::memcpy(&dest.sin_addr.s_addr, data + 4, 4);
    std::memcpy(&dest.sin_port, data + 8, 2);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &dest.sin_addr, text, sizeof text);
    d.destination = std::string(text) + ":" + std::to_string(ntohs(dest.sin_port));
    d.payload = len - kHeader;
    rtc::protocol::PProxyServerPing ping;
    uint16_t length = 0;
    const bool whole = commons::check_frame(data + kHeader, len - kHeader, &length) == commons::frame_check::whole &&
                       commons::unpack_whole(data + kHeader, length, ping);
    d.uri = ping.uri;
    d.ts = ping.ts;
    d.atMs = steady_ms();
    std::lock_guard<std::mutex> lock(mutex);
    if (record.size() >= kMaxDatagrams) return;
    d.answered = whole && ping.uri == rtc::protocol::PProxyServerPing::kUri && !silent;
    record.push_back(d);
    if (!d.answered) return;
    rtc::protocol::PProxyServerPong pong;
    pong.ts = ping.ts;
    DelayedSend o;
    o.due = d.atMs + delayMs;
    o.fd = udp;
    o.to = from;
    // The relay header names the origin: the ping's destination.
    o.bytes.assign(data, kHeader);
    o.bytes += commons::packed_bytes(pong);
    outgoing.push_back(o);
  }

  int pollWait() {
    std::lock_guard<std::mutex> lock(mutex);
    return poll_wait_ms(outgoing, steady_ms());
  }

  void sendDue() {
    std::list<DelayedSend> due;
    {
      std::lock_guard<std::mutex> lock(mutex);
      due = take_due(outgoing, steady_ms());
    }
    send_due(due, [](int) { return false; });
  }
};

ProxyStandIn::ProxyStandIn() : impl_(new Impl) {
  if (!impl_->service.open()) return;
  impl_->udp = impl_->service.fd();
  port_ = impl_->service.port();
  ok_ = true;
  impl_->service.run(
      "ProxyStandIn", [this] { return impl_->pollWait(); },
      [this](const sockaddr_in& from, const char* data, size_t n) { impl_->onDatagram(from, data, n); },
      [this] { impl_->sendDue(); });
}

ProxyStandIn::~ProxyStandIn() { impl_->service.stop(); }

void ProxyStandIn::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->silent = silent;
}

void ProxyStandIn::setDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->delayMs = ms;
}

std::vector<ProxyStandIn::Datagram> ProxyStandIn::received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->record;
}

size_t ProxyStandIn::pings() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t n = 0;
  for (const Datagram& d : impl_->record) n += d.uri == rtc::protocol::PProxyServerPing::kUri ? 1 : 0;
  return n;
}

bool ProxyStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) { return wait_until(done, timeoutMs); }

}  // namespace test_support
}  // namespace tavro
