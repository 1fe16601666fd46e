// The last-mile echo test on a real worker and clock: the channel-allocation
// stand-in lists the echo stand-in (on the find-VUR port, inside the test's
// network namespace), pings go out on the 20 ms timer and the 2 s report
// rates what comes back.
#include <gtest/gtest.h>

#include <vector>

#include "rtc_sdk/src/net_test/call/lastmile_echo_test.h"
#include "rtc_sdk/src/net_test/call/tests/call_on_worker.h"
#include "tests/support/network/echo_standin.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/network/zezi_standin.h"
#include "tests/support/test_time.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::EchoStandIn;
using test_support::ZeziStandIn;

class LastMileEchoTest : public CallOnWorker {
 protected:
  LastMileEchoTest() : CallOnWorker("lastmile_echo_test") {}
  void SetUp() override {
    CallOnWorker::SetUp();
    if (!echo_.ok()) GTEST_SKIP() << "the find-VUR port is taken outside a private network namespace";
    ASSERT_TRUE(zezi_.ok());
    zezi_.setVurAddresses({{"127.0.0.1", echo_.port()}});
    ASSERT_EQ(set("{\"rtc.zezi_list\":[\"127.0.0.1\"],\"rtc.zezi_port\":" + std::to_string(zezi_.port()) + "}"), 0);
  }
  void releaseOnWorker() override { test_.reset(); }

  void make() {
    onWorker([this] {
      ZeziEnvironment env;
      env.clock = clock_.get();
      env.engine = worker_->getIoEngine();
      env.factory = &factory_;
      env.monitor = &monitor_;
      env.random = [] { return 0; };
      test_.reset(new LastMileTest(*call_, env));
    });
  }
  bool waitRating(int q, int ms) {
    return EchoStandIn::waitUntil(
        [&] {
          for (int r : ratings())
            if (r == q) return true;
          return false;
        },
        ms);
  }

  EchoStandIn echo_{{"127.0.0.1"}, ZeziClient::kFindVurPort};
  ZeziStandIn zezi_;
  std::unique_ptr<LastMileTest> test_;
};

TEST_F(LastMileEchoTest, WithoutVideoSmallPingsEvery20MsRateOneUntilDestroyed) {
  make();
  ASSERT_TRUE(waitRating(1, 4500)) << ratings().size();
  EXPECT_EQ(read<int>([this] { return test_->state(); }), LastMileTest::kRunning);
  const std::vector<EchoStandIn::Ping> pings = echo_.pings();
  ASSERT_GT(pings.size(), 50u);
  for (const EchoStandIn::Ping& p : pings) EXPECT_EQ(p.payload, LastMileTest::kMinPayload);
  for (size_t i = 1; i < pings.size(); ++i) EXPECT_EQ(pings[i].seq, static_cast<uint16_t>(pings[i - 1].seq + 1));
  const double gap = double(pings.back().atMs - pings.front().atMs) / double(pings.size() - 1);
  // A starved machine fires the timer late, never early: only the upper
  // bound of the mean gap grows with its slowness.
  EXPECT_GE(gap, 20.0 - 4.0);
  EXPECT_LE(gap, 20.0 + 4.0 * test_support::time_scale()) << "time scale " << test_support::time_scale();
  int32_t r[3];
  onWorker([&] { test_->results(r); });
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 0);

  onWorker([this] { test_.reset(); });
  EXPECT_EQ(log_count("[nettest] last mile test enabled"), 1);
  EXPECT_EQ(log_count("[nettest] last mile test disabled"), 1);
  const size_t rated = ratings().size();
  const size_t pinged = echo_.pings().size();
  EchoStandIn::waitUntil([] { return false; }, 2300);
  EXPECT_EQ(ratings().size(), rated);
  EXPECT_LE(echo_.pings().size(), pinged + 1);  // one may still be on its way
}

TEST_F(LastMileEchoTest, SixtyPercentLostRatesFive) {
  echo_.dropPercent(60);
  make();
  ASSERT_TRUE(waitRating(5, 4500));
  for (int q : ratings()) EXPECT_NE(q, 1);
  EXPECT_GE(read<int>([this] { return test_->networkState().loss; }), 51);
}

