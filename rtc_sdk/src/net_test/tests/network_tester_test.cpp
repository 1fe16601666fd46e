// The tester's own rules: its thread and parameters, observers, the
// factories without a thread, and what an unconfigured tester does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc_sdk/src/base/port_allocator.h"
#include "rtc_sdk/src/base/tcp_client.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/common/dns_parser.h"
#include "rtc_sdk/src/net_test/tests/tester_fixture.h"

namespace tavro {
namespace net {
namespace test {
namespace {

using testing::waitFor;

class NetworkTesterTest : public testing::TesterFixture {};

TEST_F(NetworkTesterTest, UnconfiguredTesterResolvesNothingAndReportsEmptySets) {
  makeTester();
  start();
  advance(4000);
  const base::NetTestReportStat r = stopAndReport();
  EXPECT_TRUE(r.successDomains.empty() && r.failedDomains.empty());
  EXPECT_TRUE(r.successUdpPorts.empty() && r.failedUdpPorts.empty());
  EXPECT_EQ(r.mtu, 65535);
  EXPECT_FALSE(r.isTcpAvailable);
  EXPECT_EQ(r.duration, 4000u);
  EXPECT_EQ(dns_->queries(), 0);
  EXPECT_EQ(log_count("[nt/et] no access point configured"), 1);
  EXPECT_EQ(log_count("[nt/dt] no public domain configured"), 1);
  EXPECT_EQ(log_count("success domains: null, fail domains: null, success udp ports: null, fail udp ports: null, "
                      "mtu: 65535, tcp: unavailable"),
            1);
}

TEST_F(NetworkTesterTest, ParametersComeOnlyFromTheirOwnKeys) {
  makeTester();
  base::NetTesterParameters p;
  tester_->setParameters(nullptr);
  setParameters(
      "{\"nt.et.ap_port\":8443,\"nt.et.et_port_list\":[1,2],\"nt.et.ap_list\":[\"127.0.0.9\"],"
      "\"nt.et.et_list\":[\"::1\"],\"nt.pt.public_domain_list\":[\"a.test\"],\"rtc.ap_port\":9}");
  onTester([&] { p = tester_->parameters(); });
  EXPECT_EQ(p.apPort, 8443);
  EXPECT_EQ(p.etPortList, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(p.apList, std::vector<std::string>{"127.0.0.9"});
  EXPECT_EQ(p.etList, std::vector<std::string>{"::1"});
  EXPECT_EQ(p.publicDomainList, std::vector<std::string>{"a.test"});
  tester_->setParameters(nullptr);
  onTester([&] { p = tester_->parameters(); });
  EXPECT_EQ(p.apPort, 8443);
}

TEST_F(NetworkTesterTest, ObserversAreKeptOnceAndDeadOnesSkipped) {
  makeTester();
  std::weak_ptr<base::INetworkTestObserver> same = observer_;
  tester_->registerObserver(same);
  auto gone = std::make_shared<testing::RecordingObserver>();
  std::weak_ptr<base::INetworkTestObserver> weakGone = gone;
  tester_->registerObserver(weakGone);
  auto never = std::make_shared<testing::RecordingObserver>();
  std::weak_ptr<base::INetworkTestObserver> weakNever = never;
  tester_->unregisterObserver(weakNever);
  onTester([] {});
  gone.reset();
  start();
  stopAndReport();
  onDefault([] {});
  EXPECT_EQ(observer_->reports().size(), 1u);

  std::weak_ptr<base::INetworkTestObserver> mine = observer_;
  tester_->unregisterObserver(mine);
  start();
  tester_->stopNetworkTest();
  onTester([] {});
  onDefault([] {});
  EXPECT_EQ(observer_->reports().size(), 1u);
}

TEST_F(NetworkTesterTest, WithoutAThreadSettersApplyAtOnceAndFactoriesGiveNothing) {
  makeTester();
  // The thread's name is taken, so a second tester has none.
  std::unique_ptr<base::NetworkTester> second;
  onDefault([&] { second.reset(new base::NetworkTester(*context_, kAppId, &clock_)); });
  ASSERT_FALSE(second->worker());
  second->setAppId("other");
  EXPECT_EQ(second->getAppId(), "other");
  second->setParameters("{\"nt.et.ap_port\":7}");
  EXPECT_EQ(second->parameters().apPort, 7);
  auto allocator = std::make_shared<commons::port_allocator>(40000, 40010);
  second->setPortAllocator(allocator);
  EXPECT_EQ(second->getPortAllocator(), allocator);
  commons::ip::sockaddr_t proxy = commons::ip::to_address("127.0.0.1", 1080);
  second->setProxyServer(&proxy);
  ASSERT_NE(second->getProxyServer(), nullptr);
  second->setProxyServer(nullptr);
  EXPECT_EQ(second->getProxyServer(), nullptr);

  int calls = 0, error = 0;
  auto handle = second->queryDns("a.test", [&](int e, const std::vector<std::string>& a) {
    ++calls;
    error = e;
    EXPECT_TRUE(a.empty());
  });
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(second->createTimer([] {}, 10), nullptr);
  EXPECT_EQ(second->createUdpServer(commons::udp_server_callbacks()), nullptr);
  EXPECT_EQ(second->createTcpClient(proxy, commons::tcp_client_callbacks()), nullptr);
  second->startNetworkTest();
  second->stopNetworkTest();
  onDefault([&] { second.reset(); });
}

TEST_F(NetworkTesterTest, SettingsReachTheTestsThroughTheirSignals) {
  makeTester();
  struct Listener : sigslot::has_slots<> {
    std::vector<std::string> seen;
  };
  Listener l;
  onTester([&] {
    base::NetworkTestSignals* s = tester_->signals();
    ASSERT_NE(s, nullptr);
    s->portAllocatorSet.connect(&l, [&l](std::shared_ptr<commons::port_allocator>& a) {
      l.seen.push_back(a ? "allocator" : "no allocator");
    });
    s->proxySet.connect(&l, [&l](const commons::socks5_client* p) {
      l.seen.push_back(p ? "proxy " + commons::ip::to_string(p->relay_address) : "no proxy");
    });
    s->networkChanged.connect(&l, [&l] { l.seen.push_back("network"); });
  });
  auto allocator = std::make_shared<commons::port_allocator>(40000, 40010);
  tester_->setPortAllocator(allocator);
  commons::ip::sockaddr_t proxy = commons::ip::to_address("127.0.0.1", 1080);
  tester_->setProxyServer(&proxy);
  tester_->setProxyServer(nullptr);
  onDefault([&] {
    commons::network::network_info_t info;
    info.network_type = commons::network::NETWORK_WIFI;
    info.dns_servers = {"127.0.0.1:1"};
    context_->networkMonitor()->onNetworkChange(std::move(info));
  });
  onTester([] {});
  onTester([&] { l.disconnect_all(); });
  EXPECT_EQ(l.seen, (std::vector<std::string>{"allocator", "proxy 127.0.0.1:1080", "no proxy", "network"}));
}

TEST_F(NetworkTesterTest, RefusedQueryAnswersInsteadOfWaiting) {
  makeTester();
  // A network without name servers: the DNS manager cannot start a query.
  onDefault([&] {
    commons::network::network_info_t info;
    info.network_type = commons::network::NETWORK_WIFI;
    context_->networkMonitor()->onNetworkChange(std::move(info));
  });
  onTester([] {});
  int calls = 0, error = 0;
  std::unique_ptr<commons::dns_parser> handle;
  onTester([&] {
    handle = tester_->queryDns("a.test", [&](int e, const std::vector<std::string>& a) {
      ++calls;
      error = e;
      EXPECT_TRUE(a.empty());
    });
    EXPECT_EQ(handle, nullptr);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(dns_->queries(), 0);
}

TEST_F(NetworkTesterTest, StoppingTheTesterDuringATestSendsNoReport) {
  makeTester();
  start();
  advance(2000);
  onDefault([&] { tester_.reset(); });
  onDefault([] {});
  EXPECT_TRUE(observer_->reports().empty());
}

}  // namespace
}  // namespace test
}  // namespace net
}  // namespace tavro
