// The cloud-proxy manager over the real call context: fixed addresses and
// lists against proxy stand-ins with the manual clock, and an allocation
// through the access-point and worker-manager stand-ins in real time.
#include "rtc_sdk/src/ap/call/proxy_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/call/recording_network_tester.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/network/proxy_standin.h"
#include "tests/support/network/worker_manager_standin.h"

namespace tavro {
namespace base {
namespace {

using test_support::ApStandIn;
using test_support::ProxyStandIn;
using test_support::WorkerManagerStandIn;

struct RecordingObserver : IProxyManagerObserver {
  void onProxyAddressChanged(const commons::ip::sockaddr_t* a) override {
    seen.push_back(a ? commons::ip::to_string(*a) : "null");
  }
  std::vector<std::string> seen;
};

class ProxyManagerTest : public commons::testing::LogFileTest {
 protected:
  ProxyManagerTest() : LogFileTest("proxy_manager_test") {}
  void SetUp() override {
    LogFileTest::SetUp();
    rtc::fake_call::installFakeCallServices(&services_);
    worker_.reset(new BaseServiceWorker(&factory_, "ProxyManagerTest", 1, [] {}, BaseServiceWorker::task_type()));
    realClock_.reset(new WorkerRtcClock(worker_.get()));
    host_.networkTester = &tester_;
    onWorker([this] { call_.reset(new rtc::CallContext(host_, "/nonexistent")); });
  }
  void TearDown() override {
    onWorker([this] {
      manager_.reset();
      call_.reset();
    });
    worker_->stop();
    rtc::fake_call::installFakeCallServices(nullptr);
    LogFileTest::TearDown();
  }
  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 10000);
  }
  // The manager with its timers on the manual clock (or the real one).
  void make(bool realTime = false) {
    onWorker([this, realTime] {
      ProxyManager::Hooks hooks;
      hooks.env.clock = realTime ? realClock_.get() : static_cast<IRtcClock*>(&host_.clock);
      hooks.env.engine = worker_->getIoEngine();
      hooks.env.factory = &factory_;
      hooks.env.random = [] { return 4u; };
      hooks.sdkVersion = [] { return std::string("9.9.9"); };
      manager_.reset(new ProxyManager(*call_, hooks));
    });
  }
  std::string proxied() {
    std::string out;
    onWorker([&] { out = call_->proxyClient() ? commons::ip::to_string(call_->proxyClient()->relay_address) : "none"; });
    return out;
  }
  bool waitFor(const std::function<bool()>& done, int ms) {
    return ProxyStandIn::waitUntil(
        [&] {
          bool ok = false;
          onWorker([&] { ok = done(); });
          return ok;
        },
        ms);
  }

