// The report service as its callers meet it: reports handed in, statistics,
// settings. The quality-reporting component implements it (report_service_impl.h);
// tests use recording fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/report/report_types.h"

namespace tavro {
namespace commons {
class port_allocator;
struct socks5_client;
}  // namespace commons

namespace base {

struct ReportStat;

class ReportService {
 public:
  // Where a report server address came from; higher is preferred.
  enum ServerPriority { SERVER_PRIORITY_DEFAULT = 1, SERVER_PRIORITY_DNS = 2, SERVER_PRIORITY_LBS = 3 };

  virtual ~ReportService() {}
  virtual void resetStat() = 0;
  // 0 once sent; -2 for null or empty data (or a datagram over 1500 bytes),
  // -13 when the socket cannot be bound, -4 without a target.
  virtual int sendReport(const void* data, std::size_t length, int level, int type, int retry,
                         const ExtraReportData* extra) = 0;

  // Calls `build` with this service after `delayMs`; a pending one runs first.
  virtual void sendDeferredReportStats(std::function<void(ReportService&)> build, unsigned delayMs) {
    build(*this);
    (void)delayMs;
  }
  virtual bool getReportStat(ReportType /*type*/, ReportStat& /*out*/) { return false; }
  // Bytes counted as sent so far (any thread).
  virtual uint32_t sentBytes() const = 0;
  virtual void printStats() const {}
  // The longest time a DNS answer of the report host took, -1 before one.
  virtual int32_t longestDnsTime() const { return -1; }
  virtual void setDebugReportServer(const std::string& /*address*/, int /*port*/) {}
  virtual void setReportType(int /*type*/) {}
  virtual void setPortAllocator(std::shared_ptr<commons::port_allocator> /*allocator*/) {}
  virtual void setProxyServer(const commons::socks5_client* /*proxy*/) {}
};

}  // namespace base
}  // namespace tavro
