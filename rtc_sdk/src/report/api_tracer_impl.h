// Every traced engine call and applied parameter text becomes one ApiExec
// report: sent at once when the last one went more than 99 ms ago, else
// queued and drained one per 100 ms tick; at most 501 per service context.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/report/api_tracer.h"
#include "rtc_sdk/src/report/report_types.h"

namespace tavro {
namespace commons {
class timer_base;
}  // namespace commons

namespace base {

class IRtcClock;
class ReportService;
class ProtobufInterface;

struct ApiExecData {
  std::string detail;
  uint32_t elapse = 0;
  bool isCache = false;
  bool isNotificationSuppressed = false;
};

class IApiTraceFilter {
 public:
  virtual void onFilterApiTrace(const ApiExecData& data) = 0;

 protected:
  ~IApiTraceFilter() = default;
};

// What the tracer needs of its service context.
struct ApiTracerEnv {
  // Steady time of the pacing, wall time of `lts`, the send timer.
  IRtcClock* clock = nullptr;
  // Fetched at each send; null sends nothing.
  std::function<ReportService*()> reportService;
  std::function<std::string()> serviceId;
};

class ApiReporter : public IApiTraceFilter {
 public:
  static constexpr int kReportId = 154;
  static constexpr int kRetries = 5;
  static constexpr int kMaxItems = 500;
  static constexpr size_t kMaxPayload = 800;
  static constexpr int64_t kMinSpacingMs = 99;
  static constexpr unsigned long kTxTimerMs = 100;

  struct ReportCacheItem {
    int retries = 0;
    ReportLevel level = REPORT_LEVEL_0;
    ReportType type = ReportType::REPORT_TYPE_ALL;
    std::string payload;
  };

  explicit ApiReporter(const ApiTracerEnv& env);
  ~ApiReporter();
  ApiReporter(const ApiReporter&) = delete;
  ApiReporter& operator=(const ApiReporter&) = delete;

  void onFilterApiTrace(const ApiExecData& data) override;
  // -1 when the envelope packed to nothing (`item` unchanged).
  static int serialReportItem(ReportCacheItem& item, ProtobufInterface& message, int reportId, ReportLevel level,
                              ReportType type, int retries);
  void onApiTxTimer();

  // The text reported for a traced one.
  static std::string reportedPayload(const std::string& detail);

  size_t queued() const { return queue_.size(); }
  bool timerRunning() const { return txTimer_ != nullptr; }

 private:
  void send(const ReportCacheItem& item);

  ApiTracerEnv env_;
  std::atomic<int32_t> reportedCount_{0};
  int64_t lastSendMs_ = 0;
  std::deque<ReportCacheItem> queue_;
  std::unique_ptr<commons::timer_base> txTimer_;
};

class ApiTracerImpl : public ApiTracer {
 public:
  explicit ApiTracerImpl(const ApiTracerEnv& env);
  ~ApiTracerImpl() override;

  void trace(const std::string& detail, bool isCache, bool isNotificationSuppressed) override;
  void enable(bool on) override;
  bool enabled() const { return enabled_; }
  ApiReporter& reporter() { return *reporter_; }

 private:
  std::vector<IApiTraceFilter*> filters_;
  std::unique_ptr<ApiReporter> reporter_;
  bool enabled_ = true;
};

}  // namespace base
}  // namespace tavro
