// Where each report datagram goes: report servers of three origins kept in
// order of priority plus acknowledgement quality, one target (two while the
// overall quality is below 3), and the 5000 ms statistics tick that grades
// the servers and re-orders them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/report/report_environment.h"
#include "rtc_sdk/src/report/report_link.h"
#include "rtc_sdk/src/report/report_service.h"
#include "rtc_sdk/src/report/report_stat.h"

namespace tavro {
namespace commons {
class udp_server_base;
class timer_base;
}  // namespace commons

namespace base {

class ReportLinkManager {
 public:
  static constexpr unsigned long kStatIntervalMs = 5000;
  static constexpr unsigned short kDefaultPort = 8000;
  // IPv4 and UDP headers counted per datagram.
  static constexpr unsigned long kHeaderOverhead = 28;

  struct ReportServer {
    commons::ip::sockaddr_t addr;
    int priority = 0;
    ReportStat m_baseStat;
    ReportStat m_lastStat;
    ReportQuality m_quality = 4;
    void reset();
  };

  explicit ReportLinkManager(ReportEnvironment& env);
  ~ReportLinkManager();
  ReportLinkManager(const ReportLinkManager&) = delete;
  ReportLinkManager& operator=(const ReportLinkManager&) = delete;

  void updateServers(const std::vector<std::string>& texts, ReportService::ServerPriority p);
  void updateServers(const std::list<commons::ip::sockaddr_t>& addrs, ReportService::ServerPriority p);
  void clearServers() { m_servers.clear(); }
  void setDebugReportServer(const std::string& text, int port);
  void getReportAddressList(std::list<commons::ip::sockaddr_t>& out) const;
  unsigned long sendReportPacket(std::unique_ptr<commons::udp_server_base>& socket, const char* data,
                                 unsigned long len, ReportType type, uint64_t payloadHash, uint32_t seq);
  void onRecvReportPacket(const commons::ip::sockaddr_t& from, uint32_t seq);
  bool getReportStat(ReportType type, ReportStat& out) { return m_qos.getReportStat(type, out); }
  void resetStat();
  void printServers() const;
  void sortServers();
  void onStatTimer();

  std::list<ReportServer>::iterator find(const std::string& text, unsigned short port);
  std::list<ReportServer>::iterator find(const commons::ip::sockaddr_t& addr);

  // Views for the service and tests.
  ReportQos& qos() { return m_qos; }
  const std::list<ReportServer>& servers() const { return m_servers; }
  ReportQuality quality() const { return m_quality; }
  bool statTimerRunning() const { return m_statTimer != nullptr; }

 private:
  void add(const commons::ip::sockaddr_t& addr, std::list<ReportServer>::iterator found, int priority);
  void startStatTimer();

  ReportEnvironment& env_;
  ReportQos m_qos;
  std::unique_ptr<commons::timer_base> m_statTimer;
  std::list<ReportServer> m_servers;
  ReportStat m_baseStat;
  ReportStat m_lastStat;
  ReportQuality m_quality = 4;
  std::string m_debugServer;
  int m_debugPort = 0;
};

}  // namespace base
}  // namespace tavro
