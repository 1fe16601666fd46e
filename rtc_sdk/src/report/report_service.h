// The report service as the engine meets it: statistics reset at a join and
// raw report messages. The quality-reporting component implements it.
#pragma once

#include <cstddef>

#include "rtc_sdk/src/report/report_types.h"

namespace tavro {
namespace base {

class ReportService {
 public:
  // Where a report server address came from; higher is preferred.
  enum ServerPriority { SERVER_PRIORITY_DEFAULT = 1, SERVER_PRIORITY_DNS = 2, SERVER_PRIORITY_LBS = 3 };

  virtual ~ReportService() {}
  virtual void resetStat() = 0;
  // -2 for null or empty data, 0 once queued.
  virtual int sendReport(const void* data, std::size_t length, int level, int type, int retry,
                         const ExtraReportData* extra) = 0;
};

}  // namespace base
}  // namespace tavro
