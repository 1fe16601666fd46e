#include "rtc_sdk/src/net_test/voet_tester.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <utility>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/net_test/echo_packets.h"
#include "rtc_sdk/src/net_test/net_test_stat.h"
#include "rtc_sdk/src/ap/ap_deployment.h"

namespace tavro {
namespace net {
namespace test {

using commons::log;
using commons::ip::sockaddr_t;

const char* getDescription(uint32_t link) { return link == VoetClient::TCP ? "tcp" : "udp"; }

// ---- client -----------------------------------------------------------------

VoetClient::VoetClient(base::IBaseTester& tester, LINK_TYPE link, IVoetClientObserver& observer)
    : tester_(tester), observer_(observer), handlers_(10), link_(link) {
  handlers_[rtc::protocol::PPongET::kUri] = [this](commons::unpacker& u, const sockaddr_t&, bool) {
    rtc::protocol::PPongET pong;
    pong.unmarshall(u);
    // A frame too short for its fields is dropped whole.
    if (!u.ok()) return;
    onPong(pong);
  };
  if (link_ != UDP) return;
  commons::udp_server_callbacks cb;
  cb.datagram_handler = commons::default_udp_packet_handler(
      [this](commons::udp_server_base* s, const sockaddr_t& from, commons::unpacker& u, uint16_t service,
             uint16_t uri) { onPacket(s, from, u, service, uri); });
  udp_ = tester_.createUdpServer(std::move(cb));
  if (udp_) {
    udp_->set_port_allocator(tester_.getPortAllocator());
    udp_->set_proxy_server(tester_.getProxyServer());
  }
  if (base::NetworkTestSignals* s = tester_.signals()) {
    s->portAllocatorSet.connect(this, &VoetClient::onPortAllocatorSet);
    s->proxySet.connect(this, &VoetClient::onProxySet);
  }
}

VoetClient::~VoetClient() {
  disconnect_all();
  ping_timer_.reset();
  report_timer_.reset();
  tcp_.reset();
  udp_.reset();
}

uint64_t VoetClient::now() const { return tester_.clock().steadyMs(); }

void VoetClient::doTest(const sockaddr_t& server) {
  stopTest();
  running_ = true;
  last_activity_ = now();
  last_pong_ = 0;
  server_ = server;
  if (link_ == UDP) {
    if (!initializeUdpChannel()) {
      disconnectReport();
      return;
    }
    sendEchoTest();
    if (!running_) return;
  } else {
    commons::tcp_client_callbacks cb;
    cb.connect_handler = [this](commons::tcp_client_base* c, bool connected) { onConnect(c, connected); };
    commons::tcp_packet_callback frames = [this](commons::tcp_client_base* c, commons::unpacker& u,
                                                 uint16_t service, uint16_t uri) { onData(c, u, service, uri); };
    cb.data_handler = [frames](commons::tcp_client_base* c, const char* data, unsigned long len) {
      return commons::default_tcp_packet_handler(frames, c, data, len);
    };
    cb.error_handler = [this](commons::tcp_client_base* c) { onSocketError(c); };
    tcp_ = tester_.createTcpClient(server, std::move(cb));
    if (!tcp_ || !tcp_->connect()) {
      tcp_.reset();
      disconnectReport();
      return;
    }
  }
  if (!report_timer_) report_timer_ = tester_.createTimer([this] { onReportTimer(); }, kReportIntervalMs);
}

bool VoetClient::initializeUdpChannel() {
  if (!running_) return true;
  if (!udp_) return false;
  if (udp_->binded()) return true;
  const bool ok = udp_->bind(tester_.afFamily(), std::string(), 0, 1);
  if (!ok) log(commons::LOG_FILTER_ERROR, "[nt/et] cannot bind socket, err=%d", errno);
  return ok;
}

void VoetClient::stopTest() {
  if (udp_) udp_->close();
  tcp_.reset();
  running_ = false;
  last_activity_ = 0;
  last_pong_ = 0;
  ping_timer_.reset();
  report_timer_.reset();
  sizes_.clear();
}

void VoetClient::disconnectReport() {
  if (!running_) return;
  running_ = false;
  ping_timer_.reset();
  report_timer_.reset();
  last_activity_ = 0;
  observer_.onDisconnected(*this);
}

void VoetClient::sendEchoTest() {
  if (!running_) {
    ping_timer_.reset();
    return;
  }
  const uint64_t t = now();
  if (last_activity_ + kSilenceMs < t) {
    stopTest();
    observer_.onDisconnected(*this);
    return;
  }
  if (!ping_timer_) ping_timer_ = tester_.createTimer([this] { sendEchoTest(); }, kPingIntervalMs);
  rtc::protocol::PPing2ET ping;
  ping.seq = counter_++;
  ping.ts = static_cast<uint16_t>(t & 0xFFFF);
  if (link_ == UDP) ping.payload.assign(rtc::protocol::echoPayloadSize(ping.seq), 'a');
  if (udp_) udp_->send_message(server_, ping);
  if (tcp_) tcp_->send_message(ping);
}

void VoetClient::onPong(rtc::protocol::PPongET& pong) {
  const uint64_t t = now();
  if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
    log(commons::LOG_FILTER_DEBUG, "[nt/et] receive pong from %s:%s, seq: %u, ts: %u", getDescription(link_),
        commons::ip::to_string(server_).c_str(), static_cast<unsigned>(pong.seq), static_cast<unsigned>(pong.ts));
  last_activity_ = t;
  last_pong_ = t;
  if (link_ == UDP) sizes_.emplace(t + 30000, rtc::protocol::echoPayloadSize(pong.seq));
  // Reported at once too: a pong that lands just after the 2 s report
  // would otherwise look up to 2 s older to a report made in between.
  onReportTimer();
}

uint16_t VoetClient::getMtu() const {
  uint16_t m = 0;
  for (const auto& e : sizes_)
    if (e.second > m) m = e.second;
  return m;
}

void VoetClient::onReportTimer() {
  base::NetworkTestSignals* s = tester_.signals();
  if (!s) return;
  base::VoetStat stat;
  stat.linkType = link_;
  stat.server = server_;
  stat.mtu = getMtu();
  stat.lastPong = last_pong_;
  s->voetStat(stat);
}

void VoetClient::onConnect(commons::tcp_client_base*, bool connected) {
  if (!running_ || !tcp_) return;
  if (connected) {
    sendEchoTest();
    return;
  }
  tcp_->close(false);
  disconnectReport();
}

void VoetClient::onSocketError(commons::tcp_client_base*) {
  if (tcp_) tcp_->close(false);
  disconnectReport();
}

void VoetClient::onData(commons::tcp_client_base*, commons::unpacker& u, uint16_t, uint16_t uri) {
  if (!tcp_) return;
  dispatch(u, server_, uri, false);
}

void VoetClient::onPacket(commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& u, uint16_t,
                          uint16_t uri) {
  // Only the server under test may keep it alive.
  if (!running_ || !sameAddress(from, server_)) return;
  dispatch(u, from, uri, true);
}

void VoetClient::dispatch(commons::unpacker& u, const sockaddr_t& from, uint16_t uri, bool udp) {
  auto it = handlers_.find(uri);
  if (it == handlers_.end()) {
    const std::string text = commons::ip::to_string(from);
    log(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", uri, text.empty() ? "null" : text.c_str());
    return;
  }
  it->second(u, from, udp);
}

void VoetClient::onPortAllocatorSet(std::shared_ptr<commons::port_allocator>& allocator) {
  if (link_ != UDP || !udp_) return;
  udp_->close();
  udp_->set_port_allocator(allocator);
  if (!initializeUdpChannel()) disconnectReport();
}

void VoetClient::onProxySet(const commons::socks5_client* proxy) {
  if (link_ != UDP || !udp_) return;
  udp_->close();
  udp_->set_proxy_server(proxy);
  if (!initializeUdpChannel()) disconnectReport();
}

// ---- tester -----------------------------------------------------------------

VoetTester::Server::Server(const std::string& text, uint16_t port) : address(commons::ip::to_address(text, port)) {}

VoetTester::VoetTester(base::IBaseTester& tester) : tester_(tester) {}

VoetTester::~VoetTester() { stopTest(); }

void VoetTester::updateVoetServers(const std::list<std::string>& addresses) {
  std::vector<uint16_t> ports = tester_.parameters().etPortList;
  if (ports.empty()) ports = {base::ap_deployment::kNetworkTestEchoPort};
  servers_.clear();
  for (uint16_t port : ports)
    for (const std::string& text : addresses) {
      servers_.emplace_back(text, port);
      log(commons::LOG_FILTER_INFO, "[nt/et] add voet ip: %s", text.c_str());
    }
}

void VoetTester::startTest() {
  if (running_) return;
  clients_.clear();
  running_ = true;
  clients_.emplace_back(new VoetClient(tester_, VoetClient::TCP, *this));
  clients_.emplace_back(new VoetClient(tester_, VoetClient::UDP, *this));
  scanWorkingStatus();
}

void VoetTester::stopTest() {
  running_ = false;
  clients_.clear();
  scan_timer_.reset();
  servers_.clear();
}

void VoetTester::scanWorkingStatus() {
  if (!running_) {
    scan_timer_.reset();
    return;
  }
  if (!scan_timer_) scan_timer_ = tester_.createTimer([this] { scanWorkingStatus(); }, kScanIntervalMs);
  for (auto& client : clients_) {
    if (client->running()) continue;
    sockaddr_t server{};
    if (!selectServer(server, client->link())) {
      recycleServers(client->link());
      if (!selectServer(server, client->link())) continue;
    }
    log(commons::LOG_FILTER_INFO, "[nt/et] test with %s:%s", getDescription(client->link()),
        commons::ip::to_string(server).c_str());
    client->doTest(server);
  }
}

bool VoetTester::selectServer(sockaddr_t& out, VoetClient::LINK_TYPE link) {
  for (Server& s : servers_)
    if (!(s.testing & link) && !(s.finished & link)) {
      s.testing |= link;
      out = s.address;
      return true;
    }
  return false;
}

void VoetTester::recycleServers(VoetClient::LINK_TYPE link) {
  log(commons::LOG_FILTER_INFO, "[nt/et] Recycle all %s servers", getDescription(link));
  for (Server& s : servers_) s.finished &= ~static_cast<uint32_t>(link);
}

VoetTester::Server* VoetTester::find(const sockaddr_t& address) {
  for (Server& s : servers_)
    if (sameAddress(s.address, address)) return &s;
  return nullptr;
}

void VoetTester::onDisconnected(VoetClient& client) {
  Server* s = find(client.server());
  if (!s) return;
  s->finished |= client.link();
  s->testing &= ~static_cast<uint32_t>(client.link());
  log(commons::LOG_FILTER_INFO, "[nt/et] Disconnected with %s:%s", getDescription(client.link()),
      commons::ip::to_string(s->address).c_str());
}

}  // namespace test
}  // namespace net
}  // namespace tavro
