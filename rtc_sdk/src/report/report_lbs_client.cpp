#include "rtc_sdk/src/report/report_lbs_client.h"

#include <arpa/inet.h>
#include <errno.h>

#include <cstring>

#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/udp_server.h"

namespace tavro {
namespace base {

using commons::ip::sockaddr_t;
using commons::log;

namespace {

constexpr uint32_t kDebug = 0x800;

bool anyNonEmpty(const std::vector<std::string>& v) {
  for (const auto& s : v)
    if (!s.empty()) return true;
  return false;
}

std::string addressText(const std::vector<unsigned char>& ip) {
  char buf[INET6_ADDRSTRLEN] = {0};
  bool zero = true;
  for (unsigned char c : ip) zero = zero && c == 0;
  if (zero) return std::string();
  if (ip.size() == 4) return inet_ntop(AF_INET, ip.data(), buf, sizeof(buf)) ? buf : std::string();
  if (ip.size() == 16) return inet_ntop(AF_INET6, ip.data(), buf, sizeof(buf)) ? buf : std::string();
  return std::string();
}

}  // namespace

ReportLbsConfig::ReportLbsConfig()
    : lbsList(ap_deployment::reportLbsList()),
      ipv4Hosts(ap_deployment::reportApHostList()),
      ipv6Hosts(ap_deployment::reportApIpv6HostList()) {}

ReportLoadBalancerClient::ReportLoadBalancerClient(ReportEnvironment& env, const ReportLbsConfig& config,
                                                   callback_type&& callback)
    : env_(env), config_(config), m_callback(std::move(callback)), m_selector(env, config.lbsList) {
  if (env_.factory && env_.factory->udp_server_creator && env_.engine) {
    commons::udp_server_callbacks cb;
    cb.datagram_handler = commons::default_udp_packet_handler(
        [this](commons::udp_server_base* s, const sockaddr_t& from, commons::unpacker& u, uint16_t service,
               uint16_t uri) { onPacket(s, from, u, service, uri); });
    m_socket.reset(env_.factory->udp_server_creator(env_.engine, std::move(cb)));
  }
  m_selector.reinitialize();
  initializeServerList();
  m_handlers[protocol::kGetReportAPAddrsResUri] = [this](commons::unpacker& u, const sockaddr_t* from, bool udp) {
    protocol::PGetReportAPAddrsRes res;
    res.unmarshall(u);
    // A reply whose fields run past the datagram is refused.
    if (!u.ok()) {
      cutReplies_.drop(commons::LOG_FILTER_WARN, "[rlbs] refused a cut reply from %s",
                       from ? commons::ip::to_string(*from).c_str() : "null");
      return;
    }
    onFindReportServerRes(res, from, udp);
  };
  refreshServerList();
}

ReportLoadBalancerClient::~ReportLoadBalancerClient() = default;

bool ReportLoadBalancerClient::configured() const {
  return anyNonEmpty(config_.lbsList) || anyNonEmpty(config_.ipv4Hosts) || anyNonEmpty(config_.ipv6Hosts);
}

void ReportLoadBalancerClient::attach(NetworkMonitor& monitor) {
  monitor.networkChangedSignal.connect(this, &ReportLoadBalancerClient::onNetworkChanged);
  monitor.dns64ResponsedSignal.connect(this, &ReportLoadBalancerClient::onDns64Responsed);
}

void ReportLoadBalancerClient::setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) {
  if (m_socket) {
    if (m_socket->binded()) m_socket->close();
    m_socket->set_port_allocator(allocator);
  }
  reconnect();
}

void ReportLoadBalancerClient::setProxyServer(const commons::socks5_client* proxy) {
  if (m_socket) {
    if (m_socket->binded()) m_socket->close();
    m_socket->set_proxy_server(proxy);
  }
  reconnect();
}

void ReportLoadBalancerClient::reconnect() {
  m_selector.reinitialize();
  initializeServerList();
  refreshServerList();
}

void ReportLoadBalancerClient::onNetworkChanged(bool ipv6OnlyChanged, int, int) {
  if (ipv6OnlyChanged && m_socket) m_socket->close();
  reconnect();
}

void ReportLoadBalancerClient::initializeServerList() {
  // Only the latest round's lookups are kept; releasing cancels the others.
  m_dnsParsers.clear();
  if (!env_.queryDns) return;
  std::vector<std::string> names;
  if (!config_.ipv4Hosts.empty()) {
    const uint32_t r = env_.random ? env_.random() : 0;
    names.push_back(config_.ipv4Hosts[r % config_.ipv4Hosts.size()]);
  }
  if (env_.isIpv6Only() && !config_.ipv6Hosts.empty()) {
    const uint32_t r = env_.random ? env_.random() : 0;
    names.push_back(config_.ipv6Hosts[r % config_.ipv6Hosts.size()]);
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;  // an unset name is never resolved
    std::shared_ptr<void> q =
        env_.queryDns(name, [this](int code, const std::vector<std::string>& a) { onParsedDns(code, a); });
    if (q) m_dnsParsers.push_back(std::move(q));
  }
}

void ReportLoadBalancerClient::onParsedDns(int code, const std::vector<std::string>& addresses) {
  if (code == 0) m_selector.updateServerList(addresses);
}

int ReportLoadBalancerClient::refreshServerList() {
  if (!configured()) {
    if (!m_loggedUnconfigured) log(commons::LOG_FILTER_WARN, "[rlbs] no load balancer configured");
    m_loggedUnconfigured = true;
    return -103;
  }
  const int type = env_.currentIpType();
  if (type != 1) return createServerWithType(type, 1);
  int r = createServerWithType(2, 1);
  if (r == 0) r = createServerWithType(3, 1);
  return r;
}

int ReportLoadBalancerClient::createServerWithType(int type, unsigned long count) {
  while (m_selector.inuse_size(type) < count && m_selector.avail_size(type) > 0) {
    const int r = sendRequest(type);
    if (r != 0) return r;
  }
  return 0;
}

int ReportLoadBalancerClient::sendRequest(int type) {
  if (!m_timer) m_timer = env_.clock->createTimer([this] { onTimer(); }, kTimerMs, true);
  sockaddr_t server;
  const int r = selectServer(server, type);
  if (r != 0) return r;
  protocol::PGetReportAPAddrsReq req;
  req.cname = "report_lbs_" + std::to_string(env_.clock->wallMs());
  req.ts = env_.clock->wallMs();
  req.appId = env_.appId ? env_.appId() : std::string();
  log(commons::LOG_FILTER_INFO, "[rlbs] request rs list from %s with fake ch %s.......",
      commons::ip::to_string(server).c_str(), req.cname.c_str());
  return m_socket->send_message(server, req);
}

int ReportLoadBalancerClient::selectServer(sockaddr_t& out, int type) {
  if (m_selector.avail_size(env_.currentIpType()) == 0) {
    log(commons::LOG_FILTER_ERROR, "[rlbs] no available candidates to be selected");
    return -103;
  }
  if (!m_socket) return -13;  // no engine: no socket, nothing is sent
  if (!m_socket->binded()) {
    if (!m_socket->bind(env_.isIpv6Only() ? AF_INET6 : AF_INET, std::string(), 0, 1)) {
      log(commons::LOG_FILTER_ERROR, "[rlbs] cannot bind to socket, err=%d", errno);
      return -13;
    }
  }
  if (m_selector.select(out, type)) return 0;
  log(commons::LOG_FILTER_ERROR, "[rlbs] no available candidates");
  return -103;
}

void ReportLoadBalancerClient::onTimer() {
  if (m_selector.inuse_size(env_.currentIpType()) > 0) {
    m_selector.checkTimeout(kAnswerTimeoutMs, nullptr);
    return;
  }
  log(kDebug, "[rlbs] job done, timer canceled");
  m_timer.reset();
}

void ReportLoadBalancerClient::onPacket(commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& u,
                                        uint16_t, uint16_t uri) {
  auto it = m_handlers.find(uri);
  if (it == m_handlers.end()) {
    unknownUris_.drop(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", uri,
                      commons::ip::to_string(from).c_str());
    return;
  }
  it->second(u, &from, true);
}

void ReportLoadBalancerClient::onFindReportServerRes(protocol::PGetReportAPAddrsRes& res, const sockaddr_t* from,
                                                     bool udp) {
  if (res.flag != protocol::kReportLbsFlag || !from || !m_selector.isKnown(*from)) return;
  const char letter = udp ? 'u' : 't';
  const std::string sender = commons::ip::to_string(*from);
  auto d = res.details.find(1);
  if (d != res.details.end() && env_.currentIpType() == 1 && env_.decideIpType) env_.decideIpType(d->second);
  if (res.code != 0) {
    log(commons::LOG_FILTER_ERROR, "[rlbs/%c] responsed from %s with error: %d", letter, sender.c_str(),
        static_cast<int>(res.code));
    m_selector.reportFailure(*from, static_cast<int>(res.code));
    return;
  }
  if (res.servers.empty()) {
    log(commons::LOG_FILTER_ERROR, "[rlbs/%c] responsed from %s without servers", letter, sender.c_str());
    m_selector.reportFailure(*from, -1);
    return;
  }
  m_selector.reportSuccess(*from);
  std::vector<commons::address_info_v2> result;
  for (const auto& s : res.servers) {
    if (s.ip.size() != 4 && s.ip.size() != 16) continue;
    commons::address_info_v2 a;
    a.ip = addressText(s.ip);
    a.ports.push_back(s.port);
    log(kDebug, "[rlbs] server %s:%u", a.ip.c_str(), static_cast<unsigned>(s.port));
    result.push_back(std::move(a));
  }
  log(commons::LOG_FILTER_INFO, "[rlbs/%c] responsed from %s with servers %s", letter, sender.c_str(),
      result.empty() ? "" : commons::ip::to_string(commons::ip::to_address(result[0].ip, result[0].ports[0])).c_str());
  if (!m_callback) return;
  m_result = std::move(result);
  m_deliverTimer = env_.clock->createTimer(
      [this] {
        std::vector<commons::address_info_v2> r;
        r.swap(m_result);
        callback_type cb = m_callback;
        m_deliverTimer.reset();
        cb(r);  // last action: the owner may destroy the client here
      },
      0, false);
}

}  // namespace base
}  // namespace tavro
