#include "rtc_sdk_private/src/call_engine/zezi/zezi_selector.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_address.h"
#include "rtc_sdk/src/base/ip_nat64.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace {

using commons::ip::sockaddr_t;
using commons::ip::to_address;
using commons::ip::to_string;
using testing::ManualRtcClock;

// Documentation-range addresses: data only, nothing is sent in these tests.
const std::vector<std::string> kSixV4 = {"192.0.2.1", "192.0.2.2", "192.0.2.3",
                                         "192.0.2.4", "192.0.2.5", "192.0.2.6"};

// A seeded source, so shuffles differ between calls but repeat between runs.
std::function<int()> seeded(unsigned seed) {
  auto state = std::make_shared<unsigned>(seed);
  return [state] {
    *state = *state * 1103515245u + 12345u;
    return static_cast<int>((*state >> 16) & 0x7FFF);
  };
}

struct Census {
  std::map<int, int> byType;                           // ip type -> servers
  std::map<std::string, std::set<uint16_t>> v4Ports;  // IPv4 text -> ports
};

Census census(const ZeziSelector& s) {
  Census c;
  for (const auto& server : s.servers()) {
    ++c.byType[server->ipType];
    if (server->address.sa.sa_family == AF_INET)
      c.v4Ports[commons::ip::address_text(server->address)].insert(ntohs(server->address.sin.sin_port));
  }
  return c;
}

const std::set<uint16_t> kAllPorts = {8000, 1080, 25000};

TEST(ZeziSelector, ListUpdatesKeepThreeAddressesPerFamilyEachWithTheThreePortsAndTwins) {
  ManualRtcClock clock;
  {
    ZeziSelector s(clock, seeded(1));
    EXPECT_TRUE(s.servers().empty());  // nothing built in unless configured
    s.updateServerList(kSixV4);
    const Census c = census(s);
    EXPECT_EQ(c.byType.at(ZeziSelector::kIpv4), 9);
    EXPECT_EQ(c.byType.at(ZeziSelector::kIpv6Nat64), 9);
    EXPECT_EQ(c.byType.count(ZeziSelector::kIpv6Pure), 0u);
    ASSERT_EQ(c.v4Ports.size(), 3u);
    for (const auto& kv : c.v4Ports) EXPECT_EQ(kv.second, kAllPorts) << kv.first;
    // Every twin is the NAT64 form of an IPv4 server on the same port.
    for (const auto& server : s.servers()) {
      if (server->ipType == ZeziSelector::kIpv6Nat64) {
        EXPECT_EQ(c.v4Ports.count(commons::ip::address_text(server->address)), 1u);
      }
    }
  }
  {
    std::vector<std::string> builtin = kSixV4;
    builtin.push_back("2001:db8::1");
    builtin.push_back("2001:db8::2");
    ZeziSelector s(clock, seeded(2), builtin);
    const Census c = census(s);
    EXPECT_EQ(c.byType.at(ZeziSelector::kIpv4), 9);
    EXPECT_EQ(c.byType.at(ZeziSelector::kIpv6Nat64), 9);
    EXPECT_EQ(c.byType.at(ZeziSelector::kIpv6Pure), 6);
    EXPECT_EQ(s.avail_size(ZeziSelector::kIpv6Any), 15u);
  }
  {
    // One new address while four others are held: it and two of the four.
    ZeziSelector s(clock, seeded(3));
    s.updateServerList2({{"192.0.2.11", 8000}, {"192.0.2.12", 8000}, {"192.0.2.13", 8000}, {"192.0.2.14", 8000}});
    s.updateServerList(std::vector<std::string>{"192.0.2.20"});
    const Census c = census(s);
    ASSERT_EQ(c.v4Ports.size(), 3u);
    EXPECT_EQ(c.v4Ports.count("192.0.2.20"), 1u);
    for (const auto& kv : c.v4Ports) {
      EXPECT_EQ(kv.second, kAllPorts) << kv.first;
      EXPECT_TRUE(kv.first == "192.0.2.20" || kv.first.rfind("192.0.2.1", 0) == 0) << kv.first;
    }
  }
  {
    // The IPv4-mapped form of an address given as text too counts once;
    // names and the unspecified address are dropped.
    ZeziSelector s(clock, seeded(4));
    s.updateServerList(std::vector<std::string>{"::ffff:192.0.2.7", "192.0.2.7", "zezi.example", "0.0.0.0"});
    const Census c = census(s);
    ASSERT_EQ(c.v4Ports.size(), 1u);
    EXPECT_EQ(c.v4Ports.begin()->first, "192.0.2.7");
    EXPECT_EQ(c.byType.at(ZeziSelector::kIpv4), 3);
  }
}

