#include "rtc_sdk/src/quor/quor_link_selector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quor_test_support.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace quor {
namespace {

namespace ip = commons::ip;
using rtc::protocol::general_address_info;

// A context without service context or worker: the selector only reads the
// chat context's parameters and the manual clock.
class QuorLinkSelectorTest : public ::testing::Test {
 protected:
  QuorLinkSelectorTest()
      : clock_(std::make_shared<testing_clock>()),
        context_(nullptr, nullptr, "0123456789abcdef0123456789abcdef", &handler_, options()),
        chat_(context_),
        selector_(chat_) {}
  using testing_clock = tavro::testing::ManualRtcClock;
  QuorContext::Options options() {
    QuorContext::Options o;
    o.clock = clock_;
    return o;
  }
  static general_address_info info(const std::string& ipText, uint16_t port, const std::string& ticket = "t") {
    general_address_info i;
    i.ip = ipText, i.port = port, i.ticket = ticket;
    return i;
  }
  std::string pick(int env) {
    ip::sockaddr_t a{};
    std::string ticket;
    if (!selector_.select(env, a, ticket)) return "";
    return ip::to_string(a) + "/" + ticket;
  }

  testing::RecordingHandler handler_;
  std::shared_ptr<testing_clock> clock_;
  QuorContext context_;
  QuorChatContext chat_;
  QuorLinkSelector selector_;
};

TEST_F(QuorLinkSelectorTest, SelectsInGivenOrderAndOnlyEnabledEnvironments) {
  selector_.updateServerList(0, {info("127.0.0.1", 8000, "a"), info("127.0.0.2", 8000, "b")});
  selector_.updateServerList(2, {info("127.0.0.3", 8002)});
  EXPECT_TRUE(selector_.isAvailable(2));
  EXPECT_EQ(pick(2), "") << "env 2 is not in quor.link_envs = 3";
  EXPECT_EQ(pick(0), "127.0.0.1:8000/a");
  EXPECT_EQ(pick(0), "") << "a working environment selects nothing more";
  EXPECT_TRUE(selector_.isInUse(ip::to_address("127.0.0.1", 1)));
}

TEST_F(QuorLinkSelectorTest, Ipv6AndMalformedAddressesAreSkipped) {
  selector_.updateServerList(0, {info("::1", 8000), info("1.2.3.4.5", 8000)});
  EXPECT_EQ(pick(0), "");
  EXPECT_EQ(selector_.envs().at(0).servers.size(), 2u);
  EXPECT_EQ(selector_.envs().at(0).servers.back().address.sa.sa_family, 0) << "five numbers give a zero address";
}

TEST_F(QuorLinkSelectorTest, AllFailedRecyclesAndTheFirstIsTakenAgain) {
  selector_.updateServerList(0, {info("127.0.0.1", 8000), info("127.0.0.2", 8000)});
  ASSERT_EQ(pick(0), "127.0.0.1:8000/t");
  selector_.reportFailure(ip::to_address("127.0.0.1", 8000));
  clock_->advance(1);
  ASSERT_EQ(pick(0), "127.0.0.2:8000/t");
  selector_.reportFailure(ip::to_address("127.0.0.2", 8000));
  clock_->advance(1);
  EXPECT_EQ(pick(0), "") << "both failed, nothing in use: refused and recycled";
  clock_->advance(1);
  EXPECT_EQ(pick(0), "127.0.0.1:8000/t");
}

TEST_F(QuorLinkSelectorTest, FailedServerNamedAgainIsAvailableAtOnce) {
  selector_.updateServerList(0, {info("127.0.0.1", 8000)});
  ASSERT_NE(pick(0), "");
  selector_.reportFailure(ip::to_address("127.0.0.1", 8000));
  // The environment is idle again, so the update starts afresh from the list.
  selector_.updateServerList(0, {info("127.0.0.1", 8000)});
  clock_->advance(1);
  EXPECT_EQ(pick(0), "127.0.0.1:8000/t");
}

TEST_F(QuorLinkSelectorTest, TimedOutAtTheDuration) {
  selector_.updateServerList(0, {info("127.0.0.1", 8000)});
  EXPECT_TRUE(selector_.timedout(ip::to_address("127.0.0.1", 8000), clock_->steadyMs(), 2000)) << "not in use";
  const uint64_t t0 = clock_->steadyMs();
  ASSERT_NE(pick(0), "");
  EXPECT_FALSE(selector_.timedout(ip::to_address("127.0.0.1", 8000), t0 + 1999, 2000));
  EXPECT_TRUE(selector_.timedout(ip::to_address("127.0.0.1", 8000), t0 + 2000, 2000));
}

TEST_F(QuorLinkSelectorTest, SameHostOtherPortIsDistinctInTheListOnly) {
  selector_.updateServerList(0, {info("127.0.0.1", 8000), info("127.0.0.1", 8010)});
  EXPECT_EQ(selector_.envs().at(0).servers.size(), 2u);
  ASSERT_EQ(pick(0), "127.0.0.1:8000/t");
  selector_.updateServerList(1, {info("127.0.0.1", 8001)});
  EXPECT_EQ(pick(1), "") << "the host is in use by environment 0";
}

}  // namespace
}  // namespace quor
}  // namespace tavro
