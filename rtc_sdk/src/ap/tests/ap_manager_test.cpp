// The manager with a seeded source, a static resolver map and a manual clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <random>
#include <set>

#include "rtc_sdk/src/ap/ap_address.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

using commons::ip::sockaddr_t;

std::string text(const sockaddr_t& a) { return commons::ip::to_string(a); }

class ManagerTest : public ::testing::Test {
 protected:
  APEnvironment env(uint32_t seed = 7) {
    APEnvironment e;
    e.clock = &clock_;
    auto rng = std::make_shared<std::mt19937>(seed);
    e.random = [rng] { return static_cast<uint32_t>((*rng)()); };
    e.queryDns = [this](const std::string& host, APEnvironment::dns_callback cb) {
      queried_.push_back(host);
      auto it = resolver_.find(host);
      if (it == resolver_.end())
        cb(-1, {});
      else
        cb(0, it->second);
      return std::shared_ptr<void>(new int(0));
    };
    return e;
  }

  testing::ManualRtcClock clock_;
  std::map<std::string, std::vector<std::string>> resolver_;
  std::vector<std::string> queried_;
};

TEST_F(ManagerTest, SixIpv4TextsGiveThreeAddressesWithThreePortsAndTwins) {
  APManager m(env(), nullptr);
  m.updateAPList({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"});
  const std::list<sockaddr_t>& l = m.apList();
  ASSERT_EQ(l.size(), 18u);
  std::vector<sockaddr_t> v(l.begin(), l.end());
  std::set<std::string> chosen;
  std::map<std::string, std::set<uint16_t>> ports;
  for (size_t i = 0; i < v.size(); i += 2) {
    const sockaddr_t& twin = v[i];
    const sockaddr_t& self = v[i + 1];
    ASSERT_EQ(self.sa.sa_family, AF_INET);
    ASSERT_EQ(twin.sa.sa_family, AF_INET6);
    const unsigned char prefix[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(twin.sin6.sin6_addr.s6_addr, prefix, 12), 0);
    EXPECT_EQ(memcmp(twin.sin6.sin6_addr.s6_addr + 12, &self.sin.sin_addr, 4), 0);
    EXPECT_EQ(twin.sin6.sin6_port, self.sin.sin_port);
    chosen.insert(commons::ip::address_text(self));
    ports[commons::ip::address_text(self)].insert(ntohs(self.sin.sin_port));
  }
  EXPECT_EQ(chosen.size(), 3u);
  for (const auto& p : ports) EXPECT_EQ(p.second, (std::set<uint16_t>{8000, 1080, 25000}));
  // Neighbours in one pass use different ports.
  EXPECT_NE(ntohs(v[1].sin.sin_port), ntohs(v[3].sin.sin_port));
}

TEST_F(ManagerTest, PortsRotateAcrossPasses) {
  APManager m(env(), nullptr);
  std::list<APManager::APServer> servers;
  m.generateAPServerList({"a", "b", "c", "d"}, servers);
  std::vector<std::string> got;
  for (const auto& s : servers) got.push_back(s.address + ":" + std::to_string(s.port));
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6),
            (std::vector<std::string>{"a:8000", "b:1080", "c:25000", "d:8000", "a:1080", "b:25000"}));
}

TEST_F(ManagerTest, CustomizedListWithPortStaysWhole) {
  APManager m(env(), nullptr);
  m.updateDefaultAPList({"10.0.0.1", "10.0.0.2", "0.0.0.0", "ap.example", "1.2.3", "10.0.0.3", "10.0.0.4",
                         "64:ff9b::a00:9"},
                        8443);
  std::vector<std::string> got;
  for (const sockaddr_t& a : m.apList()) got.push_back(text(a));
  EXPECT_EQ(got, (std::vector<std::string>{"[64:ff9b::a00:1]:8443", "10.0.0.1:8443", "[64:ff9b::a00:2]:8443",
                                           "10.0.0.2:8443", "[64:ff9b::a00:3]:8443", "10.0.0.3:8443",
                                           "[64:ff9b::a00:4]:8443", "10.0.0.4:8443", "10.0.0.9:8443",
                                           "[64:ff9b::a00:9]:8443"}));
  EXPECT_TRUE(queried_.empty());
}

