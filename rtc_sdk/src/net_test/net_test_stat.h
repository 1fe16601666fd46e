// Collects what the echo and public-domain tests report during one network
// test and condenses the recent part into the test's result at its stop.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/network_tester.h"
#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace net {
namespace test {

// Same family and, for IPv4, address and port; for IPv6 also the flow
// information; other families always compare equal.
inline bool sameAddress(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b) {
  return commons::ip::same_address(a, b);
}

class NetTestStat : public sigslot::has_slots<> {
 public:
  // What counts as recent at the report.
  static constexpr uint64_t kRecentMs = 5000;

  explicit NetTestStat(base::IBaseTester& tester);
  void startTest();
  // Makes the report and hands it to the tester.
  void stopTest();
  void onVoetStat(const base::VoetStat& stat);
  void onDomainTestStat(const base::DomainTestStat& stat);
  base::NetTestReportStat generateNetTestReportStat() const;
  // Forgets the records of earlier tests.
  void clear();

 private:
  base::IBaseTester& tester_;
  std::list<base::VoetStat> voet_;
  std::list<base::DomainTestStat> domains_;
  uint64_t start_ = 0;
};

}  // namespace test
}  // namespace net
}  // namespace tavro
