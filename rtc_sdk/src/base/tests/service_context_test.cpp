#include "rtc_sdk/src/base/service_context.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/cache_items.pb-c.h"

using tavro::base::BaseContext;
using tavro::base::BaseContextConfig;
using tavro::base::ServiceComponents;
namespace tc = tavro::commons;

namespace {

std::string thread_name() {
  char buf[32] = {0};
  pthread_getname_np(pthread_self(), buf, sizeof(buf));
  return buf;
}

// Records what the context asks of the components and where it asks it.
struct Calls {
  std::mutex lock;
  std::vector<std::string> seen;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(s);
  }
};

class RecordingComponents : public ServiceComponents {
 public:
  explicit RecordingComponents(Calls* calls) : calls_(calls) {}
  void start(BaseContext& c) override {
    calls_->add("start@" + thread_name() + (c.dnsManager() ? "+dns" : "") + (c.state() == 0 ? "+state0" : ""));
  }
  void stopBeforeLoopBreak(BaseContext& c) override {
    calls_->add(std::string("stop1") + (c.networkMonitor() ? "+monitor" : ""));
  }
  void stopAfterLoopBreak(BaseContext& c) override {
    calls_->add(std::string("stop2") + (c.networkMonitor() ? "+monitor" : ""));
  }
  void setAppId(const std::string& id) override { calls_->add("appid=" + id); }

 private:
  Calls* calls_;
};

class ServiceContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rtc_context_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    config_.data_dir = dir_;
    config_.config_dir = dir_;
    config_.device_id = "dev-1";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string cachedUdid() {
    std::ifstream f(dir_ + "/tavrosdk_cache.dat", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string b = ss.str();
    auto* doc =
        io__tavro__pb__cache__cache_document__unpack(nullptr, b.size(), reinterpret_cast<const uint8_t*>(b.data()));
    if (!doc) return "<unparsable>";
    std::string udid = doc->udid;
    io__tavro__pb__cache__cache_document__free_unpacked(doc, nullptr);
    return udid;
  }

  std::string dir_;
  BaseContextConfig config_;
};

