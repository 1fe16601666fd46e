#include "rtc_sdk/src/net_test/ping/ping_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace commons {
namespace {

class icmp_socket : public ping_socket {
 public:
  icmp_socket(int fd, bool datagram, uint16_t identifier) : fd_(fd), datagram_(datagram), id_(identifier) {}
  ~icmp_socket() override { ::close(fd_); }

  int fd() const override { return fd_; }
  bool datagram_mode() const override { return datagram_; }
  uint16_t identifier() const override { return id_; }

  long send_to(const uint8_t* data, size_t size, uint32_t destination_be) override {
    sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination_be;
    return ::sendto(fd_, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

  long receive(uint8_t* buffer, size_t capacity, uint32_t* source_be) override {
    sockaddr_in from;
    socklen_t length = sizeof(from);
    std::memset(&from, 0, sizeof(from));
    const long n = ::recvfrom(fd_, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    *source_be = from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
    return n;
  }

 private:
  int fd_;
  bool datagram_;
  uint16_t id_;
};

// Binds to port 0 and reads back the port the kernel chose: the kernel
// writes that port into every request as the identifier.
bool prepare_datagram(int fd, uint16_t* identifier) {
  sockaddr_in any;
  std::memset(&any, 0, sizeof(any));
  any.sin_family = AF_INET;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
    log(LOG_FILTER_WARN, "bind error: %s", std::strerror(errno));
    return false;
  }
  socklen_t length = sizeof(any);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
    log(LOG_FILTER_WARN, "getsockname error: %s", std::strerror(errno));
    return false;
  }
  *identifier = any.sin_port;
  const int on = 1;
  return ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on)) == 0 &&
         ::setsockopt(fd, IPPROTO_IP, IP_RETOPTS, &on, sizeof(on)) == 0;
}

}  // namespace

std::unique_ptr<ping_socket> open_icmp_socket(icmp_socket_kind kind, const void* owner) {
  int fd = -1;
  bool datagram = false;
  if (kind != icmp_socket_kind::raw) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    datagram = fd >= 0;
  }
  if (fd < 0 && kind != icmp_socket_kind::datagram)
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    log(LOG_FILTER_WARN, "create socket error: %s", std::strerror(errno));
    return nullptr;
  }
  uint16_t identifier = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(owner) & 0xFFFF);
  if (datagram && !prepare_datagram(fd, &identifier)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ping_socket>(new icmp_socket(fd, datagram, identifier));
}

}  // namespace commons
}  // namespace tavro
