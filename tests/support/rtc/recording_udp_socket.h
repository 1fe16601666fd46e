// A UDP socket that sends nothing: it records every send (target and
// bytes) and the family it was bound to, and hands a datagram the test
// writes to the callbacks it was made with. Header only; a user links
// rtc_packet for packed_bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/udp_server.h"

namespace tavro {
namespace testing {

class RecordingUdpSocket : public commons::udp_server_base {
 public:
  struct Sent {
    std::string to;  // "a.b.c.d:p" or "[v6]:p"
    commons::ip::sockaddr_t addr;
    std::string bytes;
  };

  RecordingUdpSocket() = default;
  explicit RecordingUdpSocket(commons::udp_server_callbacks&& callbacks) : callbacks_(std::move(callbacks)) {}

  std::vector<Sent> sent;
  std::vector<std::string> sentTo;  // the targets of send_buffer alone
  int boundFamily = 0;

  // Passes `bytes` to the datagram callback as if they came from `from`.
  bool deliver(const commons::ip::sockaddr_t& from, const std::string& bytes) {
    if (!callbacks_.datagram_handler) return false;
    return callbacks_.datagram_handler(this, from, bytes.data(), bytes.size());
  }

  void close() override { boundFamily = 0; }
  void set_port_allocator(std::shared_ptr<commons::port_allocator>&) override {}
  void set_proxy_server(const commons::socks5_client*) override {}
  void set_callbacks(commons::udp_server_callbacks&& callbacks) override { callbacks_ = std::move(callbacks); }
  bool bind(int family, const std::string&, unsigned short, unsigned long) override {
    boundFamily = family;
    return true;
  }
  int send_message(const commons::ip::sockaddr_t& to, const commons::packet& pkt) override {
    record(to, commons::packed_bytes(pkt));
    return 0;
  }
  int send_message(const commons::ip::sockaddr_t& to, const commons::packet& pkt, unsigned long& length) override {
    const std::string b = commons::packed_bytes(pkt);
    length = b.size();
    record(to, b);
    return 0;
  }
  int send_buffer(const commons::ip::sockaddr_t& to, const char* data, unsigned long len) override {
    sentTo.push_back(commons::ip::to_string(to));
    record(to, std::string(data, len));
    return 0;
  }
  const commons::ip::sockaddr_t& local_address() const override { return local_; }
  bool binded() const override { return boundFamily != 0; }
  int set_socket_buffer_size(int) override { return 0; }

 private:
  void record(const commons::ip::sockaddr_t& to, std::string bytes) {
    sent.push_back(Sent{commons::ip::to_string(to), to, std::move(bytes)});
  }

  commons::udp_server_callbacks callbacks_;
  commons::ip::sockaddr_t local_{};
};

}  // namespace testing
}  // namespace tavro
