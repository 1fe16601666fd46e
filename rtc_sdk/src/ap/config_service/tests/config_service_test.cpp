// The configuration service: against the access-point stand-in on a real
// worker with a settable wall clock and a cache in a temporary folder, and
// its answer handling fed directly.
#include "rtc_sdk/src/ap/config_service/config_service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "tests/support/network/ap_standin.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::ApStandIn;

constexpr uint64_t kWallS = 1700000000;
const std::string kCds = R"({"configs":{"rtc.report_level":5},"version":"v1"})";

// The worker's steady time and timers, with a wall clock the test sets.
class SettableWallClock : public base::IRtcClock {
 public:
  explicit SettableWallClock(base::IRtcClock& inner) : inner_(inner) {}
  uint64_t steadyMs() const override { return inner_.steadyMs(); }
  uint64_t wallMs() const override { return wallS_.load() * 1000; }
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()> task, unsigned long interval_ms,
                                                   bool repeat) override {
    return inner_.createTimer(std::move(task), interval_ms, repeat);
  }
  std::atomic<uint64_t> wallS_{kWallS};

 private:
  base::IRtcClock& inner_;
};

// What the service handed the engine (worker only).
struct Applied {
  std::vector<std::pair<std::string, uint64_t>> configs;
  std::vector<std::pair<std::list<std::string>, uint32_t>> stores;
  std::vector<std::list<signal::ABTestData>> abTests;
  int reports = 0;
};

ConfigService::Host hostFor(Applied& applied, base::IRtcClock* clock, base::CacheManager* cache) {
  ConfigService::Host host;
  host.clock = clock;
  host.cache = cache;
  host.description = [](const char* name) { return std::string("d-") + name; };
  host.applyConfiguration = [&applied](const std::string& text, uint64_t elapsed) {
    applied.configs.emplace_back(text, elapsed);
  };
  host.applyStoreConfiguration = [&applied](std::list<std::string>& values, uint32_t age) {
    applied.stores.emplace_back(values, age);
  };
  host.applyABTestConfiguration = [&applied](std::list<signal::ABTestData>& items) { applied.abTests.push_back(items); };
  host.reportAPEvent = [&applied](const signal::APEventData&) { ++applied.reports; };
  return host;
}

class ConfigServiceTest : public commons::testing::LogFileTest {
 protected:
  ConfigServiceTest() : LogFileTest("config_service_test") {}

