// Watches one cloud-proxy candidate: a UDP socket whose SOCKS5 relay is the
// candidate pings 127.0.0.1 through it once a second; the candidate counts
// as active while its pongs are fresh and fast. Runs on the environment's
// engine thread; times and timers come from its clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/call/proxy_packets.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/port_allocator.h"
#include "rtc_sdk/src/base/udp_server.h"

namespace tavro {
namespace base {

class ProxyClient {
 public:
  typedef commons::ip::sockaddr_t sockaddr_t;
  static constexpr unsigned long kPingIntervalMs = 1000;
  static constexpr uint64_t kPongFreshMs = 5000;
  static constexpr uint16_t kMaxRttMs = 1999;

  ProxyClient(const APEnvironment& env, std::shared_ptr<commons::port_allocator> allocator,
              const sockaddr_t& server);
  ~ProxyClient();
  ProxyClient(const ProxyClient&) = delete;
  ProxyClient& operator=(const ProxyClient&) = delete;

  bool isActive() const;
  // Rebinds the socket with `allocator` and pings at once.
  void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator);

  const sockaddr_t& server() const { return server_; }
  uint16_t rtt() const { return rtt_; }
  uint64_t lastPongMs() const { return lastPong_; }
  bool pinging() const { return timer_ != nullptr; }

  void onTimer();

 private:
  void onPacket(const sockaddr_t& from, commons::unpacker& u, uint16_t service, uint16_t uri);
  void onPong(const rtc::protocol::PProxyServerPong& pong);

  APEnvironment env_;
  std::shared_ptr<commons::port_allocator> allocator_;
  sockaddr_t server_;
  sockaddr_t pingTarget_;
  std::unordered_map<uint16_t, std::function<void(commons::unpacker&)>> handlers_;
  std::unique_ptr<commons::udp_server_base> socket_;
  std::unique_ptr<commons::timer_base> timer_;
  commons::socks5_client relay_;
  uint64_t lastPong_ = 0;
  uint16_t rtt_ = 0;
  commons::drop_log unknownUris_;  // a line a second
};

}  // namespace base
}  // namespace tavro
