#include "tests/support/network/echo_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <list>
#include <mutex>
#include <thread>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/net_test/echo_packets.h"
#include "tests/support/network/delayed_sends.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {

namespace {
// Beyond this the stand-in stops answering, so no test can loop on it.
constexpr size_t kMaxPings = 2000;
}  // namespace

struct EchoStandIn::Impl {
  struct Listener {
    std::string ip;
    int udp = -1;
    int tcp = -1;
  };
  struct Connection {
    int fd = -1;
    std::string listener;
    uint16_t peerPort = 0;
    std::string in;
  };
  using Outgoing = DelayedSend;

  mutable std::mutex mutex;
  std::vector<Listener> listeners;
  std::list<Connection> connections;
  std::list<Outgoing> outgoing;
  std::vector<Ping> record;
  size_t maxUdpPayload = SIZE_MAX;
  int drops = 0;
  int dropPercent = 0;
  uint64_t spread = 0;  // pings seen by the percentage rule
  int delayMs = 0;
  int64_t silentFrom = -1;
  TcpMode tcpMode = kTcpAnswer;
  bool otherPort = false;
  std::string only;
  int otherFd = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;

  void onPing(bool tcp, int fd, const std::string& listener, const sockaddr_in& from, const char* data, size_t len) {
    uint16_t length = 0;
    if (commons::check_frame(data, len, &length) != commons::frame_check::whole) return;
    commons::unpacker u(data, length);
    rtc::protocol::PPing2ET ping;
    ping.unmarshall(u);
    if (!u.ok() || ping.uri != rtc::protocol::PPing2ET::kUri) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (record.size() >= kMaxPings) return;
    Ping p;
    p.tcp = tcp;
    p.listener = listener;
    p.sourcePort = ntohs(from.sin_port);
    p.seq = ping.seq;
    p.ts = ping.ts;
    p.payload = ping.payload.size();
    p.frameBytes = length;
    p.atMs = steady_ms();
    bool answer = true;
    if (!tcp && p.payload > maxUdpPayload) answer = false;
    if (silentFrom >= 0 && p.atMs >= silentFrom) answer = false;
    if (!only.empty() && listener != only) answer = false;
    if (answer && drops > 0) {
      --drops;
      answer = false;
    }
    if (answer && dropPercent > 0) {
      // Spread evenly: ping n is dropped when the running share passes a whole ping.
      const uint64_t n = spread++;
      if ((n + 1) * dropPercent / 100 > n * dropPercent / 100) answer = false;
    }
    p.answered = answer;
    record.push_back(p);
    if (!answer) return;
    rtc::protocol::PPongET pong;
    pong.seq = ping.seq;
    pong.ts = ping.ts;
    Outgoing o;
    o.due = p.atMs + delayMs;
    o.tcp = tcp;
    o.fd = !tcp && otherPort && otherFd >= 0 ? otherFd : fd;
    o.to = from;
    o.bytes = commons::packed_bytes(pong);
    outgoing.push_back(o);
  }

  void flushDue() {
    std::list<Outgoing> due;
    {
      std::lock_guard<std::mutex> lock(mutex);
      due = take_due(outgoing, steady_ms());
    }
    send_due(due, [this](int fd) {
      for (const Connection& c : connections)
        if (c.fd == fd) return true;
      return false;
    });
  }

  int nextTimeout() {
    std::lock_guard<std::mutex> lock(mutex);
    return poll_wait_ms(outgoing, steady_ms());
  }

  void readTcp(Connection& c, bool& closed) {
    if (read_ready(c.fd, c.in)) closed = true;
    const sockaddr_in peer = loopback_address("127.0.0.1", c.peerPort);
    for (;;) {
      uint16_t length = 0;
      const commons::frame_check f = commons::check_frame(c.in.data(), c.in.size(), &length);
      if (f == commons::frame_check::malformed) {
        closed = true;
        return;
      }
      if (f != commons::frame_check::whole) return;
      onPing(true, c.fd, c.listener, peer, c.in.data(), length);
      c.in.erase(0, length);
    }
  }

