// The controller on the real call context, made by the call layer's
// creator: when a slow join starts the network test, what the tester is
// given, and the report items its result becomes.
#include "rtc_sdk/src/net_test/call/network_test_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/kelda_report_items.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/message.pb-c.h"
#include "rtc_sdk/src/report/network_test_report.h"
#include "tests/support/call/fake_call_engine_context.h"
#include "tests/support/call/fake_call_services.h"
#include "tests/support/call/recording_network_tester.h"
#include "tests/support/call/recording_report_service.h"

namespace tavro {
namespace rtc {
namespace {

using fake_call::RecordingNetworkTester;
using fake_call::RecordingReportService;

struct Item {
  std::string head;  // "level type retries"
  int32_t id = 0;
  std::string sid;
  int64_t duration = 0;
  std::vector<std::string> successDomains, failedDomains;
  std::vector<int32_t> successPorts, failedPorts;
  int32_t mtu = 0;
  bool tcp = false;
};

std::vector<Item> decode(RecordingReportService::Shared& shared) {
  std::vector<Item> out;
  std::lock_guard<std::mutex> guard(shared.lock);
  for (const std::string& r : shared.reports) {
    Item item;
    const size_t colon = r.find(':');
    item.head = r.substr(0, colon);
    const std::string body = r.substr(colon + 1);
    auto* env = io__tavro__pb__message__message__unpack(nullptr, body.size(),
                                                        reinterpret_cast<const uint8_t*>(body.data()));
    if (!env) continue;
    item.id = env->id;
    auto* m = io__tavro__pb__kelda__network_test_report__unpack(nullptr, env->msg.len, env->msg.data);
    if (m) {
      item.sid = m->sid ? m->sid : "";
      item.duration = m->duration;
      for (size_t i = 0; i < m->n_successdomains; ++i) item.successDomains.push_back(m->successdomains[i]);
      for (size_t i = 0; i < m->n_faileddomains; ++i) item.failedDomains.push_back(m->faileddomains[i]);
      for (size_t i = 0; i < m->n_successudpports; ++i) item.successPorts.push_back(m->successudpports[i]);
      for (size_t i = 0; i < m->n_failedudpports; ++i) item.failedPorts.push_back(m->failedudpports[i]);
      item.mtu = m->mtu;
      item.tcp = m->istcpavailable;
      io__tavro__pb__kelda__network_test_report__free_unpacked(m, nullptr);
    }
    io__tavro__pb__message__message__free_unpacked(env, nullptr);
    out.push_back(item);
  }
  return out;
}

class ControllerTest : public ::testing::Test {
 public:
  void SetUp() override {
    fake_call::installFakeCallServices(&services_);
    CallServiceCreators creators = callServiceCreators();
    creators.networkTestController = createNetworkTestController;
    installCallServiceCreators(creators);
    host_.networkTester = &tester_;
    host_.reportService = &reports_;
    call_.reset(new CallContext(host_, "/nonexistent"));
  }
  void TearDown() override {
    call_.reset();
    fake_call::installFakeCallServices(nullptr);
  }
  void joinRequested(const std::string& sid) {
    call_->impl().sid = sid;
    protocol::CmdJoinChannel cmd;
    call_->signals().joinRequested(cmd);
  }
  size_t count(const std::string& call) const {
    size_t n = 0;
    for (const auto& c : tester_.calls) n += c == call;
    return n;
  }
  base::NetTestReportStat result() const {
    base::NetTestReportStat s;
    s.duration = 40000;
    s.successDomains = {"a.test"};
    s.failedDomains = {"c.test"};
    s.successUdpPorts = {5889, 5888};
    s.failedUdpPorts = {7000};
    s.mtu = 1200;
    s.isTcpAvailable = true;
    return s;
  }