TEST(ZeziSelector, ShufflesComeFromTheInjectedSourceAndTheNewestServerIsTriedFirst) {
  ManualRtcClock clock;
  ZeziSelector s(clock, [] { return 0; });
  // With 0 every step swaps with the first: a..f -> f, a, b, c, d, e.
  s.updateServerList(kSixV4);
  sockaddr_t out;
  ASSERT_TRUE(s.select(out, ZeziSelector::kIpv4));
  // The last expanded entry is the third text (192.0.2.2) of pass 2: port index (2 + 2) % 3.
  EXPECT_EQ(to_string(out), "192.0.2.2:1080");
  ASSERT_TRUE(s.select(out, ZeziSelector::kIpv6Nat64));
  EXPECT_EQ(to_string(out), "[64:ff9b::c000:202]:1080");  // its twin, added just before it
}

TEST(ZeziSelector, FailuresBackOffDoublingToThirtySecondsAndASuccessResetsAndLeads) {
  ManualRtcClock clock;
  ZeziSelector s(clock);
  s.updateServerList2({{"192.0.2.1", 8000}, {"192.0.2.2", 8000}});
  const sockaddr_t a = to_address("192.0.2.1", 8000);
  std::vector<uint32_t> backoffs;
  auto serverA = [&]() -> ZeziSelector::Server* {
    for (const auto& sv : s.servers())
      if (to_string(sv->address) == "192.0.2.1:8000") return sv.get();
    return nullptr;
  };
  auto selectA = [&] {
    // Wait out any back-off, then take servers until A comes.
    clock.advance(serverA()->backoffMs + 1);
    sockaddr_t out;
    for (int i = 0; i < 4; ++i) {
      if (!s.select(out, ZeziSelector::kIpv4)) return false;
      if (to_string(out) == "192.0.2.1:8000") return true;
      s.reportFailure(out, 0);  // back at the end, no back-off
    }
    return false;
  };
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(selectA()) << i;
    s.reportFailure(a, 7);
    backoffs.push_back(serverA()->backoffMs);
    EXPECT_EQ(serverA()->timeMs, static_cast<int64_t>(clock.steadyMs()) + backoffs.back());
  }
  EXPECT_EQ(backoffs, (std::vector<uint32_t>{4000, 8000, 16000, 30000, 30000}));

  // Disabled until its time: another server is chosen meanwhile.
  sockaddr_t out;
  ASSERT_TRUE(s.select(out, ZeziSelector::kIpv4));
  EXPECT_EQ(to_string(out), "192.0.2.2:8000");
  s.reportFailure(out, 0);

  ASSERT_TRUE(selectA());
  s.reportSuccess(a);
  EXPECT_TRUE(serverA()->succeeded);
  EXPECT_EQ(serverA()->backoffMs, 0u);
  ASSERT_TRUE(s.select(out, ZeziSelector::kIpv4));
  EXPECT_EQ(to_string(out), "192.0.2.1:8000");  // moved to the front
  s.reportFailure(a, 7);
  EXPECT_EQ(serverA()->backoffMs, 4000u);
  ASSERT_TRUE(selectA());
  s.reportFailure(a, 7);
  EXPECT_EQ(serverA()->backoffMs, 4000u);  // a server that once answered never waits longer

  // An address not in use changes nothing.
  s.reportFailure(to_address("192.0.2.9", 8000), 7);
  s.reportSuccess(to_address("192.0.2.2", 8000));
  EXPECT_EQ(s.inuse_size(ZeziSelector::kIpv4), 0u);
}

