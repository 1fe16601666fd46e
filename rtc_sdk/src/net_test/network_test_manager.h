// One network test's statistics, public-domain test and echo-test server
// list, started and stopped together on the tester's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtc_sdk/src/base/network_tester.h"

namespace tavro {
namespace net {
namespace test {

class NetTestStat;
class PublicDomainTester;
class VoetManager;

class NetworkTestManager {
 public:
  NetworkTestManager(base::IBaseTester& tester, std::vector<uint16_t> domainProbePorts = {});
  // Sends no report.
  ~NetworkTestManager();
  void startTest();
  // The statistics report first, then the tests stop.
  void stopTest();

  NetTestStat& stat() { return *stat_; }
  PublicDomainTester& domainTester() { return *domains_; }
  VoetManager& voetManager() { return *voet_; }

 private:
  base::IBaseTester& tester_;
  std::unique_ptr<NetTestStat> stat_;
  std::unique_ptr<PublicDomainTester> domains_;
  std::unique_ptr<VoetManager> voet_;
};

}  // namespace test
}  // namespace net
}  // namespace tavro
