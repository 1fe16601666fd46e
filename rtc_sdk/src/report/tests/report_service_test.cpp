// The report service over loopback against the report-server stand-in: the
// sockets on a real worker, every timer on a manual clock driven from that
// worker, the persistent cache in a temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/city_hash.h"
#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_envelope.h"
#include "rtc_sdk/src/ombris/protobuf-c/report_messages.h"
#include "rtc_sdk/src/report/report_service_impl.h"
#include "tests/support/network/report_standin.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace base {
namespace {

using test_support::ReportServerStandIn;
using Datagram = ReportServerStandIn::Datagram;

// A real report item, so the stand-in decodes what arrives.
std::string apiExecReport(const std::string& text) {
  auto item = makeProtobufInstance<Io__Tavro__Pb__Kelda__ApiExec>();
  item.setString("apipayload", text);
  return packReport(item);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class ReportServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/report_service_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    logPath_ = dir_ + "/rtc.log";
    commons::open_log(logPath_.c_str(), 1 << 22);
    worker_.reset(new BaseServiceWorker(&factory_, "ReportServiceTest", 1, [] {}, BaseServiceWorker::task_type()));
    env_.clock = &clock_;
    env_.factory = &factory_;
    env_.engine = worker_->getIoEngine();
    env_.appId = [] { return std::string("a"); };
    config_.builtinServers = {"127.0.0.1", ""};
    config_.reportHost.clear();
    config_.lbs.lbsList.clear();
    config_.lbs.ipv4Hosts.clear();
    config_.lbs.ipv6Hosts.clear();
  }
  void TearDown() override {
    onWorker([this] { service_.reset(); });
    cache_.reset();
    worker_->stop();
    commons::close_log();
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 10000);
  }
  void openCache() {
    cache_.reset(new CacheManager(dir_));
    ASSERT_TRUE(cache_->initialize());
  }
  void makeService() {
    onWorker([this] {
      ReportServiceHooks hooks;
      hooks.cache = cache_.get();
      hooks.networkType = [this] { return networkType_; };
      service_.reset(new ReportServiceImpl(env_, hooks, config_));
    });
  }
  int send(const std::string& payload, int level, int retries, int type = 1) {
    int r = 0;
    onWorker([&] { r = service_->sendReport(payload.data(), payload.size(), level, type, retries, nullptr); });
    return r;
  }
  void advance(uint64_t ms) {
    onWorker([&] { clock_.advance(ms); });
  }
  // Waits until the stand-in holds `n` datagrams (they cross loopback).
  std::vector<Datagram> waitFor(ReportServerStandIn& server, size_t n) {
    test_support::LbsStandIn::waitUntil([&] { return server.received().size() >= n; }, 10000);
    return server.received();
  }
  std::string log() {
    commons::flush_log();
    return readFile(logPath_);
  }
  void putCached(uint64_t key, const std::string& payload, uint64_t firstSendMs, uint32_t level, uint32_t type) {
    ReportCacheItem item;
    item.payloadHash = key;
    item.firstSendMs = firstSendMs;
    item.payload = payload;
    item.level = level;
    item.type = type;
    cache_->reportCache()[static_cast<int64_t>(key)] = item;
  }

  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<BaseServiceWorker> worker_;
  testing::ManualRtcClock clock_;
  ReportEnvironment env_;
  ReportServiceConfig config_;
  std::unique_ptr<CacheManager> cache_;
  std::unique_ptr<ReportServiceImpl> service_;
  int networkType_ = 1;
  std::string dir_;
  std::string logPath_;
};