TEST_F(ManagerTest, CustomizedListWithoutPortIsReducedAndDropsNonLiterals) {
  APManager m(env(), nullptr);
  m.updateDefaultAPList({"0.0.0.0", "ap.example", "1.2.3", "10.0.0.1", "::ffff:10.0.0.2"}, 0);
  std::set<std::string> v4;
  for (const sockaddr_t& a : m.apList())
    if (a.sa.sa_family == AF_INET) v4.insert(commons::ip::address_text(a));
  EXPECT_EQ(v4, (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(m.apList().size(), 12u);
}

TEST_F(ManagerTest, NothingConfiguredResolvesNothing) {
  APManager m(env(), nullptr);
  EXPECT_TRUE(m.apList().empty());
  EXPECT_TRUE(queried_.empty());
  EXPECT_FALSE(m.dnsRetryPending());
  clock_.advance(60000);
  EXPECT_TRUE(queried_.empty());
}

TEST_F(ManagerTest, FallbackThenDnsAnswerRebuildsTheList) {
  APManager::DefaultConfig config;
  config.hostList = {"ap.test"};
  config.fallbackIpList = {"10.9.9.1", "fe80::1%eth0", "name"};
  resolver_["ap.test"] = {"10.1.0.1", "10.1.0.2", "10.1.0.3", "10.1.0.4"};
  APManager m(env(), &config);
  EXPECT_EQ(queried_, std::vector<std::string>{"ap.test"});
  EXPECT_FALSE(m.dnsRetryPending());
  std::set<std::string> v4, v6;
  for (const sockaddr_t& a : m.apList())
    (commons::ip::is_ipv4_compatible(a) ? v4 : v6).insert(commons::ip::address_text(a));
  // Three answered addresses fill the IPv4 slots; the IPv6 slots are topped
  // up from the previous list, where the fall-back address's NAT64 twin
  // counts as its IPv4 text and so returns.
  EXPECT_EQ(v4.size(), 4u);
  EXPECT_EQ(v4.count("10.9.9.1"), 1u);
  EXPECT_EQ(v6, std::set<std::string>{"fe80::1"});
}

TEST_F(ManagerTest, DnsFailureRetriesEveryFifteenSecondsThreeTimes) {
  APManager::DefaultConfig config;
  config.hostList = {"down.test"};
  APManager m(env(), &config);
  EXPECT_EQ(queried_.size(), 1u);
  clock_.advance(14999);
  EXPECT_EQ(queried_.size(), 1u);
  clock_.advance(1);
  EXPECT_EQ(queried_.size(), 2u);
  clock_.advance(30000);
  EXPECT_EQ(queried_.size(), 4u);
  EXPECT_EQ(m.dnsRetryCount(), 3u);
  clock_.advance(15000);
  EXPECT_FALSE(m.dnsRetryPending());
  clock_.advance(60000);
  EXPECT_EQ(queried_.size(), 4u);
}

TEST_F(ManagerTest, WanAddressesKeepThreeNewestAndMultiIpFromTheSecond) {
  APManager m(env(), nullptr);
  m.updateWanIp("1.1.1.1", APManager::WAN_IP_AP);
  m.updateWanIp("1.1.1.1", APManager::WAN_IP_AP);
  EXPECT_FALSE(m.isMultiIp());
  m.updateWanIp("2.2.2.2", APManager::WAN_IP_AP);
  EXPECT_TRUE(m.isMultiIp());
  m.updateWanIp("3.3.3.3", APManager::WAN_IP_AP);
  m.updateWanIp("4.4.4.4", APManager::WAN_IP_AP);
  EXPECT_EQ(m.wanIps(), (std::set<std::string>{"2.2.2.2", "3.3.3.3", "4.4.4.4"}));
  m.updateWanIp("", APManager::WAN_IP_AP);
  EXPECT_EQ(m.wanIps().size(), 3u);
}

TEST_F(ManagerTest, ClientsFollowTheListAndNetworkChanges) {
  APManager m(env(), nullptr);
  std::unique_ptr<APClient> c = m.createAPClient();
  EXPECT_EQ(m.findClient(c.get()), c.get());
  EXPECT_EQ(m.findClient(nullptr), nullptr);
  m.updateDefaultAPList({"10.0.0.1"}, 9000);
  EXPECT_EQ(c->selector().available().size(), 2u);
  sigslot::signal3<bool, int, int> changed;
  m.setNetworkChangedSignal(&changed);
  changed.emit(true, 0, 1);
  EXPECT_EQ(c->selector().available().size(), 2u);  // rebuilt from the customized list
  c.reset();
  EXPECT_EQ(m.findClient(nullptr), nullptr);
  m.setNetworkChangedSignal(nullptr);
  changed.emit(false, 0, 0);
}

TEST_F(ManagerTest, UnclassifiedIpv6NetworkAsksTwoNat64AndTwoPureServers) {
  NetworkMonitor monitor{NetworkMonitorHost()};
  commons::network::network_info_t info;
  info.network_type = 1;
  info.ipv6 = "2001:db8::99";
  monitor.onNetworkChange(std::move(info));
  ASSERT_EQ(monitor.ipType(), NetworkMonitor::kIpv6Unclassified);
  APEnvironment e = env();
  e.monitor = &monitor;
  APManager m(e, nullptr);
  m.updateDefaultAPList({"64:ff9b::a00:1", "64:ff9b::a00:2", "64:ff9b::a00:3", "2001:db8::1", "2001:db8::2",
                         "2001:db8::3"},
                        9);
  std::unique_ptr<APClient> c = m.createAPClient();
  EXPECT_EQ(c->requireInCallAddress(1, "c", "k", 1, 1, "s", ""), 0);
  EXPECT_EQ(c->selector().inuseSize(0, APSelector::kIpv6Compatible), 2u);
  EXPECT_EQ(c->selector().inuseSize(0, APSelector::kIpv6Other), 2u);
  EXPECT_EQ(c->selector().inuseSize(0, APSelector::kIpv4), 0u);
}

TEST_F(ManagerTest, CallClientAnswersConfiguredListsForVurAndStunOnly) {
  APManager m(env(), nullptr);
  APManager::CallClientSettings s;
  s.vurList = [] { return std::vector<std::string>{"10.0.0.7"}; };
  s.vurPort = [] { return uint16_t(4001); };
  s.stunList = [] { return std::vector<std::string>{}; };
  s.loginStrategy = [] { return 3; };
  std::unique_ptr<APClient> c = m.prepareCallClient(std::move(s));
  EXPECT_EQ(c->loginStrategy(), 3);
  EXPECT_EQ(c->requireInCallAddress(1, "c", "k", 1, 1, "s", ""), -20);
  EXPECT_FALSE(c->hasTimer());
}

}  // namespace
}  // namespace base
}  // namespace tavro