  void SetUp() override {
    LogFileTest::SetUp();
    ASSERT_TRUE(ap_.ok());
    ap_.setCdsConfig(kCds);
    cacheDir_ = dir_ + "/cache";
    ASSERT_EQ(::mkdir(cacheDir_.c_str(), 0700), 0);
    worker_.reset(new base::BaseServiceWorker(&factory_, "CsTest", 1, [] {}, base::BaseServiceWorker::task_type()));
    workerClock_.reset(new base::WorkerRtcClock(worker_.get()));
    clock_.reset(new SettableWallClock(*workerClock_));
    onWorker([this] {
      base::APEnvironment env;
      env.clock = clock_.get();
      env.engine = worker_->getIoEngine();
      env.factory = &factory_;
      env.random = [] { return 4u; };
      base::APManager::DefaultConfig config;
      config.customizedApList = {"127.0.0.1"};
      config.customizedApPort = ap_.port();
      apManager_.reset(new base::APManager(env, &config));
    });
  }
  void TearDown() override {
    onWorker([this] {
      service_.reset();
      cache_.reset();
      apManager_.reset();
    });
    worker_->stop();
    std::remove((cacheDir_ + "/" + base::CacheFileManager::kCacheFile).c_str());
    ::rmdir(cacheDir_.c_str());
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
  // A fresh start of the service on the cache file as it stands.
  void start() {
    onWorker([this] {
      service_.reset();
      cache_.reset(new base::CacheManager(cacheDir_));
      cache_->initialize();
      applied_ = Applied();
      ConfigService::Host host = hostFor(applied_, clock_.get(), cache_.get());
      host.apManager = apManager_.get();
      service_.reset(new ConfigService(host, true));
    });
  }
  // Flags of the configuration requests the stand-in received since the
  // `from`th (each goes by UDP and TCP).
  std::set<uint32_t> flagsFrom(size_t from, rtc::protocol::PAPCdsTdsReq* last = nullptr) {
    std::set<uint32_t> out;
    size_t i = 0;
    for (const ApStandIn::Request& r : ap_.requests()) {
      if (r.uri != rtc::protocol::kApCdsTdsReqUri || i++ < from) continue;
      out.insert(r.flag);
      if (last) commons::unpack_whole(r.bytes.data(), r.bytes.size(), *last);
    }
    return out;
  }
  size_t requests() { return ap_.count(rtc::protocol::kApCdsTdsReqUri); }
  bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 250; ++i) {
      bool ok = false;
      onWorker([&] { ok = done(); });
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  ApStandIn ap_;
  std::string cacheDir_;
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<base::BaseServiceWorker> worker_;
  std::unique_ptr<base::IRtcClock> workerClock_;
  std::unique_ptr<SettableWallClock> clock_;
  std::unique_ptr<base::APManager> apManager_;
  std::unique_ptr<base::CacheManager> cache_;
  std::unique_ptr<ConfigService> service_;
  Applied applied_;  // worker only
};

TEST_F(ConfigServiceTest, AFreshStartAsksBothAppliesTheAnswerAndCachesIt) {
  start();
  ASSERT_TRUE(waitUntil([this] { return !applied_.configs.empty(); }));
  rtc::protocol::PAPCdsTdsReq request;
  EXPECT_EQ(flagsFrom(0, &request), std::set<uint32_t>{0x48});
  for (const char* key : {"device", "system", "vendor", "version", "detail", "install_id", "session_id"})
    EXPECT_EQ(request.params.count(key), 1u) << key;
  EXPECT_EQ(request.params["device"], "d-device");
  EXPECT_FALSE(request.params["install_id"].empty());
  onWorker([this] {
    EXPECT_EQ(applied_.configs[0], std::make_pair(kCds, uint64_t(0)));
    EXPECT_EQ(service_->installId(), cache_->getInstallId());
  });
  EXPECT_EQ(log_count("[cs] applied directly: " + kCds + ", elapsed: 0"), 1);
  struct stat st;
  EXPECT_EQ(::stat((cacheDir_ + "/" + base::CacheFileManager::kCacheFile).c_str(), &st), 0);

  // 100 s later the cached text is applied with that age, and only the
  // A/B tests are asked.
  ASSERT_TRUE(waitUntil([this] { return applied_.abTests.size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the TCP copy
  const size_t asked = requests();
  clock_->wallS_ = kWallS + 100;
  start();
  EXPECT_EQ(log_count("[cs] applied from cache: " + kCds + ", elapsed: 100"), 1);
  ASSERT_TRUE(waitUntil([&] { return !flagsFrom(asked).empty(); }));
  EXPECT_EQ(flagsFrom(asked), std::set<uint32_t>{0x40});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the TCP copy
  const size_t again = requests();

  // Past the expiry: applied all the same, and both are asked again.
  clock_->wallS_ = kWallS + 1900;
  start();
  EXPECT_EQ(log_count("[cs] applied from cache: " + kCds + ", elapsed: 1900"), 1);
  ASSERT_TRUE(waitUntil([&] { return !flagsFrom(again).empty(); }));
  EXPECT_EQ(flagsFrom(again), std::set<uint32_t>{0x48});
}

TEST_F(ConfigServiceTest, WithoutAnAccessPointNothingIsAskedAndTheCacheStillApplies) {
  start();
  ASSERT_TRUE(waitUntil([this] { return applied_.abTests.size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the TCP copy
  const size_t asked = requests();
  onWorker([this] {
    service_.reset();  // its client belongs to the manager
    base::APEnvironment env;
    env.clock = clock_.get();
    env.engine = worker_->getIoEngine();
    env.factory = &factory_;
    apManager_.reset(new base::APManager(env, nullptr));
  });
  clock_->wallS_ = kWallS + 100;
  start();
  EXPECT_EQ(log_count("[cs] applied from cache: " + kCds + ", elapsed: 100"), 1);
  onWorker([this] { service_->onNetworkChanged(true, 0, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(requests(), asked);
  EXPECT_EQ(log_count("[cs] no access point configured, configuration not asked"), 1);
}

// The answers fed directly, without an access-point client.
class ConfigServiceAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/config_service_answer_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    restart();
  }
  void TearDown() override {
    service_.reset();
    cache_.reset();
    std::remove((dir_ + "/" + base::CacheFileManager::kCacheFile).c_str());
    ::rmdir(dir_.c_str());
  }
  void restart() {
    service_.reset();
    cache_.reset(new base::CacheManager(dir_));
    cache_->initialize();
    applied_ = Applied();
    service_.reset(new ConfigService(hostFor(applied_, &clock_, cache_.get()), true));
  }
  signal::APEventData event(uint16_t flag, const std::string& text) {
    signal::APEventData e;
    e.flag = flag;
    e.config = text;
    return e;
  }
  std::string cdsText(const std::string& clear) {
    std::string s = clear;
    base::scrambleConfig(s, "tv7Ap#q");
    return s;
  }

  testing::ManualRtcClock clock_{1000000, kWallS * 1000};
  std::string dir_;
  std::unique_ptr<base::CacheManager> cache_;
  std::unique_ptr<ConfigService> service_;
  Applied applied_;
};

TEST_F(ConfigServiceAnswerTest, ACdsAnswerIsAppliedAtMostOncePerHalfHour) {
  service_->onAPEvent(event(8, cdsText(kCds)));
  clock_.advance(1799 * 1000);
  service_->onAPEvent(event(8, cdsText("{\"second\":1}")));
  ASSERT_EQ(applied_.configs.size(), 1u);
  EXPECT_EQ(applied_.configs[0].first, kCds);
  clock_.advance(2 * 1000);
  service_->onAPEvent(event(8, cdsText("{\"third\":1}")));
  ASSERT_EQ(applied_.configs.size(), 2u);
  EXPECT_EQ(applied_.configs[1].first, "{\"third\":1}");
  // A failed answer is only reported.
  signal::APEventData failed = event(8, cdsText("{\"x\":1}"));
  failed.errorCode = 104;
  clock_.advance(1801 * 1000);
  service_->onAPEvent(failed);
  EXPECT_EQ(applied_.configs.size(), 2u);
  EXPECT_EQ(applied_.reports, 4);
  // An applied CDS part is not examined for A/B-test items.
  clock_.advance(1801 * 1000);
  service_->onAPEvent(event(8 | 0x40, cdsText(kCds)));
  EXPECT_TRUE(applied_.abTests.empty());
  ASSERT_EQ(applied_.configs.size(), 3u);
  // Past 2038 the half hour still holds (the next time is not 32-bit).
  clock_.setWallMs(4102444800000ULL);
  service_->onAPEvent(event(8, cdsText("{\"late\":1}")));
  service_->onAPEvent(event(8, cdsText("{\"later\":1}")));
  ASSERT_EQ(applied_.configs.size(), 4u);
  EXPECT_EQ(applied_.configs[3].first, "{\"late\":1}");
}

TEST_F(ConfigServiceAnswerTest, AbTestItemsApplyAndStoredOnesComeBackAtTheNextStart) {
  applied_.stores.clear();
  service_->onAPEvent(event(0x40, R"({"_store_x":{"k":1},"_in_call_y":{"m":"s"},"empty":{},"n":5})"));
  ASSERT_EQ(applied_.abTests.size(), 1u);
  const std::list<signal::ABTestData>& items = applied_.abTests[0];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.front().name, "_store_x");
  EXPECT_EQ(items.front().key, "k");
  EXPECT_EQ(items.front().value, "1");
  EXPECT_TRUE(items.front().store);
  EXPECT_FALSE(items.front().inCall);
  EXPECT_EQ(items.back().value, "\"s\"");
  EXPECT_TRUE(items.back().inCall);
  ASSERT_EQ(applied_.stores.size(), 1u);
  EXPECT_EQ(applied_.stores[0].first, std::list<std::string>{"1"});
  EXPECT_EQ(applied_.stores[0].second, 0u);
  // A second answer before a network change is not applied.
  service_->onAPEvent(event(0x40, R"({"_store_z":{"k":2}})"));
  EXPECT_EQ(applied_.abTests.size(), 1u);

  clock_.advance(50 * 1000);
  restart();
  ASSERT_EQ(applied_.stores.size(), 1u);
  EXPECT_EQ(applied_.stores[0].first, std::list<std::string>{"1"});
  EXPECT_EQ(applied_.stores[0].second, 50u);

  // Without a store item, "default" holds the encoded "{}".
  service_->onNetworkChanged(true, 0, 0);
  service_->onAPEvent(event(0x40, R"({"_in_call_y":{"m":"s"}})"));
  const auto& params = cache_->storeParams().get().params;
  ASSERT_EQ(params.size(), 1u);
  std::string decoded;
  ASSERT_TRUE(ConfigService::decode(params.at("default"), decoded));
  EXPECT_EQ(decoded, "{}");
}

TEST(ConfigServiceEncodingTest, RoundTripsAndRefusesBrokenText) {
  std::string encoded, decoded;
  ASSERT_TRUE(ConfigService::encode(kCds, encoded));
  EXPECT_EQ(encoded.find("report_level"), std::string::npos);
  ASSERT_TRUE(ConfigService::decode(encoded, decoded));
  EXPECT_EQ(decoded, kCds);
  EXPECT_FALSE(ConfigService::decode("", decoded));
  EXPECT_FALSE(ConfigService::decode("not compressed", decoded));
  EXPECT_FALSE(ConfigService::decode(encoded.substr(0, encoded.size() / 2), decoded));
  // Past 65536 bytes when decompressed.
  ASSERT_TRUE(ConfigService::encode(std::string(65537, 'a'), encoded));
  EXPECT_FALSE(ConfigService::decode(encoded, decoded));
  EXPECT_EQ(decoded, kCds);  // left alone
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
