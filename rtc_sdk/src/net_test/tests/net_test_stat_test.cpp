// The report's rules over the records the tests leave: what is recent, how
// ports, mtu, TCP and domains are counted, and that each test starts clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc_sdk/src/net_test/net_test_stat.h"
#include "rtc_sdk/src/net_test/network_test_manager.h"
#include "rtc_sdk/src/net_test/tests/tester_fixture.h"

namespace tavro {
namespace net {
namespace test {
namespace {

base::VoetStat voet(uint32_t link, const std::string& ip, uint16_t port, uint16_t mtu, uint64_t lastPong) {
  base::VoetStat v;
  v.linkType = link;
  v.server = commons::ip::to_address(ip, port);
  v.mtu = mtu;
  v.lastPong = lastPong;
  return v;
}

base::DomainTestStat domain(const std::string& name, const std::string& ip, bool success, uint64_t lastConnect) {
  base::DomainTestStat d;
  d.domain = name;
  d.address = commons::ip::to_address(ip, 80);
  d.success = success;
  d.lastConnect = lastConnect;
  return d;
}

class NetTestStatTest : public testing::TesterFixture {
 protected:
  // Feeds the records at "now" and reads the report there.
  base::NetTestReportStat report(const std::vector<base::VoetStat>& voets,
                                 const std::vector<base::DomainTestStat>& domains) {
    base::NetTestReportStat r;
    onTester([&] {
      NetTestStat& stat = tester_->manager()->stat();
      stat.startTest();
      for (const auto& v : voets) tester_->signals()->voetStat(v);
      for (const auto& d : domains) tester_->signals()->domainTestStat(d);
      r = stat.generateNetTestReportStat();
    });
    return r;
  }
  uint64_t now() const { return clock_.steadyMs(); }
};

TEST_F(NetTestStatTest, RecentRecordsDecideTheReport) {
  makeTester();
  const uint64_t t = now();
  struct Case {
    const char* what;
    std::vector<base::VoetStat> voets;
    std::vector<base::DomainTestStat> domains;
    std::set<uint16_t> success, failed;
    uint16_t mtu;
    bool tcp;
    std::set<std::string> okDomains, badDomains;
  };
  const std::vector<Case> cases = {
      {"no records", {}, {}, {}, {}, 65535, false, {}, {}},
      {"a pong 5000 ms old is failed", {voet(2, "127.0.0.1", 5888, 900, t - 5000)}, {}, {}, {5888}, 65535, false,
       {}, {}},
      {"a pong 4999 ms old is a success", {voet(2, "127.0.0.1", 5888, 900, t - 4999)}, {}, {5888}, {}, 900, false,
       {}, {}},
      {"one of two servers on a port answering",
       {voet(2, "127.0.0.1", 5888, 1000, t - 100), voet(2, "127.0.0.2", 5888, 0, t - 9000)}, {}, {5888}, {}, 1000,
       false, {}, {}},
      {"the smallest mtu of the answering servers",
       {voet(2, "127.0.0.1", 5888, 1200, t), voet(2, "127.0.0.1", 5889, 900, t)}, {}, {5888, 5889}, {}, 900, false,
       {}, {}},
      {"a recent record without an mtu does not lower it",
       {voet(2, "127.0.0.1", 5888, 0, t), voet(2, "127.0.0.2", 5888, 1100, t)}, {}, {5888}, {}, 1100, false, {}, {}},
      {"a silent server is never a success", {voet(2, "127.0.0.1", 5888, 0, 0), voet(1, "127.0.0.1", 5888, 0, 0)},
       {}, {}, {5888}, 65535, false, {}, {}},
      {"tcp counts after a recent pong", {voet(1, "127.0.0.1", 5888, 0, t - 10)}, {}, {}, {}, 65535, true, {}, {}},
      {"a failure before a success of the same domain",
       {}, {domain("a.test", "127.0.0.2", false, 0), domain("a.test", "127.0.0.1", true, t - 10)}, {}, {}, 65535,
       false, {"a.test"}, {}},
      {"an old success is a failure", {}, {domain("a.test", "127.0.0.1", true, t - 6000)}, {}, {}, 65535, false, {},
       {"a.test"}},
  };
  for (const Case& c : cases) {
    const base::NetTestReportStat r = report(c.voets, c.domains);
    EXPECT_EQ(r.successUdpPorts, c.success) << c.what;
    EXPECT_EQ(r.failedUdpPorts, c.failed) << c.what;
    EXPECT_EQ(r.mtu, c.mtu) << c.what;
    EXPECT_EQ(r.isTcpAvailable, c.tcp) << c.what;
    EXPECT_EQ(r.successDomains, c.okDomains) << c.what;
    EXPECT_EQ(r.failedDomains, c.badDomains) << c.what;
  }
}

TEST_F(NetTestStatTest, LaterRecordsOfOneServerReplaceEarlierOnes) {
  makeTester();
  const uint64_t t = now();
  const base::NetTestReportStat r =
      report({voet(2, "127.0.0.1", 5888, 800, t - 8000), voet(2, "127.0.0.1", 5888, 1300, t - 1)},
             {domain("a.test", "127.0.0.1", true, t - 1), domain("a.test", "127.0.0.1", false, 0)});
  EXPECT_EQ(r.successUdpPorts, std::set<uint16_t>{5888});
  EXPECT_EQ(r.mtu, 1300);
  // The failure replaced the flag; the last success time stays.
  EXPECT_EQ(r.failedDomains, std::set<std::string>{"a.test"});
}

TEST_F(NetTestStatTest, EachTestStartsWithoutTheLastTestsRecords) {
  makeTester();
  report({voet(2, "127.0.0.1", 5888, 800, now())}, {domain("gone.test", "127.0.0.1", false, 0)});
  const base::NetTestReportStat r = report({}, {});
  EXPECT_TRUE(r.failedDomains.empty());
  EXPECT_TRUE(r.successUdpPorts.empty() && r.failedUdpPorts.empty());
}

}  // namespace
}  // namespace test
}  // namespace net
}  // namespace tavro
