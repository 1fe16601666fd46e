// A slow join's network test reaching a report server: the real call
// context, the real report service and the report-server stand-in on
// loopback, the call's timers on a manual clock on one worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/engine_factory.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/net_test/call/network_test_controller.h"
#include "rtc_sdk/src/report/report_service_impl.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/call/recording_network_tester.h"
#include "tests/support/network/report_standin.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::ReportServerStandIn;

TEST(ControllerLoopbackTest, UnansweredJoinSendsOneNetworkTestItem) {
  ReportServerStandIn server("127.0.0.1", 8000);
  ASSERT_TRUE(server.ok());
  commons::io_engine_factory factory = commons::create_io_engine_factory(commons::io_engine_factory::kEventEngine);
  base::BaseServiceWorker worker(&factory, "ControllerTest", 1, [] {}, base::BaseServiceWorker::task_type());
  auto onWorker = [&worker](const std::function<void()>& f) {
    worker.await_async_call(
        [&f] {
          f();
          return commons::cjson::JsonWrapper();
        },
        nullptr, 10000);
  };
  fake_call::ServiceLog services;
  fake_call::installFakeCallServices(&services);
  CallServiceCreators creators = callServiceCreators();
  creators.networkTestController = createNetworkTestController;
  installCallServiceCreators(creators);

  fake_call::FakeCallEngineContext host;
  fake_call::RecordingNetworkTester tester;
  std::unique_ptr<base::ReportServiceImpl> reports;
  std::unique_ptr<CallContext> call;
  onWorker([&] {
    base::ReportEnvironment env;
    env.clock = &host.clock;
    env.factory = &factory;
    env.engine = worker.getIoEngine();
    env.appId = [] { return std::string("a"); };
    base::ReportServiceConfig config;
    config.builtinServers = {"127.0.0.1", ""};
    config.reportHost.clear();
    config.lbs.lbsList.clear();
    config.lbs.ipv4Hosts.clear();
    config.lbs.ipv6Hosts.clear();
    reports.reset(new base::ReportServiceImpl(env, base::ReportServiceHooks(), config));
    host.networkTester = &tester;
    host.reportService = reports.get();
    call.reset(new CallContext(host, "/nonexistent"));
    call->impl().sid = "sid-slow";
    protocol::CmdJoinChannel cmd;
    call->signals().joinRequested(cmd);
    host.clock.advance(10000 + 40000);
  });
  ASSERT_EQ(std::count(tester.calls.begin(), tester.calls.end(), "start"), 1);
  ASSERT_EQ(std::count(tester.calls.begin(), tester.calls.end(), "stop"), 1);
  onWorker([&] {
    base::NetTestReportStat stat;
    stat.duration = 40000;
    stat.successDomains = {"a.test"};
    call->impl().networkTestController->onNetworkTestReport(stat);
  });
  ReportServerStandIn::Datagram got;
  ASSERT_TRUE(test_support::LbsStandIn::waitUntil([&] { return !server.received().empty(); }, 10000));
  got = server.received().front();
  EXPECT_TRUE(got.envelope);
  EXPECT_EQ(got.reportId, 158);
  EXPECT_NE(got.item.find("sid-slow"), std::string::npos);
  EXPECT_NE(got.item.find("a.test"), std::string::npos);
  onWorker([&] {
    call.reset();
    reports.reset();
  });
  worker.stop();
  fake_call::installFakeCallServices(nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
