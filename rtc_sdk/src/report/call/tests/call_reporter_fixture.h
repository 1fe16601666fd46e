// The call reporter's test fixture: the real call context and the real
// report service over loopback, items decoded at the report-server stand-in;
// the call's clock is the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/report/call/call_reporter.h"
#include "rtc_sdk/src/report/log_reporter.h"
#include "rtc_sdk/src/report/report_service_impl.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/network/report_standin.h"

namespace tavro {
namespace rtc {
namespace reporter_test {

using test_support::ReportServerStandIn;

constexpr uint64_t kWall = 1700000000000ULL;

class CallReporterTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    fake_call::installFakeCallServices(&services_);
    run([&] {
      base::ReportEnvironment env;
      env.clock = &host_.clock;
      env.factory = &factory_;
      env.engine = worker_.getIoEngine();
      env.appId = [] { return std::string("app"); };
      base::ReportServiceConfig config;
      config.builtinServers = {"127.0.0.1", ""};
      config.reportHost.clear();
      config.lbs.lbsList.clear();
      config.lbs.ipv4Hosts.clear();
      config.lbs.ipv6Hosts.clear();
      reports_.reset(new base::ReportServiceImpl(env, base::ReportServiceHooks(), config));
      host_.reportService = reports_.get();
      host_.clock.setWallMs(kWall);
      call_.reset(new CallContext(host_, "/nonexistent"));
      CallContext::Impl& d = call_->impl();
      d.sid = "sid-1";
      d.channelName = "room";
      d.cid = 0x80000001u;
      d.uid = 4294967295u;
      d.startTime = static_cast<int64_t>(host_.clock.steadyMs());
      reporter_.reset(new CallReporter(*call_));
    });
  }
  void TearDown() override {
    run([&] {
      reporter_.reset();
      call_.reset();
      reports_.reset();
    });
    worker_.stop();
    fake_call::installFakeCallServices(nullptr);
  }

  void run(const std::function<void()>& f) {
    worker_.await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 10000);
  }
  void setParameters(const std::string& json) {
    run([&] {
      commons::cjson::JsonWrapper settings;
      settings.parse(json.c_str());
      host_.applyCallParameters(settings, false, "");
    });
  }

  // The first n datagrams, in arrival order.
  std::vector<ReportServerStandIn::Datagram> waitFor(size_t n, int timeoutMs = 10000) {
    test_support::LbsStandIn::waitUntil([&] { return server_.received().size() >= n; }, timeoutMs);
    std::vector<ReportServerStandIn::Datagram> got = server_.received();
    if (got.size() > n) got.resize(n);
    return got;
  }

  // Waits for the service to take in `n` acknowledgements: a clock step past
  // the resend age would otherwise send again what the stand-in already has.
  void waitForAcks(uint32_t n) {
    test_support::LbsStandIn::waitUntil([&] {
      base::ReportStat stat;
      bool known = false;
      run([&] { known = reports_->getReportStat(base::ReportType::REPORT_TYPE_ALL, stat); });
      return known && stat.totalAckedPackets >= n;
    }, 10000);
  }

  template <class T>
  static T* unpack(const ReportServerStandIn::Datagram& g) {
    using M = base::ProtobufMaker<T>;
    return M::unpack(nullptr, g.item.size(), reinterpret_cast<const uint8_t*>(g.item.data()));
  }
  template <class T>
  static void release(T* m) {
    base::ProtobufMaker<T>::free_unpacked(m, nullptr);
  }

  ReportServerStandIn server_{"127.0.0.1", 8000};
  commons::io_engine_factory factory_ = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  base::BaseServiceWorker worker_{&factory_, "CallReporterTest", 1, [] {}, base::BaseServiceWorker::task_type()};
  fake_call::ServiceLog services_;
  fake_call::FakeCallEngineContext host_;
  std::unique_ptr<base::ReportServiceImpl> reports_;
  std::unique_ptr<CallContext> call_;
  std::unique_ptr<CallReporter> reporter_;
};

struct Counters {
  std::string sid;
  int64_t peer = 0;
  std::vector<std::pair<int, int>> items;  // id, value
  std::vector<int> tags;
};

inline Counters decodeCounters(const ReportServerStandIn::Datagram& g) {
  Counters out;
  auto* m = base::ProtobufMaker<Io__Tavro__Pb__Counter__Counter>::unpack(
      nullptr, g.item.size(), reinterpret_cast<const uint8_t*>(g.item.data()));
  if (!m) return out;
  out.sid = m->sid ? m->sid : "";
  out.peer = m->peer;
  for (size_t i = 0; i < m->n_items; ++i) {
    out.items.emplace_back(m->items[i]->id, m->items[i]->value);
    out.tags.push_back(m->items[i]->tagerrorcode);
  }
  base::ProtobufMaker<Io__Tavro__Pb__Counter__Counter>::free_unpacked(m, nullptr);
  return out;
}

}  // namespace reporter_test
}  // namespace rtc
}  // namespace tavro
