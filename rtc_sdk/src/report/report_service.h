// The report service as the engine meets it: statistics reset at a join and
// raw report messages. The quality-reporting component implements it.
#pragma once

#include <cstddef>

namespace tavro {
namespace base {

struct ExtraReportData;

class ReportService {
 public:
  virtual ~ReportService() {}
  virtual void resetStat() = 0;
  // -2 for null or empty data, 0 once queued.
  virtual int sendReport(const void* data, std::size_t length, int level, int type, int retry,
                         const ExtraReportData* extra) = 0;
};

}  // namespace base
}  // namespace tavro
