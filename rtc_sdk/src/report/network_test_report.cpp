#include "rtc_sdk/src/report/network_test_report.h"

#include <set>
#include <vector>

#include "rtc_sdk/src/ombris/protobuf-c/report_envelope.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"
#include "rtc_sdk/src/report/report_service.h"

namespace tavro {
namespace rtc {

using base::makeProtobufInstance;
using base::packReportEnvelope;
using base::protobufMalloc;

namespace {

// Ascending, as the set holds them.
bool copyPorts(const std::set<uint16_t>& ports, size_t& count, int32_t*& array) {
  if (ports.empty()) return true;
  array = static_cast<int32_t*>(protobufMalloc(ports.size() * sizeof(int32_t)));
  if (!array) return false;
  count = 0;
  for (uint16_t p : ports) array[count++] = p;
  return true;
}

}  // namespace

int sendNetworkTestReport(base::ReportService* service, const std::string& sid, const base::NetTestReportStat& stat,
                          uint64_t wallMs) {
  if (sid.empty()) return -2;
  if (!service) return -1;
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__NetworkTestReport>();
  if (!item.message_) return -1;
  item.setString("sid", sid);
  item.message_->lts = static_cast<int64_t>(wallMs);
  item.message_->duration = static_cast<int64_t>(stat.duration);
  if (!stat.successDomains.empty())
    *item.getStringList("successdomains") = std::vector<std::string>(stat.successDomains.begin(), stat.successDomains.end());
  if (!stat.failedDomains.empty())
    *item.getStringList("faileddomains") = std::vector<std::string>(stat.failedDomains.begin(), stat.failedDomains.end());
  if (!copyPorts(stat.successUdpPorts, item.message_->n_successudpports, item.message_->successudpports) ||
      !copyPorts(stat.failedUdpPorts, item.message_->n_failedudpports, item.message_->failedudpports))
    return -1;
  item.message_->mtu = stat.mtu;
  item.message_->istcpavailable = stat.isTcpAvailable;
  const std::string packed = packReportEnvelope(158, item);
  if (packed.empty()) return -1;
  return service->sendReport(packed.data(), packed.size(), 10, 1, 5, nullptr);
}

}  // namespace rtc
}  // namespace tavro
