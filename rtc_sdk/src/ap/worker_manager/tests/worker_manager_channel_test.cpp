// The worker-manager channel on a real worker against the access-point and
// worker-manager stand-ins on 127.0.0.1; its back-off on the manual clock.
#include "rtc_sdk/src/ap/worker_manager/worker_manager_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/ap/worker_manager/worker_manager_messages.h"
#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/worker_manager_standin.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

using test_support::ApStandIn;
using test_support::WorkerManagerStandIn;

class WorkerManagerChannelTest : public commons::testing::LogFileTest {
 protected:
  WorkerManagerChannelTest() : LogFileTest("worker_manager_channel_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    ASSERT_TRUE(ap_.ok());
    ASSERT_TRUE(wm_.ok());
    worker_.reset(new BaseServiceWorker(&factory_, "WmChannelTest", 1, [] {}, BaseServiceWorker::task_type()));
    clock_.reset(new WorkerRtcClock(worker_.get()));
  }
  void TearDown() override {
    onWorker([this] { channel_.reset(); });
    worker_->stop();
    LogFileTest::TearDown();
  }
  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
  }

  // A channel of `type` asking the access-point stand-in, which answers
  // with `answer`.
  void start(const std::string& answer, WorkerManagerConnectType type = kWorkerManagerTcp) {
    ap_.setWorkerAnswer(answer);
    onWorker([this, type] {
      APEnvironment env;
      env.clock = clock_.get();
      env.engine = worker_->getIoEngine();
      env.factory = &factory_;
      env.random = [] { return 4u; };
      WorkerManagerChannelCallbacks cb;
      cb.onReady = [this](WorkerManagerChannel*) { ++ready_; };
      cb.onPacket = [this](WorkerManagerChannel*, const std::string& command, std::string& json) {
        packets_.push_back(command + " " + json);
      };
      cb.onCode = [this](WorkerManagerChannel*, const WorkerManagerErrorCode& code) { codes_.push_back(code); };
      channel_.reset(new WorkerManagerChannel(env, WorkerManagerChannel::CallHooks(), std::move(cb)));
      EXPECT_EQ(channel_->establishConnection("tele_channel", "{}"), -3);  // not initialized
      WorkerManagerChannel::Configuration config;
      config.ipList = {"127.0.0.1"};
      config.ipListPort = ap_.port();
      config.connectType = type;
      channel_->initialize(std::move(config));
      EXPECT_EQ(channel_->establishConnection("tele_channel", "{\"command\":\"convergeAllocateEdge\"}"), 0);
    });
  }
  std::string servers(const std::string& address, uint16_t port) {
    return "{\"code\":200,\"servers\":[{\"address\":\"" + address + "\",\"tcp\":" + std::to_string(port) + "}]}";
  }
  std::vector<int> codes() {
    std::vector<int> out;
    onWorker([&] { out.assign(codes_.begin(), codes_.end()); });
    return out;
  }
  bool waitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      bool ok = false;
      onWorker([&] { ok = done(); });
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  ApStandIn ap_;
  WorkerManagerStandIn wm_;
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseServiceWorker> worker_;
  std::unique_ptr<IRtcClock> clock_;
  std::unique_ptr<WorkerManagerChannel> channel_;
  // Worker only.
  int ready_ = 0;
  std::vector<std::string> packets_;
  std::vector<WorkerManagerErrorCode> codes_;
};

TEST_F(WorkerManagerChannelTest, ConnectsToTheAnsweredManagerAndACommandRoundTrips) {
  wm_.setAnswer("Reconnect", R"({"command":"serverResponse","code":200,"serverResponse":{"command":"Reconnect"}})");
  wm_.setAnswer("ping", R"({"seq":1})");  // no command
  start(servers("127.0.0.1", wm_.port()));
  ASSERT_TRUE(waitFor([this] { return ready_ == 1; }, 5000)) << ap_.count(61);
  EXPECT_GE(ap_.count(61), 1u);
  onWorker([this] {
    EXPECT_EQ(channel_->state(), 4);
    EXPECT_EQ(commons::ip::to_string(channel_->addr()), "127.0.0.1:" + std::to_string(wm_.port()));
    EXPECT_EQ(channel_->establishConnection("tele_channel", "{}"), -3);  // asked already
    protocol::PReconnect reconnect;
    reconnect.cname = "room";
    EXPECT_EQ(channel_->sendMessage(jpacker::jpack(reconnect)), 0);
  });
  ASSERT_TRUE(waitFor([this] { return packets_.size() == 1; }, 5000));
  onWorker([this] { EXPECT_EQ(packets_[0].compare(0, 15, "serverResponse "), 0) << packets_[0]; });
  const auto got = wm_.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].tcp);
  EXPECT_EQ(got[0].command, "Reconnect");
  // A message without a command is dropped with code 5.
  onWorker([this] { EXPECT_EQ(channel_->sendMessage(R"({"command":"ping"})"), 0); });
  ASSERT_TRUE(waitFor([this] { return !codes_.empty(); }, 5000));
  EXPECT_EQ(codes(), std::vector<int>{kWmNoCommand});
  onWorker([this] { EXPECT_EQ(packets_.size(), 1u); });
}

