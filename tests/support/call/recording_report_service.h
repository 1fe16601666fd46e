// A report service that keeps what the engine hands it; it enters through
// the service object's report-service creator.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/report/report_service.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class RecordingReportService : public base::ReportService {
 public:
  struct Shared {
    std::mutex lock;
    int resets = 0;
    std::vector<std::string> reports;  // "level type retry:payload"
    std::vector<std::string> proxies;  // "a.b.c.d:port" or "none"
  };
  explicit RecordingReportService(Shared& shared) : shared_(shared) {}
  void resetStat() override {
    std::lock_guard<std::mutex> guard(shared_.lock);
    ++shared_.resets;
  }
  int sendReport(const void* data, std::size_t length, int level, int type, int retry,
                 const base::ExtraReportData*) override {
    if (!data || length == 0) return -2;
    std::lock_guard<std::mutex> guard(shared_.lock);
    shared_.reports.push_back(std::to_string(level) + " " + std::to_string(type) + " " + std::to_string(retry) +
                              ":" + std::string(static_cast<const char*>(data), length));
    sent_ += static_cast<uint32_t>(length);
    return 0;
  }
  uint32_t sentBytes() const override { return sent_; }
  void setProxyServer(const commons::socks5_client* proxy) override {
    std::lock_guard<std::mutex> guard(shared_.lock);
    shared_.proxies.push_back(proxy ? commons::ip::to_string(proxy->relay_address) : "none");
  }

 private:
  Shared& shared_;
  std::atomic<uint32_t> sent_{0};
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
