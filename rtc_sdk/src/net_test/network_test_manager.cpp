#include "rtc_sdk/src/net_test/network_test_manager.h"

#include "rtc_sdk/src/net_test/net_test_stat.h"
#include "rtc_sdk/src/net_test/public_domain_tester.h"
#include "rtc_sdk/src/net_test/voet_manager.h"

#include <utility>

namespace tavro {
namespace net {
namespace test {

NetworkTestManager::NetworkTestManager(base::IBaseTester& tester, std::vector<uint16_t> domainProbePorts)
    : tester_(tester),
      stat_(new NetTestStat(tester)),
      domains_(new PublicDomainTester(tester, std::move(domainProbePorts))),
      voet_(new VoetManager(tester)) {}

NetworkTestManager::~NetworkTestManager() {
  voet_.reset();
  domains_.reset();
  stat_.reset();
}

void NetworkTestManager::startTest() {
  stat_->startTest();
  domains_->startTest();
  voet_->startTest();
}

void NetworkTestManager::stopTest() {
  stat_->stopTest();
  domains_->stopTest();
  voet_->stopTest();
}

}  // namespace test
}  // namespace net
}  // namespace tavro