TEST_F(ReportServiceTest, ALaterRunSendsWhatThisOneCouldNotDeliver) {
  ReportServerStandIn server("127.0.0.1", 8000);
  ASSERT_TRUE(server.ok());
  server.setPolicy(ReportServerStandIn::kNone);
  openCache();
  makeService();

  const std::string expired = apiExecReport("expired");
  ASSERT_EQ(send(expired, 10, 5), 0);
  for (int tick = 1; tick <= 5; ++tick) advance(5000);
  auto got = waitFor(server, 5);
  ASSERT_EQ(got.size(), 5u) << "sent at 0, 5, 10, 15 and 20 s";
  for (const Datagram& d : got) {
    EXPECT_EQ(d.sequence, 1u);
    EXPECT_EQ(d.flags, 21);
    EXPECT_EQ(d.payload, expired);
  }
  onWorker([&] {
    EXPECT_EQ(service_->retryCount(), 0u);
    EXPECT_EQ(cache_->reportCache().size(), 1u) << "moved into the cache at 25 s";
  });

  // Three more that nobody acknowledges before the run ends.
  std::set<std::string> pending = {expired};
  for (int i = 0; i < 3; ++i) {
    const std::string p = apiExecReport("pending " + std::to_string(i));
    pending.insert(p);
    ASSERT_EQ(send(p, 10, 5), 0);
  }
  // Their first sends, and the cached one's resend the first of them starts,
  // cross loopback: counted only once they arrived.
  ASSERT_EQ(waitFor(server, 9).size(), 9u);
  onWorker([&] { service_.reset(); });
  cache_.reset();

  // The next run, on the same storage; this time the server acknowledges.
  server.setPolicy(ReportServerStandIn::kAll);
  const size_t before = server.received().size();
  openCache();
  ASSERT_EQ(cache_->reportCache().size(), 4u);
  makeService();
  const std::string fresh = apiExecReport("fresh");
  ASSERT_EQ(send(fresh, 10, 5), 0);
  got = waitFor(server, before + 5);
  ASSERT_EQ(got.size(), before + 5);
  EXPECT_EQ(got[before].sequence, 1u);
  EXPECT_EQ(got[before].payload, fresh);
  std::set<std::string> resent;
  for (size_t i = before + 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].sequence, i - before + 1);
    EXPECT_EQ(got[i].flags, 21);
    EXPECT_TRUE(got[i].envelope && got[i].itemDecoded);
    EXPECT_EQ(got[i].reportId, 154);
    resent.insert(got[i].payload);
  }
  EXPECT_EQ(resent, pending);
  bool drained = false;
  test_support::LbsStandIn::waitUntil(
      [&] {
        onWorker([&] { drained = cache_->reportCache().empty() && service_->cachedSendCount() == 0; });
        return drained;
      },
      5000);
  EXPECT_TRUE(drained) << "every acknowledgement deletes its cached report";
  onWorker([&] { service_.reset(); });
  cache_.reset();
  openCache();
  EXPECT_TRUE(cache_->reportCache().empty());
}

TEST_F(ReportServiceTest, RetryTableAndResendLimits) {
  ReportServerStandIn server("127.0.0.1", 8000);
  ASSERT_TRUE(server.ok());
  server.setPolicy(ReportServerStandIn::kNone);
  openCache();
  makeService();

  // One at a time, so a loaded stand-in loses none.
  for (size_t i = 0; i < 400; ++i) {
    ASSERT_EQ(send("kept " + std::to_string(i), 0, 5), 0);
    ASSERT_EQ(waitFor(server, i + 1).size(), i + 1);
  }
  ASSERT_EQ(send("one too many", 0, 5), 0);
  auto got = waitFor(server, 401);
  ASSERT_EQ(got.size(), 401u);
  EXPECT_EQ(got[0].flags, 1);
  EXPECT_EQ(got[400].flags, 0);
  EXPECT_EQ(got[400].sequence, 401u);
  onWorker([&] { EXPECT_EQ(service_->retryCount(), 400u); });
  EXPECT_NE(log().find("[rs] too many report items: 400"), std::string::npos);

  // All 400 are due at the first tick: it resends 20 and looks at no more.
  advance(5000);
  got = waitFor(server, 421);
  EXPECT_EQ(got.size(), 421u);
}

TEST_F(ReportServiceTest, RefusedReportsUseNoSequenceNumberAndKeepNothing) {
  openCache();
  makeService();
  const std::string big(1500 - 20 + 1, 'x');
  const std::string fits(1500 - 20, 'x');
  struct Row {
    const char* what;
    const void* data;
    size_t size;
    int expected;
  } rows[] = {
      {"null data", nullptr, 10, -2},
      {"empty data", "x", 0, -2},
      {"a datagram over 1500 bytes", big.data(), big.size(), -2},
  };
  for (const Row& r : rows) {
    int result = 0;
    onWorker([&] { result = service_->sendReport(r.data, r.size, 0, 1, 5, nullptr); });
    EXPECT_EQ(result, r.expected) << r.what;
    onWorker([&] {
      EXPECT_EQ(service_->sequence(), 0u) << r.what;
      EXPECT_EQ(service_->retryCount(), 0u) << r.what;
    });
  }
  EXPECT_NE(send(fits, 0, 5), -2) << "exactly 1500 bytes go";
  onWorker([&] { EXPECT_EQ(service_->sequence(), 1u); });
}

