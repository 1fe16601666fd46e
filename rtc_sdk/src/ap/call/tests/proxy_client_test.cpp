// The proxy client on a real worker against the proxy stand-in on
// 127.0.0.1; its timers and times on the manual clock.
#include "rtc_sdk/src/ap/call/proxy_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "tests/support/network/proxy_standin.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

using test_support::ProxyStandIn;

class ProxyClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proxy_.ok());
    worker_.reset(new BaseServiceWorker(&factory_, "ProxyClientTest", 1, [] {}, BaseServiceWorker::task_type()));
    env_.clock = &clock_;
    env_.engine = worker_->getIoEngine();
    env_.factory = &factory_;
  }
  void TearDown() override {
    onWorker([this] { client_.reset(); });
    worker_->stop();
  }
  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
  }
  void start(std::shared_ptr<commons::port_allocator> allocator = nullptr) {
    onWorker([this, allocator] {
      client_.reset(new ProxyClient(env_, allocator, commons::ip::to_address("127.0.0.1", proxy_.port())));
    });
  }
  template <class T>
  T read(std::function<T()> f) {
    T out{};
    onWorker([&] { out = f(); });
    return out;
  }

  ProxyStandIn proxy_;
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseServiceWorker> worker_;
  testing::ManualRtcClock clock_;
  APEnvironment env_;
  std::unique_ptr<ProxyClient> client_;
};

TEST_F(ProxyClientTest, WithoutAPongTheCandidateTurnsInactiveAfterFiveSeconds) {
  proxy_.setSilent(true);
  start();
  onWorker([this] {
    EXPECT_TRUE(client_->isActive()) << "active at first without a pong";
    clock_.advance(4999);
    EXPECT_TRUE(client_->isActive());
    clock_.advance(1);
    EXPECT_FALSE(client_->isActive());
  });
  // One ping at once and one a second: through the relay, to the loopback
  // address with the proxy's port; length, service, uri, ts and no properties.
  ASSERT_TRUE(ProxyStandIn::waitUntil([this] { return proxy_.pings() == 6; }, 5000)) << proxy_.pings();
  const auto got = proxy_.received();
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].payload, 16u);
    EXPECT_EQ(got[i].destination, "127.0.0.1:" + std::to_string(proxy_.port()));
    EXPECT_EQ(got[i].ts, 1000000u + 1000 * i);
  }
}

TEST_F(ProxyClientTest, ARoundTripOfTwoAndAHalfSecondsIsInactiveAlthoughPongsArrive) {
  start();
  ASSERT_TRUE(ProxyStandIn::waitUntil([this] { return proxy_.pings() == 1; }, 5000));
  ASSERT_TRUE(ProxyStandIn::waitUntil([this] { return read<bool>([this] { return client_->rtt() == 0 &&
                                                                                  proxy_.received()[0].answered; }); },
                                      5000));
  onWorker([this] {
    clock_.advance(100);
    EXPECT_TRUE(client_->isActive());
  });
  // The next pong is held back while the clock moves 2500 ms; the pings sent
  // meanwhile go unanswered.
  proxy_.setDelayMs(1000);
  onWorker([this] { client_->onTimer(); });
  ASSERT_TRUE(ProxyStandIn::waitUntil([this] { return proxy_.pings() == 2; }, 5000));
  proxy_.setSilent(true);
  const uint64_t pinged = proxy_.received()[1].ts;
  onWorker([this] { clock_.advance(2500); });
  ASSERT_TRUE(ProxyStandIn::waitUntil([&] { return read<uint64_t>([this] { return client_->lastPongMs(); }) >
                                                   pinged; },
                                      5000));
  onWorker([this] {
    EXPECT_EQ(client_->rtt(), 2500);
    EXPECT_FALSE(client_->isActive()) << "the pong is fresh but slow";
  });
}

TEST_F(ProxyClientTest, ANewPortAllocatorRebindsAndPingsAtOnce) {
  proxy_.setSilent(true);
  start();
  ASSERT_TRUE(ProxyStandIn::waitUntil([this] { return proxy_.pings() == 1; }, 5000));
  auto allocator = std::make_shared<commons::port_allocator>(46100, 46109);
  onWorker([&] { client_->setPortAllocator(allocator); });
  ASSERT_TRUE(ProxyStandIn::waitUntil([this] { return proxy_.pings() == 2; }, 5000));
  const auto got = proxy_.received();
  EXPECT_NE(got[0].sourcePort, got[1].sourcePort);
  EXPECT_GE(got[1].sourcePort, 46100);
  EXPECT_LE(got[1].sourcePort, 46109);
  EXPECT_EQ(got[1].ts, got[0].ts) << "no time passed: the ping went at once";
  onWorker([this] { EXPECT_TRUE(client_->pinging()); });

  // A port that cannot be bound ends the pings.
  auto taken = std::make_shared<commons::port_allocator>(proxy_.port(), proxy_.port());
  onWorker([&] {
    client_->setPortAllocator(taken);
    EXPECT_FALSE(client_->pinging());
    clock_.advance(5000);
    EXPECT_FALSE(client_->isActive());
  });
  EXPECT_EQ(proxy_.pings(), 2u);
}

}  // namespace
}  // namespace base
}  // namespace tavro
