#include "rtc_sdk/src/net_test/voet_manager.h"

#include <cstdlib>
#include <utility>

#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/common/dns_parser.h"
#include "rtc_sdk/src/net_test/voet_tester.h"
#include "rtc_sdk_private/src/call_engine/protocol/zezi_packets.h"

namespace tavro {
namespace net {
namespace test {

using commons::log;
using commons::ip::sockaddr_t;
namespace proto = rtc::protocol;

namespace {

template <class P>
std::function<void(commons::unpacker&, const sockaddr_t&, bool)> decodeInto(
    std::function<void(const P&, const sockaddr_t&)> handler) {
  return [handler](commons::unpacker& u, const sockaddr_t& from, bool) {
    P p;
    p.unmarshall(u);
    if (!u.ok()) return;  // a short answer is refused whole
    handler(p, from);
  };
}

}  // namespace

VoetManager::VoetManager(base::IBaseTester& tester) : tester_(tester), handlers_(10) {
  initializeAPList();
  if (base::NetworkTestSignals* s = tester_.signals()) s->networkChanged.connect(this, &VoetManager::onNetworkChanged);
  handlers_[proto::PGetVur_Res_v1::kUri] = decodeInto<proto::PGetVur_Res_v1>(
      [this](const proto::PGetVur_Res_v1& a, const sockaddr_t& from) { onGetVurResV1(a, from); });
  handlers_[proto::PGetVur_Res_v2::kUri] = decodeInto<proto::PGetVur_Res_v2>(
      [this](const proto::PGetVur_Res_v2& a, const sockaddr_t& from) { onGetVurResV2(a, from); });
}

VoetManager::~VoetManager() {
  disconnect_all();
  retry_timer_.reset();
  tcp_.reset();
  voet_.reset();
  dns_.reset();
}

void VoetManager::initializeAPList() {
  aps_.clear();
  index_ = 0;
  const base::NetTesterParameters p = tester_.parameters();
  if (!p.apList.empty()) {
    updateAPList(p.apList);
    return;
  }
  const std::vector<std::string> hosts = base::ap_deployment::networkTestApHostList();
  if (hosts.empty()) {
    const std::vector<std::string> fallback = base::ap_deployment::networkTestApAddresses();
    if (!fallback.empty()) {
      updateAPList(fallback);
      return;
    }
    if (!warned_unconfigured_) log(commons::LOG_FILTER_WARN, "[nt/et] no access point configured");
    warned_unconfigured_ = true;
    return;
  }
  const std::string host = hosts[static_cast<size_t>(std::rand()) % hosts.size()];
  dns_.reset();
  dns_ = tester_.queryDns(host, [this](int e, const std::vector<std::string>& a) { onParsedDns(e, a); });
}

void VoetManager::onParsedDns(int error, const std::vector<std::string>& addresses) {
  aps_.clear();
  index_ = 0;
  if (error != 0 || addresses.empty())
    updateAPList(base::ap_deployment::networkTestApAddresses());
  else
    updateAPList(addresses);
  if (state_ == kWaitingForAps && !aps_.empty()) {
    state_ = kAskingAp;
    queryVoetIp();
  }
}

void VoetManager::updateAPList(const std::vector<std::string>& texts) {
  const uint16_t configured = tester_.parameters().apPort;
  std::vector<uint16_t> ports =
      configured != 0 ? std::vector<uint16_t>{configured} : base::ap_deployment::networkTestApPorts();
  for (uint16_t port : ports)
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
      aps_.push_back(commons::ip::to_address(*it, port));
      if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
        log(commons::LOG_FILTER_DEBUG, "[nt/et] add ip: %s to ap list", commons::ip::to_string(aps_.back()).c_str());
    }
}

void VoetManager::beginSearch() {
  const base::NetTesterParameters p = tester_.parameters();
  if (!p.etList.empty()) {
    startVoetTest(std::list<std::string>(p.etList.begin(), p.etList.end()));
    return;
  }
  if (!aps_.empty()) {
    state_ = kAskingAp;
    queryVoetIp();
  } else {
    state_ = kWaitingForAps;
  }
}

void VoetManager::startTest() {
  if (state_ != kIdle) return;
  const base::NetTesterParameters p = tester_.parameters();
  if (p.etList.empty() && !p.apList.empty()) initializeAPList();
  beginSearch();
}

void VoetManager::queryVoetIp() {
  retry_timer_.reset();
  if (tcp_ && !tcp_->is_closed()) return;
  if (aps_.empty()) return;
  commons::tcp_client_callbacks cb;
  cb.connect_handler = [this](commons::tcp_client_base* c, bool connected) { onConnect(c, connected); };
  commons::tcp_packet_callback frames = [this](commons::tcp_client_base* c, commons::unpacker& u, uint16_t service,
                                               uint16_t uri) { onData(c, u, service, uri); };
  cb.data_handler = [frames](commons::tcp_client_base* c, const char* data, unsigned long len) {
    return commons::default_tcp_packet_handler(frames, c, data, len);
  };
  cb.error_handler = [this](commons::tcp_client_base* c) { onSocketError(c); };
  tcp_ = tester_.createTcpClient(aps_[index_ % aps_.size()], std::move(cb));
  if (!tcp_ || !tcp_->connect()) {
    tcp_.reset();
    tryNextAP();
  }
}

void VoetManager::onConnect(commons::tcp_client_base* client, bool connected) {
  if (!tcp_) return;
  log(commons::LOG_FILTER_INFO, "[nt/et] tcp %s with %p", connected ? "connected" : "disconnected",
      static_cast<void*>(client));
  if (connected) {
    sendVoetIPQueryRequest();
    return;
  }
  tcp_->close(false);
  tryNextAP();
}

void VoetManager::onSocketError(commons::tcp_client_base* client) {
  log(commons::LOG_FILTER_WARN, "[nt/et] socket error on tcp %p", static_cast<void*>(client));
  if (tcp_) tcp_->close(false);
  tryNextAP();
}

void VoetManager::sendVoetIPQueryRequest() {
  const std::string appId = tester_.getAppId();
  if (appId.empty()) {
    log(commons::LOG_FILTER_ERROR, "[nt/et] app id must be specified");
    return;
  }
  log(commons::LOG_FILTER_INFO, "[nt/et] request voet list......");
  int r = -1;
  if (tester_.ipv4()) {
    proto::PGetVur_v1 req;
    req.appId = appId;
    r = tcp_->send_message(req);
  } else {
    proto::PGetVur_v2 req;
    req.appId = appId;
    r = tcp_->send_message(req);
  }
  if (r != 0) {
    // Inside the client's own callback: closed now, freed at the next try.
    tcp_->close(false);
    tryNextAP();
  }
}

void VoetManager::tryNextAP() {
  if (aps_.empty()) return;
  index_ = static_cast<unsigned>((index_ + 1) % aps_.size());
  retry_timer_ = tester_.createTimer([this] { queryVoetIp(); }, kRetryMs);
}

void VoetManager::onData(commons::tcp_client_base* client, commons::unpacker& u, uint16_t, uint16_t uri) {
  const sockaddr_t from = client ? client->remote_socket_address() : sockaddr_t{};
  auto it = handlers_.find(uri);
  if (it == handlers_.end()) {
    const std::string text = commons::ip::to_string(from);
    log(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", uri, text.empty() ? "null" : text.c_str());
    return;
  }
  it->second(u, from, false);
}

void VoetManager::onGetVurResV1(const proto::PGetVur_Res_v1& answer, const sockaddr_t& from) {
  proto::PGetVur_Res_v2 v2;
  v2.code = answer.code;
  for (const proto::vur_ipv4_entry& e : answer.entries) {
    commons::address_info_v2 a;
    a.ip = proto::ipv4_text(e);
    a.ports = {e.port};
    v2.entries.push_back(a);
  }
  onGetVurResV2(v2, from);
}

void VoetManager::onGetVurResV2(const proto::PGetVur_Res_v2& answer, const sockaddr_t& from) {
  if (state_ != kAskingAp) return;
  if (answer.code == 0 && !answer.entries.empty()) {
    std::list<std::string> servers;
    for (const commons::address_info_v2& e : answer.entries) servers.push_back(e.ip);
    startVoetTest(servers);
    return;
  }
  log(commons::LOG_FILTER_ERROR, "[nt/et] responsed from %s with error: %d, voet: %u",
      commons::ip::to_string(from).c_str(), static_cast<int>(answer.code),
      static_cast<unsigned>(answer.entries.size()));
  // Closed, or the next try would find this connection still open.
  if (tcp_) tcp_->close(false);
  tryNextAP();
}

void VoetManager::startVoetTest(const std::list<std::string>& servers) {
  if (!voet_) voet_.reset(new VoetTester(tester_));
  voet_->stopTest();
  voet_->updateVoetServers(servers);
  voet_->startTest();
  state_ = kTesting;
}

void VoetManager::stopTest() {
  retry_timer_.reset();
  tcp_.reset();
  voet_.reset();
  state_ = kIdle;
}

void VoetManager::onNetworkChanged() {
  initializeAPList();
  if (state_ == kIdle) return;
  tcp_.reset();
  voet_.reset();
  retry_timer_.reset();
  beginSearch();
}

}  // namespace test
}  // namespace net
}  // namespace tavro
