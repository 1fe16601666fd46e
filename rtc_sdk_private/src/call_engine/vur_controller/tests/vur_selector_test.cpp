#include "rtc_sdk_private/src/call_engine/vur_controller/vur_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace {

using commons::ip::sockaddr_t;
using commons::ip::to_string;

protocol::vur_address_info rec(const std::string& ip, uint16_t port, const std::string& ticket = "t") {
  protocol::vur_address_info r;
  r.ip = ip;
  r.port = port;
  r.ticket = ticket + ip;
  return r;
}

class VurSelectorTest : public ::testing::Test {
 protected:
  // Hands out everything available, in order, as address texts.
  std::vector<std::string> drain(bool ipv4 = true) {
    std::vector<std::string> out;
    sockaddr_t a;
    std::string t;
    while (selector.select(a, t, ipv4)) out.push_back(to_string(a));
    return out;
  }
  testing::ManualRtcClock clock;
  VurSelector selector{clock};
};

TEST_F(VurSelectorTest, AnswerGoesBeforeServersAlreadyAvailableInItsOwnOrder) {
  selector.updateVurList({rec("10.1.0.1", 1), rec("10.1.0.2", 2)});
  selector.updateVurList({rec("10.2.0.1", 1), rec("10.2.0.2", 2), rec("10.2.0.3", 3), rec("10.1.0.2", 2)});
  EXPECT_EQ(selector.serverCount(), 5u);
  EXPECT_EQ(drain(), (std::vector<std::string>{"10.2.0.1:1", "10.2.0.2:2", "10.2.0.3:3", "10.1.0.1:1", "10.1.0.2:2"}));
}

TEST_F(VurSelectorTest, EmptyAnswerAndDuplicatesChangeNothing) {
  selector.updateVurList({});
  EXPECT_EQ(selector.serverCount(), 0u);
  sockaddr_t a;
  std::string t;
  EXPECT_FALSE(selector.select(a, t, true));
  selector.updateVurList({rec("10.0.0.9", 9), rec("10.0.0.9", 9)});
  EXPECT_EQ(selector.serverCount(), 1u);
  ASSERT_TRUE(selector.select(a, t, true));
  EXPECT_EQ(t, "t10.0.0.9");
}

