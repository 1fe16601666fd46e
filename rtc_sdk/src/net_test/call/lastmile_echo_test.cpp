#include "rtc_sdk/src/net_test/call/lastmile_echo_test.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/video_net_options.h"
#include "rtc_sdk/src/net_test/call/lastmile_quality.h"
#include "rtc_sdk/src/net_test/echo_packets.h"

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

LastMileTest::LastMileTest(CallContext& call) : LastMileTest(call, ZeziClient::environmentOf(call)) {}

LastMileTest::LastMileTest(CallContext& call, ZeziEnvironment env)
    : call_(call), env_(std::move(env)), stat_(5000) {
  std::memset(&server_, 0, sizeof(server_));
  stat_.setDeferMs(kStatDeferMs);
  commons::log(commons::LOG_FILTER_INFO, "[nettest] last mile test enabled");
  if (env_.factory && env_.factory->udp_server_creator && env_.engine) {
    commons::udp_server_callbacks cb;
    cb.datagram_handler = commons::default_udp_packet_handler(
        [this](commons::udp_server_base* s, const commons::ip::sockaddr_t& from, commons::unpacker& u,
               uint16_t service, uint16_t uri) { onPacket(s, &from, u, service, uri); });
    socket_.reset(env_.factory->udp_server_creator(env_.engine, std::move(cb)));
    if (socket_) {
      std::shared_ptr<commons::port_allocator> allocator = call_.portAllocator();
      socket_->set_port_allocator(allocator);
      socket_->set_proxy_server(call_.proxyClient());
    }
  }
  zezi_.reset(new ZeziClient(call_, toZeziContext(call_), nullptr, env_));
  serversFound_.connect(this, &LastMileTest::onStartTest);
  if (env_.monitor) env_.monitor->networkChangedSignal.connect(this, &LastMileTest::onNetworkChanged);
  reportTimer_ = (env_.clock ? *env_.clock : call_.clock()).createTimer([this] { onTimer(); }, kReportIntervalMs, true);
  if (const uint32_t kbps = videoBitrate()) {
    pingInterval_ = getTxInterval(kbps);
    payloadSize_ = pingInterval_ * kbps / 8;
  }
  findServers_.emit();
}

LastMileTest::~LastMileTest() {
  commons::log(commons::LOG_FILTER_INFO, "[nettest] last mile test disabled");
  pingTimer_.reset();
  reportTimer_.reset();
  zezi_.reset();
  socket_.reset();
}

void LastMileTest::results(int32_t out[3]) const {
  out[0] = networkState_.quality;
  out[1] = networkState_.loss;
  out[2] = networkState_.jitter;
}

ZeziClient::Context LastMileTest::toZeziContext(CallContext& call) {
  ZeziClient::Context c;
  c.zezi_event = &serversFound_;
  c.find_vur = &findServers_;
  c.network_changed = &call.signals().networkChanged;
  return c;
}

uint64_t LastMileTest::now() const { return (env_.clock ? *env_.clock : call_.clock()).steadyMs(); }

bool LastMileTest::ipv6Only() const { return env_.monitor && env_.monitor->isIpv6Only(); }

int LastMileTest::networkType() const {
  return env_.monitor ? env_.monitor->networkInfo().network_type : commons::network::NETWORK_UNKNOWN;
}

uint32_t LastMileTest::videoBitrate() const {
  if (!call_.parameters().video.enabled.value()) return 0;
  VideoNetOptions options;
  if (!call_.getVideoProfileOptions(options) || options.bitrate <= 0) return 0;
  return static_cast<uint32_t>(options.bitrate);
}

bool LastMileTest::socketBound() const { return socket_ && socket_->binded(); }

uint32_t LastMileTest::getTxInterval(uint32_t kbps) { return echoTestTxInterval(kbps); }

bool LastMileTest::selectServer(const std::vector<protocol::vur_address_info>& servers) {
  const bool v6 = ipv6Only();
  for (const protocol::vur_address_info& s : servers) {
    if (!commons::ip::fits_network(s.ip, v6)) continue;
    server_ = commons::ip::to_address(s.ip, s.port);
    haveServer_ = server_.sa.sa_family == AF_INET || server_.sa.sa_family == AF_INET6;
    return haveServer_;
  }
  return false;
}

