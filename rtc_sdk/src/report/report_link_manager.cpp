#include "rtc_sdk/src/report/report_link_manager.h"

#include <cstring>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/ip_nat64.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/udp_server.h"

namespace tavro {
namespace base {

using commons::ip::sockaddr_t;
using commons::log;

namespace {

constexpr commons::log_filters kInfo = commons::LOG_FILTER_INFO;
constexpr commons::log_filters kDebug = 0x800;

std::string bareText(const sockaddr_t& a) {
  if (a.sa.sa_family != AF_INET && a.sa.sa_family != AF_INET6) return std::string();
  return commons::ip::from_address(a.sa);
}

}  // namespace

void ReportLinkManager::ReportServer::reset() {
  m_baseStat.reset();
  m_lastStat.reset();
  m_quality = 4;
}

ReportLinkManager::ReportLinkManager(ReportEnvironment& env) : env_(env), m_qos(env) {}
ReportLinkManager::~ReportLinkManager() = default;

std::list<ReportLinkManager::ReportServer>::iterator ReportLinkManager::find(const std::string& text,
                                                                             unsigned short port) {
  for (auto it = m_servers.begin(); it != m_servers.end(); ++it) {
    const uint16_t p = it->addr.sa.sa_family == AF_INET6 ? ntohs(it->addr.sin6.sin6_port)
                                                           : ntohs(it->addr.sin.sin_port);
    if (bareText(it->addr) == text && p == port) return it;
  }
  return m_servers.end();
}

std::list<ReportLinkManager::ReportServer>::iterator ReportLinkManager::find(const sockaddr_t& addr) {
  for (auto it = m_servers.begin(); it != m_servers.end(); ++it)
    if (sameAddress(it->addr, addr)) return it;
  return m_servers.end();
}

void ReportLinkManager::add(const sockaddr_t& addr, std::list<ReportServer>::iterator found, int priority) {
  if (found == m_servers.end()) {
    ReportServer s;
    s.addr = addr;
    s.priority = priority;
    m_servers.push_back(s);
    log(kInfo, "[rs] updateServers %s, priority %d", commons::ip::to_string(addr).c_str(), priority);
  } else if (found->priority < priority) {
    log(kInfo, "[rs] updateServers %s, priority from %d to %d", commons::ip::to_string(found->addr).c_str(),
        found->priority, priority);
    found->priority = priority;
  }
}

void ReportLinkManager::updateServers(const std::vector<std::string>& texts, ReportService::ServerPriority p) {
  for (const std::string& t : texts) add(commons::ip::to_address(t, kDefaultPort), find(t, kDefaultPort), p);
  sortServers();
}

void ReportLinkManager::updateServers(const std::list<sockaddr_t>& addrs, ReportService::ServerPriority p) {
  for (const sockaddr_t& a : addrs) add(a, find(a), p);
  sortServers();
}

void ReportLinkManager::setDebugReportServer(const std::string& text, int port) {
  m_debugServer = text;
  m_debugPort = port;
}

void ReportLinkManager::getReportAddressList(std::list<sockaddr_t>& out) const {
  if (!m_debugServer.empty() && m_debugPort != 0) {
    out.push_back(commons::ip::to_address(m_debugServer, static_cast<unsigned short>(m_debugPort)));
    return;
  }
  size_t wanted = m_quality < 3 ? 2 : 1;
  const bool v6only = env_.isIpv6Only();
  for (auto it = m_servers.begin(); it != m_servers.end() && wanted > 0; ++it) {
    sockaddr_t a = it->addr;
    if (v6only) {
      if (a.sa.sa_family == AF_INET) a = commons::ip::to_ipv6_address(a);
      if (a.sa.sa_family != AF_INET6) continue;
    } else {
      if (a.sa.sa_family == AF_INET6 && commons::ip::is_ipv4_compatible(a))
        a = commons::ip::to_ipv4_address(a);
      if (a.sa.sa_family != AF_INET) continue;
    }
    out.push_back(a);
    --wanted;
  }
}

unsigned long ReportLinkManager::sendReportPacket(std::unique_ptr<commons::udp_server_base>& socket,
                                                  const char* data, unsigned long len, ReportType type,
                                                  uint64_t payloadHash, uint32_t seq) {
  std::list<sockaddr_t> targets;
  getReportAddressList(targets);
  unsigned long bytes = 0;
  for (const sockaddr_t& t : targets) {
    if (socket) socket->send_buffer(t, data, len);
    m_qos.onSendReportPacket(t, type, payloadHash, seq);
    bytes += len + kHeaderOverhead;
  }
  if (bytes) startStatTimer();
  return bytes;
}

void ReportLinkManager::onRecvReportPacket(const sockaddr_t& from, uint32_t seq) {
  m_qos.onRecvReportPacket(from, seq);
  startStatTimer();
}

void ReportLinkManager::startStatTimer() {
  if (!m_statTimer) m_statTimer = env_.clock->createTimer([this] { onStatTimer(); }, kStatIntervalMs, true);
}

void ReportLinkManager::sortServers() {
  // list::sort is a stable merge sort.
  m_servers.sort([](const ReportServer& a, const ReportServer& b) {
    return a.priority + a.m_quality > b.priority + b.m_quality;
  });
}

void ReportLinkManager::onStatTimer() {
  bool changed = false;
  for (ReportServer& s : m_servers) {
    ReportStat st;
    if (!m_qos.getReportStat(s.addr, ReportType::REPORT_TYPE_ALL, st)) continue;
    if (st != s.m_lastStat) changed = true;
    if (updateReportQuality(s.m_baseStat, st, s.m_quality)) s.m_baseStat = st;
    s.m_lastStat = st;
    log(kDebug, "[rs] link %s, totalPackets: %u/%u, validPackets: %u/%u", commons::ip::to_string(s.addr).c_str(),
        st.totalAckedPackets, st.totalTxPackets, st.validAckedPackets, st.validTxPackets);
  }
  ReportStat all;
  if (m_qos.getReportStat(ReportType::REPORT_TYPE_ALL, all)) {
    if (all != m_lastStat) changed = true;
    if (updateReportQuality(m_baseStat, all, m_quality)) m_baseStat = all;
    m_lastStat = all;
    log(kDebug, "[rs] totalPackets: %u/%u, validPackets: %u/%u", all.totalAckedPackets, all.totalTxPackets,
        all.validAckedPackets, all.validTxPackets);
  }
  if (!changed)
    m_statTimer.reset();
  else
    sortServers();
}

void ReportLinkManager::printServers() const {
  std::list<sockaddr_t> targets;
  getReportAddressList(targets);
  int i = 1;
  for (const sockaddr_t& t : targets) log(kInfo, "[rs] report server%d: %s", i++, commons::ip::to_string(t).c_str());
}

void ReportLinkManager::resetStat() {
  m_quality = 4;
  m_baseStat.reset();
  m_lastStat.reset();
  for (ReportServer& s : m_servers) s.reset();
  m_statTimer.reset();
  m_qos.clearAll();
}

}  // namespace base
}  // namespace tavro