  fake_call::ServiceLog services_;
  fake_call::FakeCallEngineContext host_;
  RecordingNetworkTester tester_;
  RecordingReportService::Shared shared_;
  RecordingReportService reports_{shared_};
  std::unique_ptr<CallContext> call_;
};

TEST_F(ControllerTest, UnansweredJoinTestsAfterTenSecondsForFortyAndReportsOnce) {
  commons::cjson::JsonWrapper settings;
  settings.parse(
      "{\"rtc.ap_list\":[\"0.0.0.0\",\"ap.example.test\",\"127.0.0.5\"],\"rtc.ap_port\":8443,"
      "\"rtc.voet_list\":[\"::1\",\"voet.test\"],\"rtc.voet_port_list\":[5888,5889],"
      "\"rtc.public_domain_list\":[\"a.test\",\"c.test\"]}");
  host_.applyCallParameters(settings, false, "");
  joinRequested("sid-1");
  host_.clock.advance(9999);
  EXPECT_EQ(count("start"), 0u);
  host_.clock.advance(1);
  ASSERT_EQ(count("start"), 1u);
  EXPECT_EQ(tester_.calls[0], "register");
  EXPECT_EQ(tester_.calls[1],
            "parameters {\"nt.et.ap_port\":8443,\"nt.et.et_port_list\":[5888,5889],\"nt.et.ap_list\":[\"127.0.0.5\"],"
            "\"nt.et.et_list\":[\"::1\"],\"nt.pt.public_domain_list\":[\"a.test\",\"c.test\"]}");
  host_.clock.advance(39999);
  EXPECT_EQ(count("stop"), 0u);
  host_.clock.advance(1);
  EXPECT_EQ(count("stop"), 1u);
  EXPECT_EQ(tester_.calls.back(), "unregister");
  EXPECT_TRUE(decode(shared_).empty());

  // The tester's report arrives after the stop; it was made while the
  // controller was registered.
  EXPECT_TRUE(tester_.observers.empty());
  auto live = std::dynamic_pointer_cast<NetworkTestController>(call_->impl().networkTestController);
  ASSERT_TRUE(live);
  live->onNetworkTestReport(result());
  const std::vector<Item> items = decode(shared_);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].head, "10 1 5");
  EXPECT_EQ(items[0].id, 158);
  EXPECT_EQ(items[0].sid, "sid-1");
  EXPECT_EQ(items[0].duration, 40000);
  EXPECT_EQ(items[0].successDomains, std::vector<std::string>{"a.test"});
  EXPECT_EQ(items[0].failedDomains, std::vector<std::string>{"c.test"});
  EXPECT_EQ(items[0].successPorts, (std::vector<int32_t>{5888, 5889}));
  EXPECT_EQ(items[0].failedPorts, std::vector<int32_t>{7000});
  EXPECT_EQ(items[0].mtu, 1200);
  EXPECT_TRUE(items[0].tcp);
  // The list is emptied: a second report goes nowhere.
  live->onNetworkTestReport(result());
  EXPECT_EQ(decode(shared_).size(), 1u);
}

TEST_F(ControllerTest, JoinsAndLeavesAroundTheWait) {
  struct Case {
    const char* what;
    std::function<void(ControllerTest&)> run;
    size_t starts;
    size_t sessions;
  };
  const std::vector<Case> cases = {
      {"a join answered after 3 s runs no test",
       [](ControllerTest& t) {
         t.joinRequested("s");
         t.host_.clock.advance(3000);
         t.call_->signals().joinSuccess(0);
         t.host_.clock.advance(60000);
       },
       0, 0},
      {"a leave after 2 s tests at once",
       [](ControllerTest& t) {
         t.joinRequested("s");
         t.host_.clock.advance(2000);
         t.call_->signals().callLeft();
       },
       1, 1},
      {"a second join during the test is reported too",
       [](ControllerTest& t) {
         t.joinRequested("s1");
         t.host_.clock.advance(10000);
         t.joinRequested("s2");
         t.host_.clock.advance(5000);
       },
       1, 2},
      {"a second join while waiting keeps the one timer",
       [](ControllerTest& t) {
         t.joinRequested("s1");
         t.host_.clock.advance(5000);
         t.joinRequested("s2");
         t.host_.clock.advance(5000);
       },
       1, 1},
      {"a leave while idle does nothing",
       [](ControllerTest& t) {
         t.call_->signals().callLeft();
         t.host_.clock.advance(60000);
       },
       0, 0},
  };
  for (const Case& c : cases) {
    TearDown();
    tester_.calls.clear();
    tester_.observers.clear();
    SetUp();
    c.run(*this);
    EXPECT_EQ(count("start"), c.starts) << c.what;
    auto live = std::dynamic_pointer_cast<NetworkTestController>(call_->impl().networkTestController);
    ASSERT_TRUE(live) << c.what;
    EXPECT_EQ(live->sessions().size(), c.sessions) << c.what;
  }
}

TEST_F(ControllerTest, TwoWaitingSessionsGetTwoItems) {
  joinRequested("s1");
  host_.clock.advance(10000);
  joinRequested("s2");
  host_.clock.advance(40000);
  auto live = std::dynamic_pointer_cast<NetworkTestController>(call_->impl().networkTestController);
  live->onNetworkTestReport(result());
  const std::vector<Item> items = decode(shared_);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].sid, "s1");
  EXPECT_EQ(items[1].sid, "s2");
}

TEST_F(ControllerTest, WithoutATesterNothingIsStartedOrRecorded) {
  host_.networkTester = nullptr;
  joinRequested("s");
  host_.clock.advance(60000);
  auto live = std::dynamic_pointer_cast<NetworkTestController>(call_->impl().networkTestController);
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->sessions().empty());
  EXPECT_TRUE(tester_.calls.empty());
}

TEST_F(ControllerTest, CallSettingsReachTheTester) {
  EXPECT_EQ(host_.set("{\"rtc.udp_port_range\":[40000,40100]}"), 0);
  commons::socks5_client proxy;
  proxy.relay_address = commons::ip::to_address("127.0.0.1", 1080);
  call_->setProxyClient(&proxy);
  call_->setProxyClient(nullptr);
  EXPECT_EQ(tester_.calls, (std::vector<std::string>{"allocator", "proxy", "no proxy"}));
}

TEST(NetworkTestReport, EmptySessionOrNoServiceSendsNothing) {
  RecordingReportService::Shared shared;
  RecordingReportService service(shared);
  EXPECT_EQ(sendNetworkTestReport(&service, "", base::NetTestReportStat(), 1), -2);
  EXPECT_EQ(sendNetworkTestReport(nullptr, "s", base::NetTestReportStat(), 1), -1);
  EXPECT_EQ(sendNetworkTestReport(&service, "s", base::NetTestReportStat(), 1), 0);
  const std::vector<Item> items = decode(shared);
  ASSERT_EQ(items.size(), 1u);
  // Empty sets are left out; the rest is there.
  EXPECT_TRUE(items[0].successDomains.empty() && items[0].successPorts.empty());
  EXPECT_EQ(items[0].mtu, 65535);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
