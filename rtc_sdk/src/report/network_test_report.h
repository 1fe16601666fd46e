// The network-test report item (id 158): one per session that waited for a
// network test's result. Needs no call reporter.
#pragma once

#include <cstdint>
#include <string>

#include "rtc_sdk/src/base/network_tester.h"

namespace tavro {
namespace base {
class ReportService;
}  // namespace base
namespace rtc {

// -2 for an empty session id, -1 without a service or when the item packs
// to nothing; otherwise the report service's result.
int sendNetworkTestReport(base::ReportService* service, const std::string& sid, const base::NetTestReportStat& stat,
                          uint64_t wallMs);

}  // namespace rtc
}  // namespace tavro
