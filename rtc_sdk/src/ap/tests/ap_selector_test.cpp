// The selector on a manual clock: back-off, order, reuse and counts.
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "rtc_sdk/src/ap/ap_selector.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

using commons::ip::sockaddr_t;
using commons::ip::to_address;

class SelectorTest : public ::testing::Test {
 protected:
  testing::ManualRtcClock clock_;
  APSelector selector_{clock_};

  std::vector<std::string> availableTexts() const {
    std::vector<std::string> out;
    for (const APSelector::Server* s : selector_.available()) out.push_back(commons::ip::to_string(s->address));
    return out;
  }
  // Milliseconds until the server becomes selectable again.
  uint64_t disabledFor(const sockaddr_t& a) const {
    for (const APSelector::Server* s : selector_.available())
      if (APSelector::sameAddress(s->address, a)) return s->time ? s->time - clock_.steadyMs() : 0;
    return ~0ull;
  }
};

TEST_F(SelectorTest, NeverAnsweredServerBacksOffUpToThirtySeconds) {
  const sockaddr_t a = to_address("10.0.0.1", 8000);
  selector_.updateAPList({a});
  const uint64_t expected[] = {4000, 8000, 16000, 30000, 30000};
  for (uint64_t e : expected) {
    sockaddr_t got;
    ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagVur));
    clock_.advance(2000);
    std::vector<sockaddr_t> out;
    ASSERT_EQ(selector_.checkTimeout(2000, out), 1);
    EXPECT_EQ(disabledFor(a), e);
    EXPECT_FALSE(selector_.select(got, APSelector::kIpv4, kApFlagVur));  // not before its time
    clock_.advance(e + 1);
  }
}

TEST_F(SelectorTest, SuccessMovesToFront) {
  const sockaddr_t a = to_address("10.0.0.1", 8000), b = to_address("10.0.0.2", 8000);
  selector_.updateAPList({a, b});
  sockaddr_t got;
  ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagVur));
  ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagVur));
  ASSERT_TRUE(APSelector::sameAddress(got, b));
  selector_.reportSuccess(b, kApFlagVur);
  selector_.reportFailure(a, kApFlagVur, 0);  // code 0: back of the list, usable
  EXPECT_EQ(availableTexts(), (std::vector<std::string>{"10.0.0.2:8000", "10.0.0.1:8000"}));
  ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagVur));
  EXPECT_TRUE(APSelector::sameAddress(got, b));
}

TEST_F(SelectorTest, SucceededServerIsDisabledFourSecondsAfterEveryFailure) {
  const sockaddr_t a = to_address("10.0.0.1", 8000);
  selector_.updateAPList({a});
  sockaddr_t got;
  ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagVur));
  selector_.reportSuccess(a, kApFlagVur);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagVur));
    selector_.reportFailure(a, kApFlagVur, 5);
    EXPECT_EQ(disabledFor(a), 4000u);
    clock_.advance(4001);
  }
}

TEST_F(SelectorTest, NewServersGoAheadOfKnownOnes) {
  selector_.updateAPList({to_address("1.0.0.1", 1), to_address("1.0.0.2", 1)});
  selector_.updateAPList({to_address("1.0.0.3", 1), to_address("1.0.0.4", 1), to_address("1.0.0.1", 1)});
  EXPECT_EQ(availableTexts(), (std::vector<std::string>{"1.0.0.3:1", "1.0.0.4:1", "1.0.0.1:1", "1.0.0.2:1"}));
}

TEST_F(SelectorTest, KnownDisabledServerKeepsItsBackOff) {
  const sockaddr_t a = to_address("10.0.0.1", 8000);
  selector_.updateAPList({a});
  sockaddr_t got;
  ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagVur));
  selector_.reportFailure(a, kApFlagVur, 9);
  selector_.updateAPList({a});
  EXPECT_EQ(selector_.available().size(), 1u);
  EXPECT_EQ(disabledFor(a), 4000u);
}

TEST_F(SelectorTest, PendingServerIsReusedForAMissingFlag) {
  const sockaddr_t a = to_address("10.0.0.1", 8000);
  selector_.updateAPList({a, to_address("10.0.0.2", 8000)});
  sockaddr_t got;
  ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagCds | kApFlagTds));
  ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagVur));
  EXPECT_TRUE(APSelector::sameAddress(got, a));
  ASSERT_EQ(selector_.inUse().size(), 1u);
  EXPECT_EQ(selector_.inUse().front()->pending, kApFlagVur);
}

TEST_F(SelectorTest, CountsMatchFlagsAndTypes) {
  const sockaddr_t nat64 = to_address("64:ff9b::a00:1", 8000);
  const sockaddr_t pure = to_address("2001:db8::1", 8000);
  selector_.updateAPList({to_address("10.0.0.1", 8000), nat64, pure});
  EXPECT_EQ(selector_.availSize(0, APSelector::kIpv4), 0u);
  EXPECT_EQ(selector_.availSize(0, APSelector::kIpv6Any), 0u);
  EXPECT_EQ(selector_.availSize(kApFlagVur, APSelector::kIpv6Any), 2u);
  EXPECT_EQ(selector_.availSize(kApFlagVur, APSelector::kIpv6Compatible), 1u);
  sockaddr_t got;
  // The NAT64 server is counted for "any IPv6" but selected only for its type.
  EXPECT_FALSE(selector_.select(got, APSelector::kIpv6Any, kApFlagVur));
  ASSERT_TRUE(selector_.select(got, APSelector::kIpv6Compatible, kApFlagVur));
  EXPECT_TRUE(APSelector::sameAddress(got, nat64));
  EXPECT_EQ(selector_.inuseSize(0, APSelector::kIpv6Any), 1u);
  EXPECT_EQ(selector_.inuseSize(kApFlagStun, APSelector::kIpv6Any), 0u);
}

TEST_F(SelectorTest, PartialFailureKeepsServerInUseAndCodeZeroDoesNotDisable) {
  const sockaddr_t a = to_address("10.0.0.1", 8000);
  selector_.updateAPList({a});
  sockaddr_t got;
  ASSERT_TRUE(selector_.select(got, APSelector::kIpv4, kApFlagCds | kApFlagTds));
  selector_.reportFailure(a, kApFlagCds, 3);
  EXPECT_TRUE(selector_.isInUse(a));
  selector_.reportFailure(a, kApFlagTds, 0);
  EXPECT_FALSE(selector_.isInUse(a));
  EXPECT_EQ(disabledFor(a), 0u);
}

TEST(SelectorFlags, NamesJoinedInTableOrder) {
  EXPECT_EQ(APSelector::flagDesc(3), "VUR+STUN");
  EXPECT_EQ(APSelector::flagDesc(0x8048), "CDS+TDS+PROXY");
  EXPECT_EQ(APSelector::flagDesc(0x4300), "");
}

}  // namespace
}  // namespace base
}  // namespace tavro