  void loop() {
    pthread_setname_np(pthread_self(), "EchoStandIn");
    while (!stop.load()) {
      {
        // A closed listener makes connections fail at once.
        std::lock_guard<std::mutex> lock(mutex);
        if (tcpMode == kTcpRefuse)
          for (Listener& l : listeners)
            if (l.tcp >= 0) {
              close(l.tcp);
              l.tcp = -1;
            }
      }
      std::vector<pollfd> fds;
      fds.push_back({wake[0], POLLIN, 0});
      for (const Listener& l : listeners) {
        fds.push_back({l.udp, POLLIN, 0});
        fds.push_back({l.tcp, POLLIN, 0});
      }
      for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
      poll(fds.data(), fds.size(), nextTimeout());
      if (fds[0].revents & POLLIN) {
        char b[64];
        (void)!read(wake[0], b, sizeof(b));
      }
      size_t i = 1;
      for (Listener& l : listeners) {
        if (fds[i++].revents & POLLIN) {
          char buf[65536];
          for (int k = 0; k < 64; ++k) {
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            const ssize_t n = recvfrom(l.udp, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) break;
            onPing(false, l.udp, l.ip, from, buf, static_cast<size_t>(n));
          }
        }
        if (fds[i++].revents & POLLIN) {
          sockaddr_in from{};
          socklen_t fl = sizeof(from);
          const int fd = accept4(l.tcp, reinterpret_cast<sockaddr*>(&from), &fl, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd >= 0) {
            TcpMode mode;
            {
              std::lock_guard<std::mutex> lock(mutex);
              mode = tcpMode;
            }
            if (mode != kTcpAnswer) {
              close(fd);
            } else {
              Connection c;
              c.fd = fd;
              c.listener = l.ip;
              c.peerPort = ntohs(from.sin_port);
              connections.push_back(c);
            }
          }
        }
      }
      for (auto it = connections.begin(); it != connections.end() && i < fds.size(); ++i) {
        bool closed = false;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readTcp(*it, closed);
        if (closed) {
          close(it->fd);
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      flushDue();
    }
  }
};

EchoStandIn::EchoStandIn(const std::vector<std::string>& addresses, uint16_t fixedPort) : impl_(new Impl) {
  if (pipe2(impl_->wake, O_NONBLOCK | O_CLOEXEC) != 0 || addresses.empty()) return;
  for (int attempt = 0; attempt < (fixedPort ? 1 : 8) && !ok_; ++attempt) {
    for (Impl::Listener& l : impl_->listeners) {
      if (l.udp >= 0) close(l.udp);
      if (l.tcp >= 0) close(l.tcp);
    }
    impl_->listeners.clear();
    uint16_t port = fixedPort;
    if (!port) {
      const int first = open_loopback_udp(&port);
      if (first < 0) continue;
      close(first);
    }
    bool all = true;
    for (const std::string& ip : addresses) {
      const int u = open_bound_socket(SOCK_DGRAM, ip, port);
      const int t = open_bound_socket(SOCK_STREAM, ip, port);
      impl_->listeners.push_back({ip, u, t});
      all = all && u >= 0 && t >= 0;
    }
    if (all) {
      ok_ = true;
      port_ = port;
    }
  }
  if (!ok_) return;
  uint16_t other = 0;
  impl_->otherFd = open_loopback_udp(&other);
  impl_->thread = std::thread([this] { impl_->loop(); });
}

EchoStandIn::~EchoStandIn() {
  impl_->stop = true;
  if (impl_->wake[1] >= 0) (void)!write(impl_->wake[1], "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  for (Impl::Listener& l : impl_->listeners) {
    if (l.udp >= 0) close(l.udp);
    if (l.tcp >= 0) close(l.tcp);
  }
  for (Impl::Connection& c : impl_->connections) close(c.fd);
  if (impl_->otherFd >= 0) close(impl_->otherFd);
  for (int fd : impl_->wake)
    if (fd >= 0) close(fd);
}

void EchoStandIn::setMaxUdpPayload(size_t bytes) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->maxUdpPayload = bytes;
}
void EchoStandIn::dropNext(int n) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->drops = n;
}
void EchoStandIn::dropPercent(int percent) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->dropPercent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  impl_->spread = 0;
}
void EchoStandIn::setDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->delayMs = ms;
}
void EchoStandIn::silenceAfterMs(int64_t ms) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->silentFrom = ms < 0 ? -1 : steady_ms() + ms;
}
void EchoStandIn::setTcpMode(TcpMode mode) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->tcpMode = mode;
  if (impl_->wake[1] >= 0) (void)!write(impl_->wake[1], "x", 1);
}
void EchoStandIn::answerFromOtherPort(bool other) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->otherPort = other;
}
void EchoStandIn::answerOnly(const std::string& listener) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->only = listener;
}

std::vector<EchoStandIn::Ping> EchoStandIn::pings() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->record;
}
size_t EchoStandIn::count(bool tcp) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t n = 0;
  for (const Ping& p : impl_->record) n += p.tcp == tcp;
  return n;
}
size_t EchoStandIn::countAt(const std::string& listener, bool tcp) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t n = 0;
  for (const Ping& p : impl_->record) n += p.tcp == tcp && p.listener == listener;
  return n;
}

bool EchoStandIn::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return wait_until(done, timeoutMs);
}

}  // namespace test_support
}  // namespace tavro