TEST_F(ReportServiceTest, WithoutAnyReportServerNothingIsSentOrKept) {
  config_.builtinServers = {"", ""};
  openCache();
  makeService();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send("r" + std::to_string(i), 0, 5), -4);
  advance(30000);
  onWorker([&] {
    EXPECT_EQ(service_->sequence(), 0u);
    EXPECT_EQ(service_->retryCount(), 0u);
    EXPECT_FALSE(service_->retryTimerRunning());
    EXPECT_FALSE(service_->cacheTimerRunning());
    EXPECT_FALSE(service_->dnsTimerRunning()) << "an empty report host is never asked for";
  });
  onWorker([&] { service_.reset(); });
  EXPECT_TRUE(cache_->reportCache().empty());
  const std::string text = log();
  size_t first = text.find("[rs] no report server configured");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("[rs] no report server configured", first + 1), std::string::npos) << "logged once";
}

TEST_F(ReportServiceTest, On2GReportsGoOnceWithoutFlagsAndTheCacheWaits) {
  ReportServerStandIn server("127.0.0.1", 8000);
  ASSERT_TRUE(server.ok());
  server.setPolicy(ReportServerStandIn::kNone);
  openCache();
  putCached(5, "cached", clock_.wallMs(), 0, 1);
  networkType_ = 3;
  makeService();
  ASSERT_EQ(send("on 2G", 10, 5), 0);
  auto got = waitFor(server, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].flags, 0);
  advance(30000);
  onWorker([&] {
    EXPECT_EQ(service_->retryCount(), 0u);
    EXPECT_EQ(service_->cachedSendCount(), 0u);
  });
  EXPECT_EQ(server.received().size(), 1u) << "no resend and no cached report on 2G";
}

TEST_F(ReportServiceTest, CachePassesSendTenValidItemsByAscendingKeyAndEraseInvalidOnes) {
  ReportServerStandIn server("127.0.0.1", 8000);
  ASSERT_TRUE(server.ok());
  server.setPolicy(ReportServerStandIn::kNone);
  openCache();
  const uint64_t now = clock_.wallMs();
  const uint64_t eightDays = 8ULL * 24 * 3600 * 1000;
  putCached(1, "eight days old", now - eightDays, 0, 1);
  putCached(2, "type 7", now, 0, 7);
  putCached(3, "level 30", now, 30, 1);
  putCached(4, "from the future", now + 1000, 0, 1);
  for (uint64_t k = 100; k < 125; ++k) putCached(k, "valid " + std::to_string(k), now, 10, 1);
  makeService();

  ASSERT_EQ(send("trigger", 0, 0), 0);
  auto got = waitFor(server, 11);
  ASSERT_EQ(got.size(), 11u);
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].payload, "valid " + std::to_string(100 + i - 1));
    EXPECT_EQ(got[i].sequence, i + 1);
    EXPECT_EQ(got[i].flags, 21);
  }
  onWorker([&] {
    EXPECT_EQ(cache_->reportCache().size(), 25u) << "the four invalid items are erased unsent";
    EXPECT_EQ(service_->cachedSendCount(), 10u);
    EXPECT_TRUE(service_->cacheTimerRunning());
  });
  EXPECT_NE(log().find("[rs] Invalid cache report type: 7"), std::string::npos);

  // Unacknowledged, the next pass sends the same ten again.
  advance(10000);
  got = waitFor(server, 21);
  ASSERT_EQ(got.size(), 21u);
  EXPECT_EQ(got[11].payload, "valid 100");
  EXPECT_EQ(got[20].payload, "valid 109");
}

