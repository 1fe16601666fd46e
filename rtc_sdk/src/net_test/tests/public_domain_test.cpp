// The public-domain test against the DNS stand-in and loopback listeners.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rtc_sdk/src/net_test/network_test_manager.h"
#include "rtc_sdk/src/net_test/public_domain_tester.h"
#include "rtc_sdk/src/net_test/tests/tester_fixture.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace net {
namespace test {
namespace {

using testing::waitFor;

class PublicDomainTest : public testing::TesterFixture {
 protected:
  void SetUp() override {
    TesterFixture::SetUp();
    uint16_t port = 0;
    const int probe = test_support::open_loopback_udp(&port);
    ASSERT_GE(probe, 0);
    close(probe);
    listener_ = test_support::open_bound_socket(SOCK_STREAM, "127.0.0.1", port);
    ASSERT_GE(listener_, 0);
    port_ = port;
    probePorts_ = {port_};
    dns_->set("a.test", {{"127.0.0.1"}, {}, false});
    dns_->set("c.test", {{"127.0.0.3"}, {}, false});
  }
  void TearDown() override {
    if (listener_ >= 0) close(listener_);
    TesterFixture::TearDown();
  }
  const PublicDomainTester::DomainItem* item(const std::string& name) {
    const auto& d = tester_->manager()->domainTester().domains();
    auto it = d.find(name);
    return it == d.end() ? nullptr : &it->second;
  }

  int listener_ = -1;
  uint16_t port_ = 0;
};

TEST_F(PublicDomainTest, ReachableRefusedAndUnknownDomains) {
  makeTester();
  setParameters("{\"nt.pt.public_domain_list\":[\"a.test\",\"b.test\",\"c.test\"]}");
  start();
  ASSERT_TRUE(waitFor([&] { return dns_->queriesFor("a.test") >= 1 && dns_->queriesFor("c.test") >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  advance(3000, 500, 30);
  const base::NetTestReportStat r = stopAndReport();
  EXPECT_EQ(r.successDomains, std::set<std::string>{"a.test"});
  EXPECT_EQ(r.failedDomains, std::set<std::string>{"c.test"});
  EXPECT_EQ(r.mtu, 65535);
  EXPECT_FALSE(r.isTcpAvailable);
  EXPECT_EQ(log_count("success domains: a.test, fail domains: c.test, success udp ports: null, fail udp ports: "
                      "null, mtu: 65535, tcp: unavailable"),
            1);
}

TEST_F(PublicDomainTest, UnknownDomainIsGivenUpAtItsSeventhFailure) {
  makeTester();
  setParameters("{\"nt.pt.public_domain_list\":[\"b.test\"]}");
  start();
  uint32_t state = 0;
  auto settled = [&] {
    onTester([&] { state = item("b.test")->state; });
    return state != PublicDomainTester::kResolving;
  };
  // Each failure waits for the next tick; the seventh gives the name up.
  for (int tick = 0; tick < 10 && state != PublicDomainTester::kGivenUp; ++tick) {
    ASSERT_TRUE(waitFor(settled));
    if (state != PublicDomainTester::kGivenUp) advance(2000, 2000, 5);
  }
  advance(4000, 2000, 20);
  onTester([&] { state = item("b.test")->state; });
  EXPECT_EQ(state, PublicDomainTester::kGivenUp);
  EXPECT_EQ(log_count("[nt/dt] failed to parse ip of domain: b.test"), 7);
  // A stop brings it back to be resolved at the next test.
  const base::NetTestReportStat r = stopAndReport();
  EXPECT_TRUE(r.failedDomains.empty());
  onTester([&] { state = item("b.test")->state; });
  EXPECT_EQ(state, PublicDomainTester::kToResolve);
}

TEST_F(PublicDomainTest, ANewListKeepsTheResolvedNamesStillWanted) {
  makeTester();
  setParameters("{\"nt.pt.public_domain_list\":[\"a.test\",\"c.test\"]}");
  start();
  ASSERT_TRUE(waitFor([&] {
    bool ready = false;
    onTester([&] { ready = item("a.test") && !item("a.test")->addresses.empty(); });
    return ready;
  }));
  stopAndReport();
  const int queries = dns_->queriesFor("a.test");
  setParameters("{\"nt.pt.public_domain_list\":[\"a.test\"]}");
  start();
  bool hasC = true;
  size_t addresses = 0;
  onTester([&] {
    hasC = item("c.test") != nullptr;
    addresses = item("a.test")->addresses.size();
  });
  EXPECT_FALSE(hasC);
  EXPECT_EQ(addresses, 1u);
  EXPECT_EQ(dns_->queriesFor("a.test"), queries);
}

}  // namespace
}  // namespace test
}  // namespace net
}  // namespace tavro