TEST_F(LastMileEchoTest, NetworkDownRatesSixEvenWhilePongsArrive) {
  setNetwork(commons::network::NETWORK_DISCONNECTED, false);
  make();
  ASSERT_TRUE(waitRating(6, 2600));
  for (int q : ratings()) EXPECT_EQ(q, 6);
  EXPECT_EQ(read<int>([this] { return test_->networkState().loss; }), -1);
}

// Pongs that leave from another port than the one pinged are not the echo
// server's: nothing is measured.
TEST_F(LastMileEchoTest, PongsFromAnotherAddressAreIgnored) {
  echo_.answerFromOtherPort(true);
  make();
  ASSERT_TRUE(waitRating(0, 2600));
  EXPECT_TRUE(EchoStandIn::waitUntil([this] { return ratings().size() >= 2; }, 2600));
  for (int q : ratings()) EXPECT_EQ(q, 0);
  EXPECT_GT(echo_.count(false), 50u);
}

TEST_F(LastMileEchoTest, VideoBitrateSetsPaceAndSize) {
  struct Case {
    int kbps;
    uint32_t interval;
    size_t size;
  };
  const Case cases[] = {{400, 20, 1000}, {2000, 3, 750}, {40, 20, 120}, {6000, 1, 750}};
  ASSERT_EQ(set(R"({"rtc.video.enabled":true})"), 0);
  for (const Case& c : cases) {
    onWorker([&] { host_.profileOptions.bitrate = c.kbps; });
    const size_t before = echo_.pings().size();
    make();
    ASSERT_TRUE(EchoStandIn::waitUntil([&] { return echo_.pings().size() >= before + 20; }, 3000)) << c.kbps;
    onWorker([this] { test_.reset(); });
    const std::vector<EchoStandIn::Ping> pings = echo_.pings();
    EXPECT_EQ(pings.back().payload, c.size) << c.kbps;
    EXPECT_EQ(pings[before].payload, c.size) << c.kbps;
  }
  // The interval of the last case, read before its pings.
  onWorker([this] { host_.profileOptions.bitrate = 2000; });
  make();
  EXPECT_EQ(read<uint32_t>([this] { return test_->pingInterval(); }), 3u);
}

TEST_F(LastMileEchoTest, ServerChoiceFollowsTheNetwork) {
  ASSERT_EQ(set(R"({"rtc.zezi_list":[]})"), 0);
  make();
  signal::ZeziEventData e;
  e.vurList.push_back({0, "0.0.0.0", 4000, ""});
  e.vurList.push_back({0, "127.0.0.1", echo_.port(), ""});
  // An IPv6-only network has no use for IPv4 records.
  setNetwork(commons::network::NETWORK_LAN, true);
  onWorker([&] { test_->onStartTest(e); });
  EXPECT_EQ(read<int>([this] { return test_->state(); }), LastMileTest::kIdle);
  // An error event starts nothing either.
  setNetwork(commons::network::NETWORK_LAN, false);
  signal::ZeziEventData failed = e;
  failed.code = 104;
  onWorker([&] { test_->onStartTest(failed); });
  EXPECT_EQ(read<int>([this] { return test_->state(); }), LastMileTest::kIdle);
  onWorker([&] { test_->onStartTest(e); });
  EXPECT_EQ(read<int>([this] { return test_->state(); }), LastMileTest::kRunning);
  const commons::ip::sockaddr_t server = read<commons::ip::sockaddr_t>([this] { return test_->echoServer(); });
  EXPECT_EQ(commons::ip::to_string(server), "127.0.0.1:" + std::to_string(echo_.port()));
  EXPECT_TRUE(EchoStandIn::waitUntil([this] { return echo_.count(false) >= 5; }, 2000));
  // A change of the IP layer closes the socket; the next report says 6 and binds again.
  onWorker([this] { test_->onNetworkChanged(true, 1, 1); });
  EXPECT_FALSE(read<bool>([this] { return test_->socketBound(); }));
  ASSERT_TRUE(waitRating(6, 2600));
  EXPECT_TRUE(read<bool>([this] { return test_->socketBound(); }));
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