// Answers that give nothing to link to reach the owner as one code: the
// last one emitted.
TEST_F(WorkerManagerChannelTest, AnswersWithoutAUsableManagerGiveOneCode) {
  const struct {
    const char* name;
    std::string answer;
    WorkerManagerConnectType type;
    int code;
  } rows[] = {
      {"wildcard address: 7, then nothing to select", servers("0.0.0.0", 4000), kWorkerManagerTcp,
       kWmNoAvailableServer},
      {"no port: 6, then nothing to select",
       R"({"code":200,"workerToken":"wt-secret-1","servers":[{"address":"127.0.0.1","tcp":0}]})", kWorkerManagerTcp,
       kWmNoAvailableServer},
      {"a UDP channel: the answer names TCP managers only", servers("127.0.0.1", 4000), kWorkerManagerUdp,
       kWmNoAvailableServer},
      {"overloaded", "{\"code\":429}", kWorkerManagerTcp, kWmTooFast},
      {"bad request", "{\"code\":400}", kWorkerManagerTcp, kWmInvalidArgument},
      {"temporary", "{\"code\":502}", kWorkerManagerTcp, kWmTempError},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    onWorker([this] {
      channel_.reset();
      codes_.clear();
    });
    start(row.answer, row.type);
    ASSERT_TRUE(waitFor([this] { return !codes_.empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(codes(), std::vector<int>{row.code});
    onWorker([this] {
      EXPECT_EQ(ready_, 0);
      EXPECT_EQ(channel_->sendMessage("{}"), -3);
    });
  }
  // The answer without a port was logged, its worker token masked.
  EXPECT_EQ(log_count("[wm] {\"code\":200,\"workerToken\":\"wt*******-1\""), 1);
  EXPECT_EQ(log_count("wt-secret-1"), 0);
}

TEST_F(WorkerManagerChannelTest, FiveSecondsOfSilenceAfterConnectingGiveCodeThreeOnce) {
  start(servers("127.0.0.1", wm_.port()));
  ASSERT_TRUE(waitFor([this] { return ready_ == 1; }, 5000));
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([this] { return !codes_.empty(); }, 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::milliseconds(4900));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the next check
  EXPECT_EQ(codes(), std::vector<int>{kWmTimeout});
}

// The back-off on the manual clock: each request waits for the next
// allowed time.
TEST(WorkerManagerStrategyTest, OverloadDoublesTheWaitUpToThirtySecondsAndSuccessClearsIt) {
  testing::ManualRtcClock clock;
  WorkerManagerChannel::ConnectionStrategy strategy(clock);
  int runs = 0;
  strategy.connect([&] { ++runs; });
  EXPECT_EQ(runs, 1);  // no back-off: at once
  for (uint64_t expected : {4000u, 8000u, 16000u, 30000u, 30000u}) {
    SCOPED_TRACE(expected);
    strategy.onCode(kWmTooFast);
    EXPECT_EQ(strategy.backoffMs(), expected);
    const int before = runs;
    strategy.connect([&] { ++runs; });
    strategy.connect([&] { runs += 10; });  // replaces the waiting job
    clock.advance(expected - 1);
    EXPECT_EQ(runs, before);
    clock.advance(1);
    EXPECT_EQ(runs, before + 10);
  }
  strategy.onCode(kWmNoTcpPort);  // not an overload code
  EXPECT_EQ(strategy.backoffMs(), 30000u);
  strategy.onCode(kWmResponseSuccess);
  EXPECT_EQ(strategy.backoffMs(), 0u);
  EXPECT_EQ(strategy.nextAllowedMs(), 0u);
  const int before = runs;
  strategy.connect([&] { ++runs; });
  EXPECT_EQ(runs, before + 1);
}

TEST(WorkerManagerCodesTest, ServerCodesAndTheirTexts) {
  const struct {
    int server;
    int code;
  } rows[] = {{200, 4}, {400, 8}, {404, 9}, {429, 10}, {500, 11}, {501, 11}, {502, 11}, {503, 12}, {0, 12}};
  for (const auto& row : rows) EXPECT_EQ(WorkerManagerChannel::convertServerCode(row.server), row.code) << row.server;
  EXPECT_STREQ(WorkerManagerChannel::getCodeDescription(0), "No available worker manager");
  EXPECT_STREQ(WorkerManagerChannel::getCodeDescription(3), "");
  EXPECT_STREQ(WorkerManagerChannel::getCodeDescription(10), "Error: Server request too fast");
  EXPECT_STREQ(WorkerManagerChannel::getCodeDescription(13), "");
}

}  // namespace
}  // namespace base
}  // namespace tavro
