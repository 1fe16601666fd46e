#include "rtc_sdk/src/ap/time_consumption/time_consumption_reporter.h"

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace base {

TimeConsumptionReporter::TimeConsumptionReporter(const IRtcClock& clock, ReportFunction&& report,
                                                 ReportId id)
    : clock_(clock), report_(std::move(report)), id_(id), start_(clock.steadyMs()) {}

TimeConsumptionReporter::~TimeConsumptionReporter() {
  // 32-bit unsigned difference: right across a wrap of the millisecond count.
  const unsigned int elapsed =
      static_cast<uint32_t>(clock_.steadyMs()) - static_cast<uint32_t>(start_);
  const char* name = ReportName(id_);
  commons::log(commons::LOG_FILTER_INFO, "[time] process %s takes %u", name, elapsed);
  if (report_) report_(name, id_, elapsed);
}

const char* TimeConsumptionReporter::ReportName(ReportId id) {
  switch (id) {
    case kEngineInitialize:
      return "EngineInitialize";
    case kEngineStartCall:
      return "EngineStartCall";
    case kEngineStopCall:
      return "EngineStopCall";
  }
  return "Unknown";
}

}  // namespace base
}  // namespace tavro
