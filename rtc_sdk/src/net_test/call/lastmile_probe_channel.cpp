#include "rtc_sdk/src/net_test/call/lastmile_probe_channel.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/base/utils.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"

namespace tavro {
namespace rtc {

namespace {

bool sameAddress(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b) {
  if (a.sa.sa_family != b.sa.sa_family) return false;
  if (a.sa.sa_family == AF_INET)
    return a.sin.sin_port == b.sin.sin_port && a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.sa.sa_family == AF_INET6)
    return a.sin6.sin6_port == b.sin6.sin6_port &&
           std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, sizeof(a.sin6.sin6_addr)) == 0;
  return false;
}

}  // namespace

LastmileProbeChannel::LastmileProbeChannel(CallContext& call, LastmileProbeEnvironment& env)
    : call_(call), monitor_(env.monitor), apClient_(std::move(env.apClient)), key_(commons::uuid()) {
  std::memset(&server_, 0, sizeof(server_));
  if (env.factory && env.factory->udp_server_creator && env.engine) {
    commons::udp_server_callbacks cb;
    // Only the server's datagrams count (the client checks the service id).
    cb.datagram_handler = [this](commons::udp_server_base*, const commons::ip::sockaddr_t& from, const char* data,
                                 unsigned long len) {
      if (client_) client_->onPacket(haveServer_ && sameAddress(from, server_), data, len);
      return true;
    };
    socket_.reset(env.factory->udp_server_creator(env.engine, std::move(cb)));
    if (socket_) {
      std::shared_ptr<commons::port_allocator> allocator = call_.portAllocator();
      socket_->set_port_allocator(allocator);
      socket_->set_proxy_server(call_.proxyClient());
    }
  }
  if (apClient_) {
    base::APClientCallbacks callbacks;
    callbacks.loginStrategy = [this] { return call_.loginStrategy(); };
    apClient_->setCallbacks(std::move(callbacks));
    apClient_->apEvent.connect(this, &LastmileProbeChannel::onAPEvent);
  }
}

LastmileProbeChannel::~LastmileProbeChannel() {
  apClient_.reset();
  socket_.reset();
}

void LastmileProbeChannel::attach(LastmileTestClient& client) {
  client_ = &client;
  reinitialize();
}

void LastmileProbeChannel::reinitialize() {
  if (apClient_) apClient_->requireLastmileTestAddrs(key_);
}

bool LastmileProbeChannel::ipv6Only() const { return monitor_ && monitor_->isIpv6Only(); }

bool LastmileProbeChannel::prepareChannel() {
  if (!socket_) return false;
  if (socket_->binded()) return true;
  const bool v6 = ipv6Only();
  if (socket_->bind(v6 ? AF_INET6 : AF_INET, v6 ? "::" : "0.0.0.0", 0, 1)) return true;
  commons::log(commons::LOG_FILTER_ERROR, "[lastmile] cannot bind to socket, err=%d", errno);
  return false;
}

void LastmileProbeChannel::sendToServer(const commons::packet& p) {
  if (socket_ && haveServer_) socket_->send_message(server_, p);
}

bool LastmileProbeChannel::setServer(const std::string& ip, uint16_t port, const std::string& ticket) {
  server_ = commons::ip::to_address(ip, port);
  haveServer_ = server_.sa.sa_family == AF_INET || server_.sa.sa_family == AF_INET6;
  if (haveServer_ && client_) client_->setServer(ticket);
  return haveServer_;
}

bool LastmileProbeChannel::loadVoetFromConfig() {
  CallParameterCollection::Network& n = call_.parameters().network;
  const bool v6 = ipv6Only();
  for (const std::string& ip : n.voetList.values()) {
    if (!commons::ip::fits_network(ip, v6)) continue;
    const uint16_t port = n.voetPort.value() ? n.voetPort.value() : kDefaultVoetPort;
    return setServer(ip, port, n.lastmileTicket.value());
  }
  return false;
}

void LastmileProbeChannel::onAPEvent(const signal::APEventData& e) {
  if (e.flag != kLastmileFlag) return;
  if (e.errorCode != 0) {
    commons::log(commons::LOG_FILTER_WARN, "[lastmile] ap failed with code %d", e.errorCode);
    return;
  }
  if (!client_ || client_->status() != kNotReady) return;
  if (loadVoetFromConfig()) return;
  if (e.addresses.empty()) {
    commons::log(commons::LOG_FILTER_WARN, "[lastmile] ap return with no address");
    return;
  }
  const bool v6 = ipv6Only();
  for (const protocol::general_address_info& a : e.addresses) {
    if (!commons::ip::fits_network(a.ip, v6)) continue;
    if (setServer(a.ip, a.port, a.ticket)) return;
  }
  commons::log(commons::LOG_FILTER_WARN, "[lastmile] ap return with %d %s addresses but network is %s",
               static_cast<int>(e.addresses.size()), v6 ? "ipv4" : "ipv6", v6 ? "ipv6" : "ipv4");
}

LastmileProbe::LastmileProbe(CallContext& call, LastmileProbeEnvironment env, bool uplink, bool downlink,
                             uint32_t expectedUplinkBps, uint32_t expectedDownlinkBps)
    : call_(call), env_(std::move(env)), channel_(call, env_) {
  controller_.reset(new LastmileTestController(env_.clock ? *env_.clock : call_.clock(), channel_, *this,
                                               env_.monitor ? &env_.monitor->networkChangedSignal : nullptr,
                                               uplink, downlink, expectedUplinkBps, expectedDownlinkBps));
  channel_.attach(controller_->client());
}

LastmileProbe::~LastmileProbe() { controller_.reset(); }

int LastmileProbe::networkType() const {
  return env_.monitor ? env_.monitor->networkInfo().network_type : commons::network::NETWORK_UNKNOWN;
}

void LastmileProbe::onLastmileQuality(int quality) { call_.signalStrength.emit(quality); }

void LastmileProbe::onLastmileProbeResult(const LastmileProbeResult& result) {
  if (env_.onResult) env_.onResult(result);
}

}  // namespace rtc
}  // namespace tavro
