#include "rtc_sdk/src/ap/call/proxy_client.h"

#include <arpa/inet.h>

#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"

namespace tavro {
namespace base {

using commons::log;

ProxyClient::ProxyClient(const APEnvironment& env, std::shared_ptr<commons::port_allocator> allocator,
                         const sockaddr_t& server)
    : env_(env), allocator_(std::move(allocator)), server_(server) {
  std::memset(&pingTarget_, 0, sizeof pingTarget_);
  pingTarget_.sin.sin_family = AF_INET;
  pingTarget_.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server.sa.sa_family == AF_INET)
    pingTarget_.sin.sin_port = server.sin.sin_port;
  else if (server.sa.sa_family == AF_INET6)
    pingTarget_.sin.sin_port = server.sin6.sin6_port;
  handlers_[rtc::protocol::PProxyServerPong::kUri] = [this](commons::unpacker& u) {
    rtc::protocol::PProxyServerPong pong;
    pong.unmarshall(u);
    if (u.ok()) onPong(pong);
  };
  if (env_.factory && env_.factory->udp_server_creator && env_.engine) {
    commons::udp_server_callbacks cb;
    cb.datagram_handler = commons::default_udp_packet_handler(
        [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& u, uint16_t service,
               uint16_t uri) { onPacket(from, u, service, uri); });
    socket_.reset(env_.factory->udp_server_creator(env_.engine, std::move(cb)));
  }
  relay_.relay_address = server_;
  if (socket_) {
    socket_->set_port_allocator(allocator_);
    socket_->set_proxy_server(&relay_);
  }
  lastPong_ = env_.clock->steadyMs();
  rtt_ = 0;
  onTimer();
}

ProxyClient::~ProxyClient() {
  timer_.reset();
  socket_.reset();
}

bool ProxyClient::isActive() const {
  return env_.clock->steadyMs() - lastPong_ < kPongFreshMs && rtt_ <= kMaxRttMs;
}

void ProxyClient::setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) {
  allocator_ = allocator;
  if (socket_) {
    socket_->close();
    socket_->set_port_allocator(allocator_);
  }
  onTimer();
}

void ProxyClient::onTimer() {
  if (!timer_) timer_ = env_.clock->createTimer([this] { onTimer(); }, kPingIntervalMs, true);
  if (!socket_) return;
  if (!socket_->binded()) {
    const bool v6 = env_.monitor && env_.monitor->isIpv6Only();
    if (!socket_->bind(v6 ? AF_INET6 : AF_INET, v6 ? "::" : "0.0.0.0", 0, 1)) {
      // No socket, no pings: the manager finds the client inactive in 5 s.
      timer_.reset();
      return;
    }
    if (socket_->set_socket_buffer_size(1048576) == -105) socket_->set_socket_buffer_size(524288);
  }
  rtc::protocol::PProxyServerPing ping;
  ping.ts = env_.clock->steadyMs();
  log(commons::LOG_FILTER_DEBUG, "[proxy] ping %llu, to %s", static_cast<unsigned long long>(ping.ts),
      commons::ip::to_string(server_).c_str());
  socket_->send_message(pingTarget_, ping);
}

void ProxyClient::onPacket(const sockaddr_t& from, commons::unpacker& u, uint16_t, uint16_t uri) {
  auto it = handlers_.find(uri);
  if (it == handlers_.end()) {
    const std::string sender = commons::ip::to_string(from);
    unknownUris_.drop(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", uri,
                      sender.empty() ? "null" : sender.c_str());
    return;
  }
  it->second(u);
}

void ProxyClient::onPong(const rtc::protocol::PProxyServerPong& pong) {
  const uint64_t now = env_.clock->steadyMs();
  lastPong_ = now;
  rtt_ = static_cast<uint16_t>(static_cast<uint16_t>(now) - static_cast<uint16_t>(pong.ts));
  log(commons::LOG_FILTER_DEBUG, "[proxy] onPong from %s, rtt: %u", commons::ip::to_string(server_).c_str(),
      static_cast<unsigned>(rtt_));
}

}  // namespace base
}  // namespace tavro
