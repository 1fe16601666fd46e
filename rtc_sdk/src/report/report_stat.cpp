#include "rtc_sdk/src/report/report_stat.h"

namespace tavro {
namespace base {

bool ReportStat::getQuality(ReportQuality& q) const {
  if (totalTxPackets < kMinGradedPackets) return false;
  // 32-bit arithmetic as specified; counters stay far below the overflow.
  const uint32_t p = totalAckedPackets * 100u / totalTxPackets;
  q = p > 97 ? 4 : p > 89 ? 3 : p > 69 ? 2 : p > 49 ? 1 : 0;
  return true;
}

ReportStat operator-(const ReportStat& a, const ReportStat& b) {
  ReportStat d;
  d.totalTxPackets = a.totalTxPackets - b.totalTxPackets;
  d.totalAckedPackets = a.totalAckedPackets - b.totalAckedPackets;
  d.validTxPackets = a.validTxPackets - b.validTxPackets;
  d.validAckedPackets = a.validAckedPackets - b.validAckedPackets;
  return d;
}

bool operator!=(const ReportStat& a, const ReportStat& b) {
  return a.totalTxPackets != b.totalTxPackets || a.totalAckedPackets != b.totalAckedPackets ||
         a.validTxPackets != b.validTxPackets || a.validAckedPackets != b.validAckedPackets;
}

bool updateReportQuality(const ReportStat& base, const ReportStat& current, ReportQuality& q) {
  return (current - base).getQuality(q);
}

}  // namespace base
}  // namespace tavro