TEST(UdidTest, HashTextHasNoPaddingAndLowHalfFirst) {
  const struct {
    uint64_t low, high;
    const char* expected;
  } cases[] = {
      {0x1, 0x2, "l012"},
      {0x0, 0x0, "l000"},
      {0xabcdef, 0x0fffffffffffffffULL, "l0abcdeffffffffffffffff"},
      {~0ULL, ~0ULL, "l0ffffffffffffffffffffffffffffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::base::udidFromHash({c.low, c.high}), c.expected);
}

TEST_F(ServiceContextTest, ConstructionLoadsCacheAndDecidesUdidOnce) {
  std::string first;
  {
    BaseContext ctx(config_, nullptr);
    EXPECT_EQ(ctx.state(), 0);
    EXPECT_EQ(ctx.deviceId(), "dev-1");
    EXPECT_FALSE(ctx.systemInfo().empty());  // filled from the host
    first = ctx.cacheManager().getUdid();
    EXPECT_EQ(first.rfind("l0", 0), 0u);
    EXPECT_GE(first.size(), 4u);
    EXPECT_LE(first.size(), 34u);
    EXPECT_EQ(cachedUdid(), first);  // written at once
    ASSERT_NE(ctx.networkMonitor(), nullptr);
    EXPECT_EQ(ctx.dnsManager(), nullptr);
  }
  // A stored udid is kept, whatever the host would give now.
  std::string* stored = nullptr;
  {
    tavro::base::CacheManager cache(dir_);
    cache.initialize();
    stored = cache.document().getString("udid");
    ASSERT_NE(stored, nullptr);
    *stored = "l0kept";
  }
  BaseContext ctx(config_, nullptr);
  EXPECT_EQ(ctx.cacheManager().getUdid(), "l0kept");
}

TEST_F(ServiceContextTest, DefaultWorkerIsMadeOnceAndStartsAndStopsTheService) {
  Calls calls;
  {
    BaseContext ctx(config_, std::unique_ptr<ServiceComponents>(new RecordingComponents(&calls)));
    ctx.setAppId("app-9");
    std::shared_ptr<tavro::base::BaseServiceWorker> a, b;
    std::thread t1([&] { a = ctx.acquireDefaultWorker(); });
    std::thread t2([&] { b = ctx.acquireDefaultWorker(); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);

    tc::cjson::JsonWrapper result;
    std::string name;
    int state = -1;
    ASSERT_EQ(a->await_async_call(
                  [&] {
                    name = thread_name();
                    state = ctx.state();
                    return tc::cjson::JsonWrapper();
                  },
                  &result, 5000),
              0);
    EXPECT_EQ(name, "TavroServiceThr");  // what Linux keeps of the name
    EXPECT_EQ(state, 1);
    EXPECT_NE(ctx.dnsManager(), nullptr);
    EXPECT_EQ(ctx.networkMonitor()->networkInfo().network_type, 1);
  }
  std::lock_guard<std::mutex> g(calls.lock);
  const std::vector<std::string> expected = {"appid=app-9", "start@TavroServiceThr+dns+state0", "appid=app-9",
                                             "stop1+monitor", "stop2+monitor"};
  EXPECT_EQ(calls.seen, expected);
}

// An access-point manager stand-in that listens to the monitor the way the
// real one does.
class AccessPointComponents : public RecordingComponents, public sigslot::has_slots<> {
 public:
  using RecordingComponents::RecordingComponents;
  bool createAPManager(BaseContext&, tavro::base::NetworkMonitor* monitor) override {
    ++managers;
    monitor->networkChangedSignal.connect(this, [this](bool, int, int n) { changes.push_back(n); });
    monitor->dns64ResponsedSignal.connect(this, [this] { ++dns64; });
    return true;
  }
  tavro::base::APClient* createAPClient() override {
    ++clients;
    return nullptr;
  }
  int managers = 0, clients = 0, dns64 = 0;
  std::vector<int> changes;
};

TEST_F(ServiceContextTest, AccessPointManagerIsMadeOnceAndFollowsTheMonitor) {
  {
    BaseContext bare(config_, nullptr);
    EXPECT_EQ(bare.getReportService(), nullptr);
    EXPECT_EQ(bare.getApiTracer(), nullptr);
    bare.initializeAPManager();
    EXPECT_FALSE(bare.apManagerInitialized());
    EXPECT_EQ(bare.createAPClient(), nullptr);
  }
  Calls calls;
  auto* components = new AccessPointComponents(&calls);
  BaseContext ctx(config_, std::unique_ptr<ServiceComponents>(components));
  ctx.createAPClient();
  EXPECT_EQ(components->clients, 0) << "no client before the manager";
  auto worker = ctx.acquireDefaultWorker();
  ASSERT_TRUE(worker);
  tc::cjson::JsonWrapper r;
  ASSERT_EQ(worker->await_async_call(
                [&] {
                  ctx.initializeAPManager();
                  ctx.initializeAPManager();
                  ctx.createAPClient();
                  tc::network::network_info_t info;
                  info.network_type = 2;
                  ctx.networkMonitor()->onNetworkChange(std::move(info));
                  ctx.networkMonitor()->dns64ResponsedSignal.emit();
                  return tc::cjson::JsonWrapper();
                },
                &r, 5000),
            0);
  EXPECT_EQ(components->managers, 1);
  EXPECT_EQ(components->clients, 1);
  EXPECT_EQ(components->changes, std::vector<int>{2});
  EXPECT_EQ(components->dns64, 1);
}

TEST_F(ServiceContextTest, NamedWorkersAreRegisteredOnce) {
  BaseContext ctx(config_, nullptr);
  std::atomic<int> started{0};
  EXPECT_TRUE(ctx.createWorker("tester-worker-long", 4, [&] { ++started; }, nullptr));
  auto w = ctx.acquireWorker("tester-worker-long");
  ASSERT_TRUE(w);
  EXPECT_FALSE(ctx.createWorker("tester-worker-long", 4, [&] { started += 100; }, nullptr));
  EXPECT_EQ(ctx.acquireWorker("tester-worker-long"), w);
  EXPECT_FALSE(ctx.acquireWorker("nobody"));
  tc::cjson::JsonWrapper r;
  std::string name;
  ASSERT_EQ(w->await_async_call(
                [&] {
                  name = thread_name();
                  return tc::cjson::JsonWrapper();
                },
                &r, 5000),
            0);
  EXPECT_EQ(name, "tester-worker-l");
  EXPECT_EQ(started.load(), 1);
}

class Observer : public tc::IDnsParserObserver {
 public:
  void onStartParseDns(unsigned, const std::string&) override {}
  void onEndParseDns(unsigned, int, const std::vector<std::string>&) override {}
  void onParseDnsByCache(const std::string& host, const std::vector<std::string>&) override { cached.push_back(host); }
  std::vector<std::string> cached;
};

TEST_F(ServiceContextTest, QueryDnsSeams) {
  BaseContext ctx(config_, nullptr);
  int answers = 0;
  // No DNS manager before the service starts; nothing cached either.
  for (bool use_cache : {false, true})
    EXPECT_EQ(ctx.queryDns(nullptr, "host.invalid", [&](int, const std::vector<std::string>&) { ++answers; },
                           use_cache, nullptr),
              nullptr);
  auto observer = std::make_shared<Observer>();
  std::shared_ptr<tc::IDnsParserObserver> as_base = observer;
  ctx.registerDnsParserObserver(as_base);  // ignored: no manager yet
  auto worker = ctx.acquireDefaultWorker();
  ASSERT_TRUE(worker);
  tc::cjson::JsonWrapper r;
  ASSERT_EQ(worker->await_async_call(
                [&] {
                  ctx.cacheManager().storeDnsCacheByUuid("cached.invalid", {"127.0.0.1"});
                  ctx.queryDns(nullptr, "cached.invalid", [](int, const std::vector<std::string>&) {}, true,
                               nullptr);
                  EXPECT_TRUE(observer->cached.empty());  // registered too early
                  ctx.registerDnsParserObserver(as_base);
                  ctx.queryDns(nullptr, "cached.invalid", [](int, const std::vector<std::string>&) {}, true,
                               nullptr);
                  return tc::cjson::JsonWrapper();
                },
                &r, 5000),
            0);
  EXPECT_EQ(observer->cached, std::vector<std::string>{"cached.invalid"});
  EXPECT_EQ(answers, 0);
}

}  // namespace

namespace {

TEST_F(ServiceContextTest, NetworkRecordsFromOtherThreadsReachTheMonitorOnTheDefaultWorker) {
  BaseContext ctx(config_, nullptr);
  tc::network::network_info_t info;
  info.network_type = 2;
  info.ipv4 = "192.0.2.40";
  ctx.networkMonitor()->onAsyncNetworkChange(info);  // no default worker yet: dropped
  EXPECT_EQ(ctx.networkMonitor()->networkInfo().network_type, -1);

  auto worker = ctx.acquireDefaultWorker();
  ASSERT_TRUE(worker);
  std::thread poster([&] { ctx.networkMonitor()->onAsyncNetworkChange(info); });
  poster.join();
  tc::cjson::JsonWrapper r;
  int type = -1;
  std::string ipv4;
  ASSERT_EQ(worker->await_async_call(
                [&] {
                  type = ctx.networkMonitor()->networkInfo().network_type;
                  ipv4 = ctx.networkMonitor()->networkInfo().ipv4;
                  return tc::cjson::JsonWrapper();
                },
                &r, 5000),
            0);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(ipv4, "192.0.2.40");
}

}  // namespace
