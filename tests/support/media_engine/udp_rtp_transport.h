// The RTP sender's transport over UDP to a port on 127.0.0.1: every packet
// is one datagram; messages are not carried.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_transport.h"

namespace tavro {
namespace me_test {

class UdpRtpTransport : public TavroRTC::Transport {
 public:
  explicit UdpRtpTransport(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~UdpRtpTransport() override {
    if (fd_ >= 0) close(fd_);
  }
  UdpRtpTransport(const UdpRtpTransport&) = delete;
  UdpRtpTransport& operator=(const UdpRtpTransport&) = delete;

  int SendPacket(int, const TavroRTC::RtpPacketInfo* packet) override {
    const ssize_t n = sendto(fd_, packet->data, packet->length, 0,
                             reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
    if (n >= 0) ++sent_;
    return static_cast<int>(n);
  }
  int SendMessage(uint32_t, const uint8_t*, uint16_t) override { return 0; }
  int sent() const { return sent_; }

 private:
  int fd_;
  sockaddr_in to_{};
  std::atomic<int> sent_{0};
};

}  // namespace me_test
}  // namespace tavro
