// Counts of sent and acknowledged report datagrams, and the grade of the
// acknowledged share that orders report servers.
#pragma once

#include <cstdint>

namespace tavro {
namespace base {

// 0 (worst) to 4 (best).
typedef int ReportQuality;

struct ReportStat {
  uint32_t totalTxPackets = 0;     // datagrams sent, each target counted
  uint32_t totalAckedPackets = 0;  // acknowledgements received
  uint32_t validTxPackets = 0;     // distinct reports sent
  uint32_t validAckedPackets = 0;  // distinct reports acknowledged

  // Fewer than this many datagrams are not graded.
  static constexpr uint32_t kMinGradedPackets = 50;

  // False, leaving `q` as it is, below 50 datagrams sent.
  bool getQuality(ReportQuality& q) const;
  void reset() { *this = ReportStat(); }
};

ReportStat operator-(const ReportStat& a, const ReportStat& b);
bool operator!=(const ReportStat& a, const ReportStat& b);

// Grades current minus base; true when `q` was set.
bool updateReportQuality(const ReportStat& base, const ReportStat& current, ReportQuality& q);

}  // namespace base
}  // namespace tavro