  rtc::fake_call::ServiceLog services_;
  rtc::fake_call::FakeCallEngineContext host_;
  rtc::fake_call::RecordingNetworkTester tester_;
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseServiceWorker> worker_;
  std::unique_ptr<IRtcClock> realClock_;
  std::unique_ptr<rtc::CallContext> call_;
  std::unique_ptr<ProxyManager> manager_;
};

TEST(ProxyAddressListTest, OnlyAddressLiteralsOfAJsonArrayCount) {
  const struct {
    const char* json;
    std::list<std::string> want;
  } rows[] = {
      {R"(["127.0.0.1","proxy.example","::1",7,"10.0.0.300x","fe80::1%eth0"])", {"127.0.0.1", "::1", "fe80::1%eth0"}},
      {R"("127.0.0.1")", {}},
      {"not json", {}},
      {"[]", {}},
  };
  for (const auto& row : rows) {
    std::list<std::string> out = {"stale"};
    getIPListFromString(out, row.json);
    EXPECT_EQ(out, row.want) << row.json;
  }
}

TEST_F(ProxyManagerTest, AFixedAddressIsUsedAtOnceAndBadOnesAreRefused) {
  make();
  auto observer = std::make_shared<RecordingObserver>();
  onWorker([&] {
    manager_->registerObserver(observer);
    manager_->registerObserver(observer);  // once
    const struct {
      int type;
      const char* value;
      int port;
    } refused[] = {{0, "proxy.example", 9000}, {0, "127.0.0.1", 0}, {0, "", 9000}, {0, "::zz", 9000},
                   {2, "[]", 9000},          {3, R"(["127.0.0.1"])", 0}, {5, "", 0}};
    for (const auto& r : refused) EXPECT_EQ(manager_->setProxyConfig(r.type, r.value, r.port), -2) << r.value;
    EXPECT_EQ(manager_->proxyType(), 4) << "a refusal keeps the type";
    EXPECT_EQ(manager_->setProxyConfig(0, "127.0.0.1", 9000), 0);
    EXPECT_EQ(manager_->proxyType(), 0);
    EXPECT_EQ(manager_->channel(), nullptr);
    EXPECT_EQ(manager_->proxyClient(), nullptr) << "a fixed address is not pinged";
    EXPECT_EQ(host_.clock.pendingTimers(), 0u);
  });
  EXPECT_EQ(proxied(), "127.0.0.1:9000");
  onWorker([&] { EXPECT_EQ(manager_->setProxyConfig(4, "", 0), 0); });
  EXPECT_EQ(proxied(), "none");
  EXPECT_EQ(observer->seen, (std::vector<std::string>{"127.0.0.1:9000", "null"}));
  EXPECT_EQ(tester_.calls, (std::vector<std::string>{"proxy", "no proxy"}));
}

// Two fixed candidates: the first is watched; silent, the second replaces
// it within 5-7 s; both silent, the first is tried again.
TEST_F(ProxyManagerTest, AFixedListIsTriedInTurnWhileCandidatesFallSilent) {
  ProxyStandIn first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  // A list shares one port and only 127.0.0.1 is reachable: the second
  // candidate joins the list as an allocated edge would.
  make();
  const std::string a = "127.0.0.1:" + std::to_string(first.port());
  const std::string b = "127.0.0.1:" + std::to_string(second.port());
  onWorker([&] {
    EXPECT_EQ(manager_->setProxyConfig(3, "[\"127.0.0.1\"]", first.port()), 0);
    EXPECT_TRUE(manager_->addProxyServer(commons::ip::to_address("127.0.0.1", second.port())));
    ASSERT_EQ(manager_->proxyServers().size(), 2u);
    EXPECT_EQ(manager_->proxyServers()[0].state, 1);
    EXPECT_EQ(manager_->proxyServers()[1].state, 0);
  });
  EXPECT_EQ(proxied(), a);
  ASSERT_TRUE(ProxyStandIn::waitUntil([&] { return first.pings() == 1; }, 5000));
  EXPECT_EQ(first.received()[0].destination, a) << "pinged through the relay header";
  ASSERT_TRUE(waitFor([&] { return manager_->proxyClient()->lastPongMs() != 0 && first.received()[0].answered; },
                      5000));
  first.setSilent(true);
  onWorker([&] {
    host_.clock.advance(5000);
    EXPECT_EQ(manager_->proxyServers()[0].state, 1) << "still fresh at the 4 s check";
    host_.clock.advance(1000);
    EXPECT_EQ(manager_->proxyServers()[0].state, 2);
    EXPECT_EQ(manager_->proxyServers()[1].state, 1);
  });
  EXPECT_EQ(proxied(), b);
  ASSERT_TRUE(ProxyStandIn::waitUntil([&] { return second.pings() >= 1; }, 5000));
  second.setSilent(true);
  onWorker([&] {
    host_.clock.advance(6000);
    EXPECT_EQ(manager_->proxyServers()[0].state, 1) << "both timed out: the list starts over";
    EXPECT_EQ(manager_->proxyServers()[1].state, 0);
  });
  EXPECT_EQ(proxied(), a);
  EXPECT_EQ(log_count("[proxy] 127.0.0.1:" + std::to_string(first.port()) + " timedout"), 1);
}

// What each worker-manager code does: ask again for managers (the channel
// sends a new request: state 2), try the next manager (a code is queued on
// the clock), or nothing.
TEST_F(ProxyManagerTest, WorkerManagerCodesAskAgainTryTheNextManagerOrStop) {
  enum Action { kAskAgain, kNextManager, kNothing };
  const struct {
    WorkerManagerErrorCode code;
    Action action;
  } rows[] = {{kWmNoAvailableServer, kAskAgain}, {kWmUdpBindError, kNextManager}, {kWmTcpError, kNextManager},
              {kWmTimeout, kNextManager},        {kWmResponseSuccess, kNothing},   {kWmNoCommand, kNextManager},
              {kWmNoTcpPort, kAskAgain},         {kWmNoValidIp, kAskAgain},        {kWmInvalidArgument, kNothing},
              {kWmNoWorkerRequest, kNothing},    {kWmTooFast, kAskAgain},          {kWmTempError, kAskAgain},
              {kWmServerError, kAskAgain},       {static_cast<WorkerManagerErrorCode>(13), kNothing}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    make();
    onWorker([&] {
      ASSERT_EQ(manager_->setProxyConfig(2, R"(["127.0.0.1"])", 9), 0);
      manager_->requireProxyFromLBS();
      WorkerManagerChannel* channel = manager_->channel();
      ASSERT_NE(channel, nullptr);
      channel->initialize(WorkerManagerChannel::Configuration());
      const size_t timers = host_.clock.pendingTimers();
      manager_->onCode(channel, row.code);
      EXPECT_EQ(channel->state(), row.action == kAskAgain ? 2 : 1);
      if (row.action != kAskAgain) {
        EXPECT_EQ(host_.clock.pendingTimers(), timers + (row.action == kNextManager ? 1 : 0));
      }
    });
  }
  EXPECT_EQ(log_count("[proxy] stopped since uncoverable error Error: App center response invalid argument"), 1);
  EXPECT_EQ(log_count("[proxy] stopped since uncoverable error Error: no worker request"), 1);
}

// Type 2: stored while idle; at the join the access point names the worker
// manager, whose answer names the proxy stand-in as the edge.
TEST_F(ProxyManagerTest, AnAllocatedEdgeIsWatchedFromTheJoinAndKeptAfterLeaving) {
  ApStandIn ap;
  WorkerManagerStandIn wm;
  ProxyStandIn edge;
  ASSERT_TRUE(ap.ok() && wm.ok() && edge.ok());
  ap.setWorkerAnswer("{\"code\":200,\"servers\":[{\"address\":\"127.0.0.1\",\"tcp\":" + std::to_string(wm.port()) +
                     "}]}");
  wm.setAnswer("join", "{\"command\":\"serverResponse\",\"code\":200,\"serverResponse\":{\"port\":" +
                           std::to_string(edge.port()) + "}}");
  make(true);
  onWorker([&] {
    EXPECT_EQ(manager_->setProxyConfig(2, R"(["127.0.0.1"])", ap.port()), 0);
    EXPECT_EQ(manager_->channel(), nullptr) << "idle: only stored";
  });
  EXPECT_EQ(ap.count(61), 0u);
  rtc::protocol::CmdJoinChannel cmd;
  onWorker([&] { call_->signals().joinRequested(cmd); });
  const std::string want = "127.0.0.1:" + std::to_string(edge.port());
  ASSERT_TRUE(waitFor([&] { return manager_->proxyClient() != nullptr; }, 10000)) << ap.count(61);
  EXPECT_GE(ap.count(61), 1u);
  EXPECT_EQ(proxied(), want);
  ASSERT_TRUE(ProxyStandIn::waitUntil([&] { return edge.pings() >= 1; }, 5000));
  const auto joins = wm.messages();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].command, "join");
  EXPECT_NE(joins[0].json.find("\"sdkVersion\":\"9.9.9\""), std::string::npos) << joins[0].json;

  // The same answer again while the edge is tried does not restart the watch.
  const ProxyClient* watching = nullptr;
  onWorker([&] {
    watching = manager_->proxyClient();
    call_->signals().joinRequested(cmd);
  });
  ASSERT_TRUE(WorkerManagerStandIn::waitUntil([&] { return wm.messages().size() == 2; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  onWorker([&] {
    EXPECT_EQ(manager_->proxyClient(), watching);
    ASSERT_EQ(manager_->proxyServers().size(), 1u);
  });
  EXPECT_EQ(log_count("[proxy] update proxy server to " + want), 1);

  onWorker([&] { call_->signals().callLeft(); });
  onWorker([&] {
    EXPECT_EQ(manager_->proxyClient(), nullptr);
    EXPECT_TRUE(manager_->proxyServers().empty());
  });
  EXPECT_EQ(proxied(), want) << "leaving keeps the last address";
}

}  // namespace
}  // namespace base
}  // namespace tavro
