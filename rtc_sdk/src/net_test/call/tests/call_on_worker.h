// A real call context on its own worker and clock, with the scripted call
// services, an IPv4 LAN network monitor and the ratings the call reports
// (its signal-strength signal): the setting of the last-mile tests that
// talk to loopback stand-ins.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/tests/support/log_test_support.h"
#include "rtc_sdk/src/call/call_context.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"

namespace tavro {
namespace rtc {

class CallOnWorker : public commons::testing::LogFileTest, public sigslot::has_slots<> {
 protected:
  typedef base::BaseServiceWorker Worker;

  explicit CallOnWorker(const char* name) : LogFileTest(name), name_(name) {}

  void SetUp() override {
    LogFileTest::SetUp();
    worker_.reset(new Worker(&factory_, name_, 1, [] {}, Worker::task_type()));
    clock_.reset(new base::WorkerRtcClock(worker_.get()));
    fake_call::installFakeCallServices(&services_);
    onWorker([this] {
      call_.reset(new CallContext(host_, dir_));
      call_->signalStrength.connect(this, [this](int q) {
        std::lock_guard<std::mutex> lock(mutex_);
        ratings_.push_back(q);
      });
    });
    setNetwork(commons::network::NETWORK_LAN, false);
  }
  void TearDown() override {
    if (worker_) {
      onWorker([this] {
        releaseOnWorker();
        call_.reset();
      });
      worker_->stop();
    }
    fake_call::installFakeCallServices(nullptr);
    LogFileTest::TearDown();
  }
  // What the test made on the worker, released there before the call.
  virtual void releaseOnWorker() {}

  void onWorker(std::function<void()> f) {
    worker_->await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 5000);
  }
  template <class T>
  T read(std::function<T()> f) {
    T v{};
    onWorker([&] { v = f(); });
    return v;
  }
  int set(const std::string& json) {
    int r = 0;
    onWorker([&] { r = host_.set(json); });
    return r;
  }
  void setNetwork(int type, bool ipv6Only) {
    onWorker([&] {
      commons::network::network_info_t info;
      info.network_type = type;
      if (ipv6Only)
        info.ipv6 = "2001:db8::5";
      else
        info.ipv4 = "127.0.0.1";
      monitor_.onNetworkChange(std::move(info));
    });
  }
  std::vector<int> ratings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ratings_;
  }

  const char* name_;
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  std::unique_ptr<Worker> worker_;
  std::unique_ptr<base::IRtcClock> clock_;
  base::NetworkMonitor monitor_{base::NetworkMonitorHost()};
  fake_call::ServiceLog services_;
  fake_call::FakeCallEngineContext host_;
  std::unique_ptr<CallContext> call_;
  std::mutex mutex_;
  std::vector<int> ratings_;
};

}  // namespace rtc
}  // namespace tavro