TEST_F(ReportServiceTest, TheCacheFileIsWrittenAtTheTwentiethChangeNotUntilTheThreeHundredth) {
  openCache();
  makeService();
  const std::string path = cache_->reportCacheFilePath();
  ::unlink(path.c_str());
  // Each expiring report is one change of the cache; retries 1 expire at the next tick.
  auto expire = [&](int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_EQ(send("expiring " + std::to_string(i), 0, 1), 0);
    advance(5000);
  };
  expire(0, 19);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "19 changes write nothing";
  expire(19, 20);
  ASSERT_EQ(access(path.c_str(), F_OK), 0) << "the 20th change writes the file";
  ::unlink(path.c_str());
  advance(20000);
  expire(20, 299);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "changes 21 to 299 write nothing";
  expire(299, 300);
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the 300th change writes again";
  onWorker([&] { EXPECT_EQ(cache_->reportCache().size(), 300u); });
}

TEST_F(ReportServiceTest, DnsOfTheReportHostIsRetriedThreeTimesAndTimesTheFirstAnswer) {
  config_.reportHost = "reports.invalid";
  std::vector<uint64_t> asked;
  ReportEnvironment::dns_callback pendingAnswer;
  env_.queryDns = [&](const std::string& host, ReportEnvironment::dns_callback cb) {
    EXPECT_EQ(host, "reports.invalid");
    asked.push_back(clock_.steadyMs());
    pendingAnswer = cb;
    return std::shared_ptr<void>(new int(0));
  };
  openCache();
  makeService();
  const uint64_t start = clock_.steadyMs();
  for (int i = 0; i < 4; ++i) advance(15000);
  onWorker([&] { EXPECT_FALSE(service_->dnsTimerRunning()) << "dropped at 60 s"; });
  ASSERT_EQ(asked.size(), 4u);
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i] - start, i * 15000) << i;
  onWorker([&] { EXPECT_EQ(service_->longestDnsTime(), -1); });

  // A network change starts over; the answer 300 ms later is the longest.
  onWorker([&] { service_->onNetworkChanged(false, 1, 2); });
  advance(300);
  onWorker([&] {
    pendingAnswer(0, {"127.0.0.1"});
    EXPECT_EQ(service_->longestDnsTime(), 300);
    EXPECT_FALSE(service_->dnsTimerRunning());
    EXPECT_EQ(service_->links().servers().size(), 1u) << "the same address as the built-in one";
  });
  onWorker([&] { service_->onNetworkChanged(false, 2, 1); });
  advance(120);
  onWorker([&] {
    pendingAnswer(0, {"127.0.0.2"});
    EXPECT_EQ(service_->longestDnsTime(), 300) << "a quicker later answer keeps the longest";
  });
  onWorker([&] {
    pendingAnswer(5, {});
    EXPECT_EQ(service_->longestDnsTime(), 300);
  });
}

TEST_F(ReportServiceTest, DeferredStatisticsRunAtTheNextCallOrAfterTheirDelay) {
  openCache();
  makeService();
  std::vector<std::pair<int, uint64_t>> ran;
  auto builder = [&](int id) { return [&, id](ReportService&) { ran.emplace_back(id, clock_.steadyMs()); }; };
  const uint64_t start = clock_.steadyMs();
  onWorker([&] { service_->sendDeferredReportStats(builder(1), 5000); });
  advance(1000);
  onWorker([&] { service_->sendDeferredReportStats(builder(2), 5000); });
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], std::make_pair(1, start + 1000));
  advance(5000);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1], std::make_pair(2, start + 6000));
  onWorker([&] { service_->sendDeferredReportStats(builder(3), 5000); });
  advance(10);
  onWorker([&] { service_->resetStat(); });
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[2], std::make_pair(3, start + 6010));
  advance(10000);
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(ReportServiceTest, ReportTypeSettingChoosesTheVersionAndIgnoresOtherValues) {
  ReportServerStandIn server("127.0.0.1", 8000);
  ASSERT_TRUE(server.ok());
  openCache();
  makeService();
  struct Row {
    int set;
    uint8_t version;
  } rows[] = {{1, 6}, {3, 6}, {-1, 6}, {0, 4}, {2, 6}};
  size_t n = 0;
  for (const Row& r : rows) {
    onWorker([&] { service_->setReportType(r.set); });
    ASSERT_EQ(send("v", 0, 0), 0);
    auto got = waitFor(server, ++n);
    ASSERT_EQ(got.size(), n);
    EXPECT_EQ(got.back().version, r.version) << r.set;
  }
  EXPECT_EQ(server.received().back().bytes.size(), 20u + 2u + 1u) << "setting 2 adds the payload length";
}

}  // namespace
}  // namespace base
}  // namespace tavro