bool LastMileTest::bindSocket() {
  if (!socket_) return false;
  if (socket_->binded()) return true;
  const bool v6 = ipv6Only();
  if (!socket_->bind(v6 ? AF_INET6 : AF_INET, v6 ? "::" : "0.0.0.0", 0, 1)) {
    commons::log(commons::LOG_FILTER_ERROR, "[nettest] cannot bind to socket, err=%d", errno);
    return false;
  }
  return true;
}

void LastMileTest::onStartTest(const signal::ZeziEventData& event) {
  if (event.code != 0 || event.vurList.empty() || !selectServer(event.vurList)) return;
  if (!bindSocket()) return;
  trigger(kRunning, 0);
}

void LastMileTest::trigger(TestState state, uint64_t startMs) {
  state_ = state;
  startMs_ = startMs ? startMs : now();
  replacePingTimer();
}

void LastMileTest::replacePingTimer() {
  pingTimer_ = (env_.clock ? *env_.clock : call_.clock()).createTimer([this] { onPingTimer(); }, pingInterval_, true);
}

void LastMileTest::onPingTimer() {
  if (state_ != kIdle) pingEchoTestServer();
}

void LastMileTest::pingEchoTestServer() {
  protocol::PPing2ET ping;
  const uint32_t seq = pingCounter_++;
  const uint64_t t = now();
  ping.seq = static_cast<uint16_t>(seq);
  ping.ts = static_cast<uint16_t>(t);
  uint32_t size = kMinPayload;
  if (const uint32_t kbps = videoBitrate()) {
    const uint32_t interval = getTxInterval(kbps);
    if (interval != pingInterval_) {
      pingInterval_ = interval;
      replacePingTimer();
    }
    size = echoTestPayloadSize(pingInterval_, kbps);
  }
  ping.payload.assign(size, 'a');
  payloadSize_ = size;
  if (seq % 10 != 0 && TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
    commons::log(commons::LOG_FILTER_DEBUG, "[nettest] Ping seq:%u echo test: %s payload_size:%u", seq,
                 commons::ip::to_string(server_).c_str(), size);
  if (socket_ && haveServer_) socket_->send_message(server_, ping);
}

void LastMileTest::onPacket(commons::udp_server_base*, const commons::ip::sockaddr_t* from, commons::unpacker& u,
                            uint16_t, uint16_t uri) {
  if (uri != protocol::PPongET::kUri) {
    commons::log(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", uri,
                 from ? commons::ip::to_string(*from).c_str() : "null");
    return;
  }
  // Only the echo server's pongs measure the path to it.
  if (!from || !haveServer_ || !sameAddress(*from, server_)) return;
  protocol::PPongET pong;
  pong.unmarshall(u);
  if (!u.ok()) return;
  onPong(pong);
}

void LastMileTest::onPong(const protocol::PPongET& pong) {
  const uint64_t t = now();
  stat_.onReceive(pong.seq, pong.ts, t, 0);
  commons::log(commons::LOG_FILTER_DEBUG, "[nettest] recv pong packet:%u ts:%u now:%llu", pong.seq, pong.ts,
               static_cast<unsigned long long>(t));
}

void LastMileTest::onTimer() {
  const uint64_t t = now();
  const int type = networkType();
  if (type == commons::network::NETWORK_UNKNOWN || type == commons::network::NETWORK_DISCONNECTED) {
    reportQuality(6, t, -1, -1);
    return;
  }
  if (!socketBound()) {
    reportQuality(6, t, -1, -1);
    bindSocket();
    return;
  }
  protocol::simple_receive_stat_data result;
  if (!stat_.calculate(t, 1000, -1, result)) {
    reportQuality(0, t, -1, -1);
    return;
  }
  const int loss = result.lossRate800;
  const int jitter = result.jitter95;
  const int quality = lastmileQualityRating(loss, jitter);
  reportQuality(quality, t, loss, jitter);
  commons::log(commons::LOG_FILTER_DEBUG, "ontimer for report quality:%u, lost:%u jitter:%u delay:%u",
               static_cast<unsigned>(quality), static_cast<unsigned>(loss), static_cast<unsigned>(jitter),
               static_cast<unsigned>(result.delay));
}

void LastMileTest::reportQuality(int quality, uint64_t nowMs, int loss, int jitter) {
  networkState_.quality = quality;
  networkState_.lastReportMs = nowMs;
  networkState_.loss = loss;
  networkState_.jitter = jitter;
  call_.signalStrength.emit(quality);
}

void LastMileTest::onNetworkChanged(bool ipLayerChanged, int, int) {
  if (ipLayerChanged && socket_) socket_->close();
}

}  // namespace rtc
}  // namespace tavro
