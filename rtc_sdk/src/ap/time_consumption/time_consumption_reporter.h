// Scope guard that measures one engine step and reports it when destroyed.
#pragma once

#include <cstdint>
#include <functional>

#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace base {

class TimeConsumptionReporter {
 public:
  enum ReportId : int32_t { kEngineInitialize = 0, kEngineStartCall = 1, kEngineStopCall = 2 };
  using ReportFunction = std::function<void(const char* name, int id, unsigned int milliseconds)>;

  // The clock is borrowed and must outlive the reporter.
  TimeConsumptionReporter(const IRtcClock& clock, ReportFunction&& report, ReportId id);
  ~TimeConsumptionReporter();
  TimeConsumptionReporter(const TimeConsumptionReporter&) = delete;
  TimeConsumptionReporter& operator=(const TimeConsumptionReporter&) = delete;

  static const char* ReportName(ReportId id);

 private:
  const IRtcClock& clock_;
  ReportFunction report_;
  ReportId id_;
  uint64_t start_;
};

}  // namespace base
}  // namespace tavro