TEST_F(VurSelectorTest, AddressMatchTable) {
  struct Row {
    std::string a;
    uint16_t pa;
    std::string b;
    uint16_t pb;
    bool match;
  } rows[] = {
      {"1.2.3.4", 80, "1.2.3.4", 80, true},
      {"1.2.3.4", 80, "1.2.3.4", 81, false},
      {"1.2.3.4", 80, "::ffff:1.2.3.4", 80, true},
      {"1.2.3.4", 80, "64:ff9b::1.2.3.4", 80, true},
      {"1.2.3.4", 80, "2001:db8::1.2.3.4", 80, false},
      {"::ffff:1.2.3.4", 80, "64:ff9b::102:304", 80, true},
      {"2001:db8::1", 80, "2001:db8::1", 80, true},
      {"2001:db8::1", 80, "2001:db8::2", 80, false},
      {"", 0, "0.0.0.0", 0, true},
      {"", 0, "1.2.3.4", 0, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(VurSelector::matches(VurSelector::toAddress(r.a, r.pa), VurSelector::toAddress(r.b, r.pb)), r.match)
        << r.a << " vs " << r.b;
  }
  EXPECT_EQ(VurSelector::toAddress("1.2.3", 1).sa.sa_family, 0);
  EXPECT_EQ(VurSelector::toAddress("1.2.3.x", 1).sa.sa_family, 0);
}

TEST_F(VurSelectorTest, Ipv4ServerListedAgainInMappedFormIsTheSameServer) {
  selector.updateVurList({rec("1.2.3.4", 80)});
  selector.updateVurList({rec("::ffff:1.2.3.4", 80)});
  EXPECT_EQ(selector.serverCount(), 1u);
}

TEST_F(VurSelectorTest, Ipv6OnlyNetworkGetsNat64FormAndIpv4NetworkSkipsIpv6Servers) {
  selector.updateVurList({rec("2001:db8::7", 7), rec("192.0.2.33", 443)});
  sockaddr_t a;
  std::string t;
  ASSERT_TRUE(selector.select(a, t, true));
  EXPECT_EQ(to_string(a), "192.0.2.33:443");
  EXPECT_FALSE(selector.select(a, t, true));  // the IPv6 one stays available
  EXPECT_EQ(selector.availableCount(), 1u);
  selector.recycleAll();
  clock.advance(1);
  EXPECT_EQ(drain(false), (std::vector<std::string>{"[2001:db8::7]:7", "[64:ff9b::c000:221]:443"}));
}

TEST_F(VurSelectorTest, UnsetAddressIsNeverHandedOutAndIsOneServer) {
  selector.updateVurList({rec("0.0.0.0", 1), rec("", 1), rec("bad", 1)});
  EXPECT_EQ(selector.serverCount(), 1u);
  EXPECT_TRUE(drain(true).empty());
  EXPECT_TRUE(drain(false).empty());
}

TEST_F(VurSelectorTest, Type1FailureComesBackOnlyWhenListedAgainAndThenFirst) {
  selector.updateVurList({rec("10.0.0.1", 1), rec("10.0.0.2", 2)});
  sockaddr_t a;
  std::string t;
  ASSERT_TRUE(selector.select(a, t, true));
  selector.reportFailure(a, 1);
  EXPECT_EQ(selector.disabledCount(), 1u);
  clock.advance(10);
  selector.updateVurList({rec("10.0.0.2", 2)});
  EXPECT_EQ(drain(), (std::vector<std::string>{"10.0.0.2:2"}));
  selector.updateVurList({rec("10.0.0.3", 3), rec("10.0.0.1", 1)});
  EXPECT_EQ(drain(), (std::vector<std::string>{"10.0.0.3:3", "10.0.0.1:1"}));
}

TEST_F(VurSelectorTest, FailureTypesFileTheServerFrontOrBack) {
  struct Row {
    int type;
    std::vector<std::string> order;
  } rows[] = {
      {2, {"10.0.0.1:1", "10.0.0.2:2"}},
      {3, {"10.0.0.1:1", "10.0.0.2:2"}},
      {4, {"10.0.0.1:1", "10.0.0.2:2"}},
      {7, {"10.0.0.2:2", "10.0.0.1:1"}},
  };
  for (const Row& r : rows) {
    selector.clearAll();
    selector.updateVurList({rec("10.0.0.1", 1), rec("10.0.0.2", 2)});
    sockaddr_t a;
    std::string t;
    ASSERT_TRUE(selector.select(a, t, true));
    // Selected in this millisecond: a type 2-4 server is not handed out again
    // until the clock moves.
    selector.reportFailure(a, r.type);
    clock.advance(1);
    EXPECT_EQ(drain(), r.order) << "type " << r.type;
  }
}

TEST_F(VurSelectorTest, ServerPutBackInTheSameMillisecondIsSkipped) {
  selector.updateVurList({rec("10.0.0.1", 1)});
  sockaddr_t a;
  std::string t;
  ASSERT_TRUE(selector.select(a, t, true));
  selector.reportFailure(a, 4);
  EXPECT_FALSE(selector.select(a, t, true));
  clock.advance(1);
  EXPECT_TRUE(selector.select(a, t, true));
}

TEST_F(VurSelectorTest, NotInUseChangesNothing) {
  selector.updateVurList({rec("10.0.0.1", 1)});
  sockaddr_t other = VurSelector::toAddress("10.0.0.9", 1);
  selector.reportFailure(other, 1);
  EXPECT_FALSE(selector.timedout(other, clock.steadyMs() + 5000, 1500, true));
  EXPECT_EQ(selector.availableCount(), 1u);
  EXPECT_EQ(selector.disabledCount(), 0u);
}

TEST_F(VurSelectorTest, TimedOutAfterThePeriodAndRestartsIt) {
  selector.updateVurList({rec("10.0.0.1", 1)});
  sockaddr_t a;
  std::string t;
  ASSERT_TRUE(selector.select(a, t, true));
  uint64_t t0 = clock.steadyMs();
  EXPECT_FALSE(selector.timedout(a, t0 + 1499, 1500, true));
  EXPECT_TRUE(selector.timedout(a, t0 + 1500, 1500, false));
  EXPECT_TRUE(selector.timedout(a, t0 + 1500, 1500, false));
  clock.advance(1500);
  EXPECT_TRUE(selector.timedout(a, clock.steadyMs(), 1500, true));
  EXPECT_FALSE(selector.timedout(a, clock.steadyMs() + 1499, 1500, true));
}

// The listing shows each server's own address, not the form handed out.
TEST_F(VurSelectorTest, InuseAddressesInHandOutOrder) {
  commons::cjson::JsonWrapper out;
  EXPECT_FALSE(selector.getInuseAddresses(out));
  selector.updateVurList({rec("10.0.0.1", 1), rec("2001:db8::5", 5)});
  drain(false);
  ASSERT_TRUE(selector.getInuseAddresses(out));
  EXPECT_EQ(out.toString(false), "[\"10.0.0.1:1\",\"[2001:db8::5]:5\"]");
  EXPECT_TRUE(selector.isInuse(VurSelector::toAddress("10.0.0.1", 1)));
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
