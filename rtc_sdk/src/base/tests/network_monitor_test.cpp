#include "rtc_sdk/src/base/network_monitor.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "rtc_sdk/src/base/log.h"

namespace net = tavro::commons::network;
using tavro::base::NetworkMonitor;
using tavro::base::NetworkMonitorHost;

namespace {

net::network_info_t record(const std::string& ipv4, const std::string& gw4, const std::string& ipv6,
                           const std::string& gw6, int type) {
  net::network_info_t r;
  r.ipv4 = ipv4;
  r.ipv4_gateway = gw4;
  r.ipv6 = ipv6;
  r.ipv6_gateway = gw6;
  r.network_type = type;
  return r;
}

struct Ipv6OnlyCase {
  const char* name;
  net::network_info_t info;
  bool prefer;
  bool expected;
};

TEST(NetworkMonitorTest, Ipv6OnlyRule) {
  const std::string g6 = "2001:db8::5";
  const Ipv6OnlyCase cases[] = {
      {"private v4 with gateway", record("192.168.1.4", "192.168.1.1", g6, "fe80::1", 1), false, false},
      {"private v4, no gateway, v6 gateway", record("192.168.1.4", "", g6, "fe80::1", 1), false, true},
      {"private v4, no gateways at all", record("192.168.1.4", "", g6, "", 1), false, false},
      {"no v4 on 2G", record("", "", g6, "", 3), false, false},
      {"no v4 on LAN", record("", "", g6, "", 1), false, true},
      {"no v4 on WiFi", record("", "", g6, "", 2), false, true},
      {"172.16.20 is usable", record("172.16.20.1", "", g6, "fe80::1", 1), false, false},
      {"172.16.3 is private", record("172.16.3.1", "", g6, "fe80::1", 1), false, true},
      {"172.17 is public", record("172.17.0.1", "", g6, "fe80::1", 1), false, false},
      {"10.1 is public here", record("10.1.0.1", "", g6, "fe80::1", 1), false, false},
      {"link-local v4 not usable", record("169.254.3.3", "", g6, "fe80::1", 1), false, true},
      {"link-local v6 is not global", record("", "", "fe80::2", "fe80::1", 1), false, false},
      {"prefer: global v6 wins over v4", record("8.8.4.4", "", g6, "", 3), true, true},
      {"prefer: link-local v6", record("", "", "fe80::2", "fe80::1", 1), true, false},
  };
  for (const auto& c : cases) {
    NetworkMonitor m{NetworkMonitorHost{}};
    m.setPreferIpv6(c.prefer);
    net::network_info_t copy = c.info;
    m.onNetworkChange(std::move(copy));
    EXPECT_EQ(m.isIpv6Only(), c.expected) << c.name;
    EXPECT_EQ(m.ipType(), c.expected ? 1 : 0) << c.name;
  }
}

struct Recorder : sigslot::has_slots<> {
  std::vector<std::tuple<bool, int, int>> changes;
  std::vector<std::pair<std::vector<std::string>, bool>> dns;
  void attach(NetworkMonitor& m) {
    m.networkChangedSignal.connect(this, [this](bool c, int o, int n) { changes.emplace_back(c, o, n); });
    m.networkDnsChangedSignal.connect(
        this, [this](const std::vector<std::string>& s, bool v6) { dns.emplace_back(s, v6); });
  }
};

TEST(NetworkMonitorTest, SameRecordTwiceSignalsOnceButForgetsPrefixBothTimes) {
  NetworkMonitor m{NetworkMonitorHost{}};
  Recorder r;
  r.attach(m);
  const std::string first_id = m.currentNetworkId();
  auto info = record("192.168.1.4", "192.168.1.1", "", "", 1);
  info.dns_servers = {"127.0.0.1"};
  auto again = info;
  m.onNetworkChange(std::move(info));
  ASSERT_EQ(r.changes.size(), 1u);
  EXPECT_EQ(r.changes[0], std::make_tuple(false, -1, 1));
  ASSERT_EQ(r.dns.size(), 1u);
  EXPECT_EQ(r.dns[0].first, std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(r.dns[0].second);
  const std::string id = m.currentNetworkId();
  EXPECT_NE(id, first_id);
  EXPECT_EQ(m.networkInfo().network_id, id);

  ASSERT_TRUE(m.do_updateIpv6Prefix("64:ff9b::1"));
  m.onNetworkChange(std::move(again));
  EXPECT_EQ(r.changes.size(), 1u);
  EXPECT_EQ(m.currentNetworkId(), id);
  EXPECT_TRUE(m.nat64Prefix().empty());
}

TEST(NetworkMonitorTest, ChangeOfOnlyTheIpv6AnswerRenewsIdAndSignalsSameType) {
  NetworkMonitor m{NetworkMonitorHost{}};
  Recorder r;
  m.onNetworkChange(record("192.168.1.4", "192.168.1.1", "2001:db8::5", "fe80::1", 1));
  r.attach(m);
  const std::string id = m.currentNetworkId();
  m.onNetworkChange(record("192.168.1.4", "", "2001:db8::5", "fe80::1", 1));
  ASSERT_EQ(r.changes.size(), 1u);
  EXPECT_EQ(r.changes[0], std::make_tuple(true, 1, 1));
  EXPECT_NE(m.currentNetworkId(), id);
  ASSERT_EQ(r.dns.size(), 1u);
  EXPECT_TRUE(r.dns[0].second);
}

TEST(NetworkMonitorTest, DecideIpTypeClassifiesOnlyWhenUnclassified) {
  const struct {
    const char* address;
    int expected;
  } cases[] = {
      {"64:ff9b::c000:201", 2}, {"::ffff:192.0.2.1", 2}, {"192.0.2.1", 2},
      {"2001:db8::9", 3},       {"not-an-address", 3},
  };
  for (const auto& c : cases) {
    NetworkMonitor m{NetworkMonitorHost{}};
    m.onNetworkChange(record("", "", "2001:db8::5", "", 1));
    ASSERT_EQ(m.ipType(), 1);
    m.decideIpType(c.address);
    EXPECT_EQ(m.ipType(), c.expected) << c.address;
    // A classified network is not classified again.
    m.decideIpType("2001:db8::9");
    EXPECT_EQ(m.ipType(), c.expected) << c.address;
  }
  NetworkMonitor v4{NetworkMonitorHost{}};
  v4.decideIpType("64:ff9b::1");
  EXPECT_EQ(v4.ipType(), 0);
}

TEST(NetworkMonitorTest, PrefixLearning) {
  NetworkMonitor m{NetworkMonitorHost{}};
  EXPECT_FALSE(m.do_updateIpv6Prefix("192.0.2.1"));
  EXPECT_TRUE(m.nat64Prefix().empty());
  ASSERT_TRUE(m.updateIpv6Prefix("2001:db8:1:2:3:4:c000:201"));
  unsigned char expect[16];
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8:1:2:3:4::", expect), 1);
  EXPECT_EQ(m.nat64Prefix(), std::string(reinterpret_cast<char*>(expect), 12));
  EXPECT_FALSE(m.updateIpv6Prefix("64:ff9b::1"));
  // Text with ':' that does not parse still counts, as zeros.
  EXPECT_TRUE(m.do_updateIpv6Prefix("zz:zz"));
  EXPECT_EQ(m.nat64Prefix(), std::string(12, '\0'));
}

TEST(NetworkMonitorTest, PrefixDiscoveryRetriesUntilAnAnswerYieldsOne) {
  std::vector<std::function<void()>> deferred;
  std::vector<unsigned long> delays;
  std::vector<std::function<void(int, const std::vector<std::string>&)>> queries;
  int released = 0;
  NetworkMonitorHost host;
  host.defer_on_default_worker = [&](std::function<void()> t, unsigned long delay_ms) {
    deferred.push_back(std::move(t));
    delays.push_back(delay_ms);
  };
  host.query_dns = [&](const std::string& name, std::function<void(int, const std::vector<std::string>&)> done) {
    EXPECT_EQ(name, "probe.invalid");
    queries.push_back(std::move(done));
    return std::shared_ptr<void>(new int(0), [&](void* p) {
      ++released;
      delete static_cast<int*>(p);
    });
  };
  NetworkMonitor m(host);
  int responses = 0;
  sigslot::has_slots<> receiver;
  m.dns64ResponsedSignal.connect(&receiver, [&] { ++responses; });
  m.setDns64ProbeHost("probe.invalid");
  m.onNetworkChange(record("", "", "2001:db8::5", "", 1));

  m.requestDns64Prefix();
  ASSERT_EQ(queries.size(), 1u);
  queries[0](-1, {});  // failed answer: asked again a second later, never at once
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_GE(delays[0], 1000u);
  deferred[0]();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(released, 1);  // the previous handle went
  queries[1](0, {"192.0.2.1", "64:ff9b::c000:201"});
  EXPECT_EQ(responses, 1);
  EXPECT_EQ(deferred.size(), 1u);
  EXPECT_EQ(m.nat64Prefix().substr(0, 4), std::string("\x00\x64\xff\x9b", 4));
}

TEST(NetworkMonitorTest, AsyncChangeWithoutWorkerDoesNothingAndWithWorkerPostsACopy) {
  NetworkMonitor none{NetworkMonitorHost{}};
  auto info = record("192.0.2.7", "", "", "", 2);
  none.onAsyncNetworkChange(info);
  EXPECT_EQ(none.networkInfo().network_type, -1);

  std::vector<std::function<void()>> posted;
  NetworkMonitorHost host;
  host.post_to_default_worker = [&](std::function<void()> t) {
    posted.push_back(std::move(t));
    return true;
  };
  NetworkMonitor m(host);
  m.onAsyncNetworkChange(info);
  info.ipv4 = "changed after posting";
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_EQ(m.networkInfo().ipv4, "192.0.2.7");
  EXPECT_EQ(m.networkInfo().network_type, 2);
}

TEST(NetworkMonitorTest, Masking) {
  EXPECT_EQ(NetworkMonitor::maskSsid("ab"), "****");
  EXPECT_EQ(NetworkMonitor::maskSsid("home"), "h****e");
  EXPECT_EQ(NetworkMonitor::maskMiddle("192.168.100.200", 45, 46), "192.168.100.200");
  const std::string longer(100, 'x');
  const std::string masked = NetworkMonitor::maskMiddle(longer, 45, 46);
  EXPECT_EQ(masked.substr(0, 46), std::string(46, 'x'));
  EXPECT_EQ(masked.substr(46, 8), std::string(8, '*'));
  EXPECT_EQ(masked.substr(54), std::string(46, 'x'));
}

TEST(NetworkMonitorTest, LocalAddressesMatchTheHostWithoutLoopback) {
  const std::vector<std::string> got = net::local_addresses();
  for (const auto& a : got) {
    EXPECT_NE(a.rfind("127.0.0.", 0), 0u) << a;
    EXPECT_NE(a, "::1");
    EXPECT_FALSE(a.empty());
  }
  // Same count as the host's own non-"lo" IPv4/IPv6 entries.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  size_t expected = 0;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || std::string(it->ifa_name).rfind("lo", 0) == 0) continue;
    if (it->ifa_addr->sa_family == AF_INET || it->ifa_addr->sa_family == AF_INET6) ++expected;
  }
  freeifaddrs(list);
  EXPECT_LE(got.size(), expected);

  NetworkMonitor m{NetworkMonitorHost{}};
  m.updateNetworkInfo();
  EXPECT_EQ(m.networkInfo().network_type, 1);
  if (!got.empty()) {
    const bool first_is_v4 = got[0].find(':') == std::string::npos;
    EXPECT_EQ(m.networkInfo().ipv4, first_is_v4 ? got[0] : std::string());
  }
}

}  // namespace
