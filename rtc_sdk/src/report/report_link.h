// Per-destination counts of report datagrams: which reports went out on a
// link under which sequence numbers, and the sent and acknowledged counters
// per report type; details older than their type's threshold are swept.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/report/report_environment.h"
#include "rtc_sdk/src/report/report_stat.h"
#include "rtc_sdk/src/report/report_types.h"

namespace tavro {
namespace commons {
class timer_base;
}  // namespace commons

namespace base {

class ReportLinkData {
 public:
  // One datagram that carried a report, and when it went out.
  struct SentDatagram {
    uint32_t seq;
    uint64_t sentMs;
  };
  struct ReportDetail {
    explicit ReportDetail(ReportType t) : type(t) {}
    std::vector<SentDatagram> sequences;
    ReportType type;
    uint64_t lastSendMs = 0;
    bool acked = false;
  };

  // A type without an entry is swept after this.
  static constexpr uint64_t kDefaultSweepMs = 20000;
  static const std::unordered_map<ReportType, uint64_t, EnumClassHash> m_sweepThreshold;

  explicit ReportLinkData(const commons::ip::sockaddr_t& a);

  const commons::ip::sockaddr_t& addr() const { return addr_; }
  bool isActive() const { return !m_details.empty(); }
  bool getReportStatByType(ReportType type, ReportStat& out) const;
  void incTotalSendPacket(ReportType type);
  void incTotalRecvPacket(ReportType type);
  void incValidSendPacket(ReportType type);
  void incValidRecvPacket(ReportType type);
  void onSendReportPacket(ReportType type, uint64_t payloadHash, uint32_t seq, uint64_t nowMs);
  void onRecvReportPacket(uint32_t seq);
  // Drops the details and the datagrams older than their type's threshold: a
  // report re-sent within it stays, its older datagrams go.
  void sweepDetails(uint64_t nowMs);

  size_t pendingDetails() const { return m_details.size(); }
  size_t pendingSequences() const { return m_seqToHash.size(); }
  // The datagrams the details keep, all details together.
  size_t keptDatagrams() const {
    size_t n = 0;
    for (const auto& d : m_details) n += d.second.sequences.size();
    return n;
  }

 private:
  template <typename F>
  void bump(ReportType type, F field);

  commons::ip::sockaddr_t addr_;
  std::unordered_map<uint64_t, ReportDetail> m_details;
  std::unordered_map<uint32_t, uint64_t> m_seqToHash;
  std::unordered_map<ReportType, ReportStat, EnumClassHash> m_stats;
};

// Exact equality: family, then address and port (IPv6 also flow info).
inline bool sameAddress(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b) {
  return commons::ip::same_address(a, b);
}
// Exact, or both IPv4-compatible with equal IPv4 forms.
bool sameServer(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b);

class ReportQos {
 public:
  static constexpr unsigned long kSweepIntervalMs = 5000;

  explicit ReportQos(ReportEnvironment& env);
  ~ReportQos();
  ReportQos(const ReportQos&) = delete;
  ReportQos& operator=(const ReportQos&) = delete;

  std::list<ReportLinkData>::iterator find(const commons::ip::sockaddr_t& addr);
  bool hasLink(const commons::ip::sockaddr_t& addr) { return find(addr) != m_links.end(); }
  // The link of `addr` (looser matching); null when none.
  const ReportLinkData* linkOf(const commons::ip::sockaddr_t& addr) {
    auto it = find(addr);
    return it == m_links.end() ? nullptr : &*it;
  }
  void onSendReportPacket(const commons::ip::sockaddr_t& addr, ReportType type, uint64_t payloadHash, uint32_t seq);
  void onRecvReportPacket(const commons::ip::sockaddr_t& addr, uint32_t seq);
  bool getReportStat(const commons::ip::sockaddr_t& addr, ReportType type, ReportStat& out);
  bool getReportStat(ReportType type, ReportStat& out);
  void clearAll();
  void onSweepTimer();

  bool sweeping() const { return m_sweepTimer != nullptr; }

 private:
  ReportEnvironment& env_;
  std::list<ReportLinkData> m_links;
  // The aggregate of all links, kept apart so that no destination (not even
  // an empty debug address) can merge with it.
  std::unique_ptr<ReportLinkData> m_total;
  std::unique_ptr<commons::timer_base> m_sweepTimer;
};

}  // namespace base
}  // namespace tavro
