#include "rtc_sdk/src/report/report_link.h"

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/ip_nat64.h"

namespace tavro {
namespace base {

using commons::ip::sockaddr_t;

const std::unordered_map<ReportType, uint64_t, EnumClassHash> ReportLinkData::m_sweepThreshold = {
    {ReportType::REPORT_TYPE_ALL, 20000},
    {ReportType::REPORT_TYPE_EVENT, 20000},
    {ReportType::REPORT_TYPE_COUNTER, 20000},
};

namespace {

sockaddr_t ipv4Form(const sockaddr_t& a) {
  return a.sa.sa_family == AF_INET6 ? commons::ip::to_ipv4_address(a) : a;
}

}  // namespace

bool sameServer(const sockaddr_t& a, const sockaddr_t& b) {
  if (sameAddress(a, b)) return true;
  if (!commons::ip::is_ipv4_compatible(a) || !commons::ip::is_ipv4_compatible(b)) return false;
  return sameAddress(ipv4Form(a), ipv4Form(b));
}

ReportLinkData::ReportLinkData(const sockaddr_t& a) : addr_(a) {
  m_details.max_load_factor(1.0f);
  m_details.reserve(10);
  m_seqToHash.max_load_factor(1.0f);
  m_seqToHash.reserve(10);
  m_stats.max_load_factor(1.0f);
  m_stats.reserve(10);
}

bool ReportLinkData::getReportStatByType(ReportType type, ReportStat& out) const {
  auto it = m_stats.find(type);
  if (it == m_stats.end()) return false;
  out = it->second;
  return true;
}

template <typename F>
void ReportLinkData::bump(ReportType type, F field) {
  ++(m_stats[type].*field);
  ++(m_stats[ReportType::REPORT_TYPE_ALL].*field);
}

void ReportLinkData::incTotalSendPacket(ReportType t) { bump(t, &ReportStat::totalTxPackets); }
void ReportLinkData::incTotalRecvPacket(ReportType t) { bump(t, &ReportStat::totalAckedPackets); }
void ReportLinkData::incValidSendPacket(ReportType t) { bump(t, &ReportStat::validTxPackets); }
void ReportLinkData::incValidRecvPacket(ReportType t) { bump(t, &ReportStat::validAckedPackets); }

void ReportLinkData::onSendReportPacket(ReportType type, uint64_t payloadHash, uint32_t seq, uint64_t nowMs) {
  auto ins = m_details.emplace(payloadHash, ReportDetail(type));
  if (ins.second) incValidSendPacket(type);
  ReportDetail& d = ins.first->second;
  incTotalSendPacket(type);
  d.sequences.push_back(SentDatagram{seq, nowMs});
  d.lastSendMs = nowMs;
  m_seqToHash.emplace(seq, payloadHash);
}

void ReportLinkData::onRecvReportPacket(uint32_t seq) {
  auto s = m_seqToHash.find(seq);
  if (s == m_seqToHash.end()) return;
  auto d = m_details.find(s->second);
  if (d == m_details.end()) return;
  if (!d->second.acked) incValidRecvPacket(d->second.type);
  d->second.acked = true;
  incTotalRecvPacket(d->second.type);
}

void ReportLinkData::sweepDetails(uint64_t nowMs) {
  for (auto it = m_details.begin(); it != m_details.end();) {
    ReportDetail& d = it->second;
    auto th = m_sweepThreshold.find(d.type);
    const uint64_t threshold = th == m_sweepThreshold.end() ? kDefaultSweepMs : th->second;
    // A number already mapped to another report is not this one's to drop.
    auto expired = [&](const SentDatagram& sent) {
      if (sent.sentMs + threshold >= nowMs) return false;
      auto s = m_seqToHash.find(sent.seq);
      if (s != m_seqToHash.end() && s->second == it->first) m_seqToHash.erase(s);
      return true;
    };
    d.sequences.erase(std::remove_if(d.sequences.begin(), d.sequences.end(), expired), d.sequences.end());
    if (d.lastSendMs + threshold < nowMs)
      it = m_details.erase(it);
    else
      ++it;
  }
}

ReportQos::ReportQos(ReportEnvironment& env) : env_(env) {}
ReportQos::~ReportQos() = default;

std::list<ReportLinkData>::iterator ReportQos::find(const sockaddr_t& addr) {
  for (auto it = m_links.begin(); it != m_links.end(); ++it)
    if (sameServer(it->addr(), addr)) return it;
  return m_links.end();
}

void ReportQos::onSendReportPacket(const sockaddr_t& addr, ReportType type, uint64_t payloadHash, uint32_t seq) {
  const uint64_t now = env_.clock->steadyMs();
  auto it = find(addr);
  if (it == m_links.end()) it = m_links.insert(m_links.end(), ReportLinkData(addr));
  it->onSendReportPacket(type, payloadHash, seq, now);
  if (!m_total) {
    sockaddr_t none;
    std::memset(&none, 0, sizeof(none));
    m_total.reset(new ReportLinkData(none));
  }
  m_total->onSendReportPacket(type, payloadHash, seq, now);
  if (!m_sweepTimer) m_sweepTimer = env_.clock->createTimer([this] { onSweepTimer(); }, kSweepIntervalMs, true);
}

void ReportQos::onRecvReportPacket(const sockaddr_t& addr, uint32_t seq) {
  auto it = find(addr);
  if (it != m_links.end()) it->onRecvReportPacket(seq);
  if (m_total) m_total->onRecvReportPacket(seq);
}

bool ReportQos::getReportStat(const sockaddr_t& addr, ReportType type, ReportStat& out) {
  auto it = find(addr);
  return it != m_links.end() && it->getReportStatByType(type, out);
}

bool ReportQos::getReportStat(ReportType type, ReportStat& out) {
  return m_total && m_total->getReportStatByType(type, out);
}

void ReportQos::clearAll() {
  m_links.clear();
  m_total.reset();
  m_sweepTimer.reset();
}

void ReportQos::onSweepTimer() {
  const uint64_t now = env_.clock->steadyMs();
  bool active = false;
  for (auto& link : m_links) {
    link.sweepDetails(now);
    active = active || link.isActive();
  }
  if (m_total) {
    m_total->sweepDetails(now);
    active = active || m_total->isActive();
  }
  if (!active) m_sweepTimer.reset();
}

}  // namespace base
}  // namespace tavro
