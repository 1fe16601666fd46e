// Helpers the network stand-ins and scripted clients share.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_time.h"

namespace tavro {
namespace test_support {

// A non-blocking UDP socket bound to 127.0.0.1 on an ephemeral port; -1 on
// failure.
inline int open_loopback_udp(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sin);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sin.sin_port);
  return fd;
}

// Receive and send buffers of `bytes` each, so that a relay at production
// rates rides out a busy machine's stalls of its thread. As root the FORCE
// options pass the system's caps; otherwise those caps bound the sizes.
inline void enlarge_socket_buffers(int fd, int bytes = 16 << 20) {
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes)) != 0)
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

// The network namespace's UDP counters of /proc/net/snmp ("RcvbufErrors",
// "SndbufErrors", "InErrors", ...); -1 when it cannot be read.
inline int64_t udp_counter(const std::string& name) {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  while (std::getline(in, header)) {
    if (header.compare(0, 4, "Udp:") != 0 || !std::getline(in, values)) continue;
    std::istringstream names(header), numbers(values);
    std::string n, v;
    names >> n;
    numbers >> v;
    while (names >> n && numbers >> v)
      if (n == name) return std::stoll(v);
    return -1;
  }
  return -1;
}

// The fields of /proc/net/udp's line of the socket bound to
// 127.0.0.1:`port` or to any address on it; empty when there is none.
inline std::vector<std::string> udp_socket_fields(uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char loopback[16], any[16];
  std::snprintf(loopback, sizeof loopback, "0100007F:%04X", port);
  std::snprintf(any, sizeof any, "00000000:%04X", port);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> out;
    for (std::string f; fields >> f;) out.push_back(f);
    if (out.size() > 4 && (out[1] == loopback || out[1] == any)) return out;
  }
  return {};
}

// Datagrams the kernel dropped at that socket (the last column of
// /proc/net/udp); -1 when there is none.
inline int64_t udp_socket_drops(uint16_t port) {
  const std::vector<std::string> f = udp_socket_fields(port);
  return f.empty() ? -1 : std::stoll(f.back());
}

// Bytes waiting in the receive queue of that socket, counted as the kernel
// counts them against its receive buffer; -1 when there is none.
inline int64_t udp_socket_queued(uint16_t port) {
  const std::vector<std::string> f = udp_socket_fields(port);
  const size_t colon = f.empty() ? std::string::npos : f[4].find(':');
  return colon == std::string::npos ? -1 : std::stoll(f[4].substr(colon + 1), nullptr, 16);
}

// Every IPv4 UDP socket of the namespace that dropped datagrams: its local
// address ("127.0.0.1:5000", "0.0.0.0:40000") and the count.
inline std::vector<std::pair<std::string, int64_t>> udp_sockets_with_drops() {
  std::vector<std::pair<std::string, int64_t>> out;
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, address, last, f;
    fields >> slot >> address;
    while (fields >> f) last = f;
    unsigned ip = 0, port = 0;
    if (last.empty() || std::stoll(last) == 0 || std::sscanf(address.c_str(), "%8X:%4X", &ip, &port) != 2) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", ip & 0xff, (ip >> 8) & 0xff, (ip >> 16) & 0xff, ip >> 24, port);
    out.emplace_back(text, std::stoll(last));
  }
  return out;
}

// An IPv4 socket address of `ip` (a literal) and `port`.
inline sockaddr_in loopback_address(const std::string& ip, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
  return sin;
}

// A non-blocking UDP or listening TCP socket (`type`) bound to `ip`:`port`;
// -1 on failure. The kernel stamps a UDP socket's arrivals (arrival_ms).
inline int open_bound_socket(int type, const std::string& ip, uint16_t port) {
  int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  timeval stamp{};
  if (type == SOCK_DGRAM) (void)ioctl(fd, SIOCGSTAMP, &stamp);  // the first ask turns the stamps on
  sockaddr_in sin = loopback_address(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

inline int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// When the last datagram read from the UDP socket `fd` arrived, on the steady
// clock, by the kernel's stamp: a stand-in's thread waiting for a core reads
// it later. On a starved machine the kernel's own receive work waits too, so
// neither the stamps nor the readings of two sockets give the order of the
// sends. Now when there is no stamp.
inline int64_t arrival_ms(int fd) {
  timeval stamp{};
  timespec now{};
  if (ioctl(fd, SIOCGSTAMP, &stamp) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return steady_ms();
  const int64_t ago = (static_cast<int64_t>(now.tv_sec) - stamp.tv_sec) * 1000 + now.tv_nsec / 1000000 -
                      stamp.tv_usec / 1000;
  return steady_ms() - (ago > 0 ? ago : 0);
}

// Polls `done` every 2 ms; false when `timeoutMs` of a quiet machine,
// scaled to this one, passed first.
inline bool wait_until(const std::function<bool()>& done, int timeoutMs) { return wait_scaled(done, timeoutMs); }

// A stand-in's own thread over one loopback UDP socket: each round polls the
// socket and a wake pipe for at most `pollMs`, hands every datagram to the
// handler, then runs `afterRound`. open() first (the socket and port exist
// before any datagram is handled), run() second; stop() wakes, joins, closes.
class UdpServiceThread {
 public:
  using Handler = std::function<void(const sockaddr_in& from, const char* data, size_t size)>;

  ~UdpServiceThread() { stop(); }

  bool open() {
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    fd_ = open_loopback_udp(&port_);
    return fd_ >= 0;
  }
  void run(const char* name, int pollMs, Handler onDatagram, std::function<void()> afterRound = nullptr) {
    run(name, [pollMs] { return pollMs; }, std::move(onDatagram), std::move(afterRound));
  }
  // `pollWaitMs` is asked before each round (a stand-in with sends due sooner).
  void run(const char* name, std::function<int()> pollWaitMs, Handler onDatagram,
           std::function<void()> afterRound = nullptr) {
    thread_ = std::thread([this, name, pollWaitMs, onDatagram, afterRound] {
      pthread_setname_np(pthread_self(), name);
      while (!stop_.load()) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        poll(fds, 2, pollWaitMs());
        if (fds[0].revents & POLLIN) {
          char b[64];
          (void)!read(wake_[0], b, sizeof(b));
        }
        if (fds[1].revents & POLLIN) {
          char buf[65536];
          for (int k = 0; k < 64; ++k) {
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            const ssize_t n = recvfrom(fd_, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n <= 0) break;
            onDatagram(from, buf, static_cast<size_t>(n));
          }
        }
        if (afterRound) afterRound();
      }
    });
  }
  void stop() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_support
}  // namespace tavro