TEST(ZeziSelector, SelectionMatchesTheTypeExactlyWhileCountsOfTypeOneTakeBothIpv6Kinds) {
  ManualRtcClock clock;
  ZeziSelector s(clock);
  s.updateServerList2({{"2001:db8::5", 8000}, {"fe80::1%eth0", 8000}});
  // A zone suffix cannot be parsed: all-zero IPv6, type 3, no twin.
  EXPECT_EQ(s.servers().size(), 2u);
  EXPECT_EQ(s.avail_size(ZeziSelector::kIpv6Any), 2u);
  EXPECT_EQ(s.avail_size(ZeziSelector::kIpv6Pure), 2u);
  sockaddr_t out;
  EXPECT_FALSE(s.select(out, ZeziSelector::kIpv6Nat64));
  s.updateServerList2({{"::ffff:192.0.2.8", 25000}});  // type 2 with its IPv4 twin
  EXPECT_EQ(s.avail_size(ZeziSelector::kIpv6Any), 3u);
  EXPECT_EQ(s.avail_size(ZeziSelector::kIpv4), 1u);
  ASSERT_TRUE(s.select(out, ZeziSelector::kIpv6Nat64));
  EXPECT_EQ(to_string(out), "[::ffff:192.0.2.8]:25000");
  EXPECT_EQ(s.inuse_size(ZeziSelector::kIpv6Any), 1u);
  EXPECT_FALSE(s.select(out, ZeziSelector::kIpv6Nat64));
  // A name passed straight through stays as an all-zero server of type 0.
  s.updateServerList2({{"zezi.example", 8000}});
  EXPECT_EQ(commons::ip::address_text(s.servers().front()->address), "");
}

TEST(ZeziSelector, TimeOutReturnsServersInUseForTheWholeSpanOldestFirst) {
  ManualRtcClock clock;
  ZeziSelector s(clock);
  s.updateServerList2({{"192.0.2.1", 8000}, {"192.0.2.2", 8000}});
  sockaddr_t first, second;
  ASSERT_TRUE(s.select(first, ZeziSelector::kIpv4));
  clock.advance(1);
  ASSERT_TRUE(s.select(second, ZeziSelector::kIpv4));
  clock.advance(1998);
  std::list<sockaddr_t> out;
  EXPECT_EQ(s.checkTimeout(2000, &out), 0);  // 1999 ms
  clock.advance(1);
  EXPECT_EQ(s.checkTimeout(2000, &out), 1);  // 2000 ms for the first only
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(to_string(out.front()), to_string(first));
  EXPECT_EQ(s.inuse_size(ZeziSelector::kIpv4), 1u);
  // Only servers still waited for count as in use (same address and port).
  EXPECT_FALSE(s.isInUse(first));
  EXPECT_TRUE(s.isInUse(second));
  sockaddr_t otherPort = second;
  otherPort.sin.sin_port = htons(8001);
  EXPECT_FALSE(s.isInUse(otherPort));
  // Returned without back-off: at once selectable again.
  sockaddr_t again;
  ASSERT_TRUE(s.select(again, ZeziSelector::kIpv4));
  EXPECT_EQ(to_string(again), to_string(first));
  s.recycleAll();
  EXPECT_EQ(s.inuse_size(ZeziSelector::kIpv4), 0u);
  EXPECT_EQ(s.avail_size(ZeziSelector::kIpv4), 2u);
}

TEST(Nat64, CompatibleAddressesAndTheNat64FormOfIpv4) {
  struct Row {
    const char* text;
    bool compatible;
  };
  const Row rows[] = {{"192.0.2.1", true},       {"::ffff:192.0.2.1", true}, {"64:ff9b::c000:201", true},
                      {"2001:db8::1", false},    {"::1", false},             {"", false}};
  for (const Row& r : rows) EXPECT_EQ(commons::ip::is_ipv4_compatible(to_address(r.text, 1)), r.compatible) << r.text;
  EXPECT_EQ(to_string(commons::ip::to_ipv6_address(to_address("192.0.2.1", 8000))), "[64:ff9b::c000:201]:8000");
  EXPECT_EQ(to_string(commons::ip::to_ipv6_address(to_address("2001:db8::1", 80))), "[2001:db8::1]:80");
  EXPECT_EQ(commons::ip::to_ipv6_address(to_address("name", 80)).sa.sa_family, 0);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
