// The last-mile probe of a call on a real worker and clock: the access-point
// stand-in answers the last-mile address request, the probe talks to the
// last-mile stand-in found there (or configured) and the result reaches the
// application's callback.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/net_test/call/lastmile_probe_channel.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/lastmile_standin.h"

namespace tavro {
namespace rtc {
namespace {

using fake_call::FakeCallEngineContext;
using test_support::ApStandIn;
using test_support::LastmileStandIn;

protocol::ap_address_info record(std::vector<unsigned char> ip, uint16_t port, const std::string& ticket) {
  protocol::ap_address_info a;
  a.ip = std::move(ip);
  a.port = port;
  a.ticket = ticket;
  return a;
}

class LastmileProbeCallTest : public commons::testing::LogFileTest, public sigslot::has_slots<> {
 protected:
  LastmileProbeCallTest() : LogFileTest("lastmile_probe_call_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    ASSERT_TRUE(ap_.ok());
    ASSERT_TRUE(server_.ok());
    worker_.reset(new Worker(&factory_, "LastmileProbeCallTest", 1, [] {}, Worker::task_type()));
    clock_.reset(new base::WorkerRtcClock(worker_.get()));
    fake_call::installFakeCallServices(&services_);
    onWorker([this] {
      call_.reset(new CallContext(host_, dir_));
      call_->signalStrength.connect(this, [this](int q) {
        std::lock_guard<std::mutex> lock(mutex_);
        ratings_.push_back(q);
      });
      commons::network::network_info_t info;
      info.network_type = commons::network::NETWORK_LAN;
      info.ipv4 = "127.0.0.1";
      monitor_.onNetworkChange(std::move(info));
      base::APEnvironment env;
      env.clock = clock_.get();
      env.engine = worker_->getIoEngine();
      env.factory = &factory_;
      env.random = [] { return 0u; };
      apManager_.reset(new base::APManager(env, nullptr));
      apManager_->updateDefaultAPList({"127.0.0.1"}, ap_.port());
    });
  }
  void TearDown() override {
    if (worker_) {
      onWorker([this] {
        probe_.reset();
        apManager_.reset();
        call_.reset();
      });
      worker_->stop();
    }
    fake_call::installFakeCallServices(nullptr);
    LogFileTest::TearDown();
  }
  typedef base::BaseServiceWorker Worker;

  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
  }
  int set(const std::string& json) {
    int r = 0;
    onWorker([&] { r = host_.set(json); });
    return r;
  }
  // Ping-pong only: the shortest whole probe.
  void start() {
    onWorker([this] {
      LastmileProbeEnvironment env;
      env.clock = clock_.get();
      env.engine = worker_->getIoEngine();
      env.factory = &factory_;
      env.monitor = &monitor_;
      env.apClient = apManager_->createAPClient();
      env.onResult = [this](const LastmileProbeResult& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(r);
      };
      probe_.reset(new LastmileProbe(*call_, std::move(env), false, false, 0, 0));
    });
  }
  std::vector<LastmileProbeResult> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  bool waitResult(int ms) {
    return LastmileStandIn::waitUntil([&] { return !results().empty(); }, ms);
  }

  ApStandIn ap_;
  LastmileStandIn server_;
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<Worker> worker_;
  std::unique_ptr<base::IRtcClock> clock_;
  base::NetworkMonitor monitor_{base::NetworkMonitorHost()};
  fake_call::ServiceLog services_;
  FakeCallEngineContext host_;
  std::unique_ptr<CallContext> call_;
  std::unique_ptr<base::APManager> apManager_;
  std::unique_ptr<LastmileProbe> probe_;
  std::mutex mutex_;
  std::vector<int> ratings_;
  std::vector<LastmileProbeResult> results_;
};

TEST_F(LastmileProbeCallTest, ServerFromTheAccessPointsCarriesItsTicket) {
  server_.setDelayMs(20);
  ap_.setLastmileAddresses({record({127, 0, 0, 1}, server_.port(), "tk-9")});
  start();
  ASSERT_TRUE(waitResult(8000));
  const LastmileProbeResult r = results()[0];
  EXPECT_EQ(r.state, 1);
  EXPECT_NEAR(r.rtt, 40, 20);
  EXPECT_GE(ap_.count(67), 1u);
  const std::vector<LastmileStandIn::Request> requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  for (const LastmileStandIn::Request& q : requests) EXPECT_EQ(q.ticket, "tk-9");
  EXPECT_GT(server_.pings(), 0u);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_FALSE(ratings_.empty());
}

// The configured list wins over the answer; its ticket is the setting's.
TEST_F(LastmileProbeCallTest, ConfiguredServerIsTakenOnTheAnswerWithTheTicketSetting) {
  struct Case {
    const char* ticketSetting;
    const char* ticket;
  };
  const Case cases[] = {{nullptr, "WGUC8"}, {"\"other-ticket\"", "other-ticket"}};
  ap_.setLastmileAddresses({record({127, 0, 0, 9}, 1, "unused")});
  for (const Case& c : cases) {
    ASSERT_EQ(set("{\"rtc.voet_list\":[\"::1\",\"127.0.0.1\"],\"rtc.voet_port\":" + std::to_string(server_.port()) +
                  "}"),
              0);
    if (c.ticketSetting) {
      ASSERT_EQ(set(std::string("{\"rtc.lastmile_ticket\":") + c.ticketSetting + "}"), 0);
    }
    const size_t before = server_.requests().size();
    onWorker([this] {
      probe_.reset();
      results_.clear();
    });
    start();
    ASSERT_TRUE(waitResult(8000)) << c.ticket;
    EXPECT_EQ(results()[0].state, 1);
    const std::vector<LastmileStandIn::Request> requests = server_.requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests.back().ticket, c.ticket);
  }
  // The ticket is never written to the log.
  EXPECT_EQ(log_count("other-ticket"), 0);
}

TEST_F(LastmileProbeCallTest, AnswerWithoutAFittingAddressFailsTheProbe) {
  std::vector<unsigned char> v6(16, 0);
  v6[15] = 1;
  ap_.setLastmileAddresses({record(v6, server_.port(), "tk")});
  start();
  ASSERT_TRUE(waitResult(4000));
  EXPECT_EQ(results()[0].state, 3);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(log_count("[lastmile] ap return with 1 ipv6 addresses but network is ipv4"), 1);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
