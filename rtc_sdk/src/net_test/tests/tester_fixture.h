// A real service context with its default worker, a DNS stand-in as the
// network's name server, and a network tester whose timers run on a manual
// clock advanced on the tester's own thread; reports land in an observer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/common/dns_resolver.h"
#include "rtc_sdk/src/net_test/network_tester.h"
#include "tests/support/network/dns_standin.h"
#include "tests/support/network/standin_loop.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace net {
namespace test {
namespace testing {

inline bool waitFor(const std::function<bool()>& done, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class RecordingObserver : public base::INetworkTestObserver {
 public:
  void onNetworkTestReport(const base::NetTestReportStat& stat) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(stat);
  }
  std::vector<base::NetTestReportStat> reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<base::NetTestReportStat> reports_;
};

class TesterFixture : public commons::testing::LogFileTest {
 protected:
  static constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

  TesterFixture() : LogFileTest("net_tester_test") {}

  void SetUp() override {
    LogFileTest::SetUp();
    commons::libevent::dns_resolver_settings s;
    s.use_system_config = false;
    commons::libevent::set_dns_resolver_settings(s);
    loop_.run([this] { dns_.reset(new test_support::DnsStandin(loop_.base())); });
    base::BaseContextConfig config;
    contextDir_ = dir_ + "/context";
    std::filesystem::create_directory(contextDir_);
    config.data_dir = config.config_dir = contextDir_;
    context_.reset(new base::BaseContext(config, nullptr));
    onDefault([this] {
      commons::network::network_info_t info;
      info.network_type = commons::network::NETWORK_LAN;
      info.dns_servers = {dns_->address()};
      context_->networkMonitor()->onNetworkChange(std::move(info));
    });
  }

  void TearDown() override {
    tester_.reset();
    context_.reset();
    std::filesystem::remove_all(contextDir_);
    loop_.run([this] { dns_.reset(); });
    commons::libevent::set_dns_resolver_settings(commons::libevent::dns_resolver_settings());
    LogFileTest::TearDown();
  }

  // Made on the default worker, as the service context makes it.
  void makeTester(const std::string& appId = kAppId) {
    onDefault([&] { tester_.reset(new base::NetworkTester(*context_, appId, &clock_, probePorts_)); });
    ASSERT_TRUE(tester_->worker());
    observer_ = std::make_shared<RecordingObserver>();
    std::weak_ptr<base::INetworkTestObserver> weak = observer_;
    tester_->registerObserver(weak);
  }

  void onDefault(const std::function<void()>& task) { run(context_->acquireDefaultWorker().get(), task); }
  void onTester(const std::function<void()>& task) { run(tester_->worker().get(), task); }

  static void run(base::BaseServiceWorker* worker, const std::function<void()>& task) {
    ASSERT_NE(worker, nullptr);
    commons::cjson::JsonWrapper r;
    ASSERT_EQ(worker->await_async_call(
                  [&] {
                    task();
                    return commons::cjson::JsonWrapper();
                  },
                  &r, 10000),
              0);
  }

  void setParameters(const std::string& json) {
    tester_->setParameters(json.c_str());
    onTester([] {});
  }

  // Moves the manual clock in steps on the tester's thread, leaving real
  // time after each step for loopback answers to arrive.
  void advance(uint64_t ms, uint64_t step = 1000, int settleMs = 15) {
    for (uint64_t done = 0; done < ms; done += step) {
      const uint64_t n = std::min(step, ms - done);
      onTester([&] { clock_.advance(n); });
      std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
      onTester([] {});
    }
  }

  void start() {
    tester_->startNetworkTest();
    onTester([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }

  // Stops the test and waits for its report.
  base::NetTestReportStat stopAndReport() {
    const size_t before = observer_->reports().size();
    tester_->stopNetworkTest();
    EXPECT_TRUE(waitFor([&] { return observer_->reports().size() > before; }));
    auto all = observer_->reports();
    return all.empty() ? base::NetTestReportStat() : all.back();
  }

  test_support::StandinLoop loop_;
  std::unique_ptr<test_support::DnsStandin> dns_;
  std::unique_ptr<base::BaseContext> context_;
  tavro::testing::ManualRtcClock clock_;
  std::unique_ptr<base::NetworkTester> tester_;
  std::shared_ptr<RecordingObserver> observer_;
  std::vector<uint16_t> probePorts_;
  std::string contextDir_;
};

}  // namespace testing
}  // namespace test
}  // namespace net
}  // namespace tavro
