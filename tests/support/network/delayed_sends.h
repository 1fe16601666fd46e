// Answers a stand-in holds back until they are due, sent from its poll loop,
// and the read of whatever a TCP connection has ready.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

namespace tavro {
namespace test_support {

struct DelayedSend {
  int64_t due = 0;
  bool tcp = false;
  int fd = -1;  // UDP socket or TCP connection
  sockaddr_in to{};
  std::string bytes;
};

// Moves the answers due at `now` out of `pending`, in order.
inline std::list<DelayedSend> take_due(std::list<DelayedSend>& pending, int64_t now) {
  std::list<DelayedSend> due;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->due <= now) {
      due.splice(due.end(), pending, it++);
    } else {
      ++it;
    }
  }
  return due;
}

// A TCP answer goes only to a connection that is still open.
inline void send_due(const std::list<DelayedSend>& due, const std::function<bool(int fd)>& tcp_open) {
  for (const DelayedSend& o : due) {
    if (o.tcp) {
      if (tcp_open(o.fd)) (void)!send(o.fd, o.bytes.data(), o.bytes.size(), MSG_NOSIGNAL);
    } else {
      sendto(o.fd, o.bytes.data(), o.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&o.to), sizeof(o.to));
    }
  }
}

// The poll wait: until the first answer is due, at most `cap` ms.
inline int poll_wait_ms(const std::list<DelayedSend>& pending, int64_t now, int cap = 50) {
  if (pending.empty()) return cap;
  int64_t first = pending.front().due;
  for (const DelayedSend& o : pending) first = std::min(first, o.due);
  const int64_t wait = first - now;
  return wait <= 0 ? 0 : static_cast<int>(std::min<int64_t>(wait, cap));
}

// Appends what the non-blocking connection has ready; true when it closed.
inline bool read_ready(int fd, std::string& in) {
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) {
      in.append(buf, static_cast<size_t>(n));
      continue;
    }
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

}  // namespace test_support
}  // namespace tavro
