// The load-balancer selector on a manual clock and a seeded source.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/report/report_server_selector.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

using commons::ip::sockaddr_t;
using commons::ip::to_address;
using commons::ip::to_string;

const std::vector<std::string> kEight = {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4",
                                         "198.51.100.5", "198.51.100.6", "2001:db8::1",  "2001:db8::2%eth0"};

class SelectorTest : public ::testing::Test {
 protected:
  SelectorTest() {
    env_.clock = &clock_;
    env_.random = [this] {
      seed_ = seed_ * 1103515245u + 12345u;
      return seed_ >> 8;
    };
  }
  testing::ManualRtcClock clock_;
  ReportEnvironment env_;
  uint32_t seed_ = 7;
};

TEST_F(SelectorTest, FreshSelectorOffersServersByNetworkType) {
  ReportServerSelector sel(env_, kEight);
  EXPECT_EQ(sel.avail_size(0), 3u);
  EXPECT_EQ(sel.avail_size(2), 3u);
  EXPECT_EQ(sel.avail_size(3), 2u);
  EXPECT_EQ(sel.avail_size(1), 5u);
  sockaddr_t out;
  EXPECT_FALSE(sel.select(out, 1));
  std::set<std::string> v4;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sel.select(out, 0));
    v4.insert(to_string(out));
  }
  EXPECT_EQ(v4.size(), 3u);
  EXPECT_FALSE(sel.select(out, 0));
  EXPECT_EQ(sel.inuse_size(0), 3u);
  ASSERT_TRUE(sel.select(out, 3));
  EXPECT_EQ(to_string(out), "[2001:db8::2]:9700");  // zone cut, last listed first
  ASSERT_TRUE(sel.select(out, 2));
  EXPECT_EQ(to_string(out).substr(0, 11), "[64:ff9b::c");
}

TEST_F(SelectorTest, BackoffDoublesToThirtySecondsAndRestartsAfterASuccess) {
  ReportServerSelector sel(env_, {"198.51.100.1"});
  sockaddr_t out;
  for (uint32_t expected : {4000u, 8000u, 16000u, 30000u, 30000u}) {
    ASSERT_TRUE(sel.select(out, 0));
    sel.reportFailure(out, 7);
    ASSERT_EQ(sel.available().back()->backoffMs, expected);
    clock_.advance(expected);
    EXPECT_FALSE(sel.select(out, 0)) << "a back-off ending now still bars";
    clock_.advance(1);
  }
  ASSERT_TRUE(sel.select(out, 0));
  sel.reportSuccess(out);
  EXPECT_TRUE(sel.available().front()->succeeded);
  ASSERT_TRUE(sel.select(out, 0));
  sel.reportFailure(out, 7);
  EXPECT_EQ(sel.available().back()->backoffMs, 4000u);
  // A time-out-like failure (code 0) puts it back at once.
  clock_.advance(4001);
  ASSERT_TRUE(sel.select(out, 0));
  sel.reportFailure(out, 0);
  EXPECT_TRUE(sel.select(out, 0));
}

TEST_F(SelectorTest, CheckTimeoutFreesAServerAtTwoSeconds) {
  ReportServerSelector sel(env_, {"198.51.100.1"});
  sockaddr_t out;
  ASSERT_TRUE(sel.select(out, 0));
  clock_.advance(1999);
  EXPECT_EQ(sel.checkTimeout(2000, nullptr), 0);
  clock_.advance(1);
  std::list<sockaddr_t> timedOut;
  EXPECT_EQ(sel.checkTimeout(2000, &timedOut), 1);
  ASSERT_EQ(timedOut.size(), 1u);
  EXPECT_EQ(to_string(timedOut.front()), "198.51.100.1:9700");
  EXPECT_EQ(sel.inuse_size(0), 0u);
  EXPECT_EQ(sel.available().back()->backoffMs, 0u);
  EXPECT_TRUE(sel.select(out, 0));
}

TEST_F(SelectorTest, AnswerForAServerNotInUseChangesNothing) {
  ReportServerSelector sel(env_, {"198.51.100.1"});
  sel.reportFailure(to_address("198.51.100.1", 9700), 7);
  sockaddr_t out;
  EXPECT_TRUE(sel.select(out, 0));
}

TEST_F(SelectorTest, UpdateKeepsThreeIpvFourTextsAndDropsNames) {
  ReportServerSelector sel(env_, {});
  sel.updateServerList(std::vector<std::string>{"203.0.113.1", "203.0.113.2", "203.0.113.3", "203.0.113.4",
                                                "203.0.113.5", "ap.example", "203.0.113.1"});
  EXPECT_EQ(sel.avail_size(0), 3u);
  EXPECT_EQ(sel.avail_size(2), 3u);
  EXPECT_EQ(sel.avail_size(3), 0u);
}

TEST_F(SelectorTest, FewGivenTextsAreTopedUpFromTheOldServers) {
  ReportServerSelector sel(env_, {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4"});
  ASSERT_EQ(sel.avail_size(0), 3u);
  sel.updateServerList(std::vector<std::string>{"198.51.100.1"});
  EXPECT_EQ(sel.avail_size(0), 3u);
  std::set<std::string> texts;
  for (const auto* s : sel.available())
    if (s->type == 0) texts.insert(to_string(s->addr));
  EXPECT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts.count("198.51.100.1:9700"), 1u);
}

}  // namespace
}  // namespace base
}  // namespace tavro
