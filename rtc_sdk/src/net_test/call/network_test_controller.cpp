#include "rtc_sdk/src/net_test/call/network_test_controller.h"

#include <vector>

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/report/network_test_report.h"

namespace tavro {
namespace rtc {

NetworkTestController::NetworkTestController(CallContext& call) : call_(call) {
  CallContext::SignalCollection& s = call.signals();
  s.joinRequested.connect(this, [this](const protocol::CmdJoinChannel&) { onJoinChannel(); });
  s.joinSuccess.connect(this, [this](int) { onJoinedChannel(); });
  s.callLeft.connect(this, [this] { onLeaveChannel(); });
}

NetworkTestController::~NetworkTestController() {
  disconnect_all();
  start_timer_.reset();
  stop_timer_.reset();
}

base::INetworkTester* NetworkTestController::networkTester() { return call_.networkTester(); }

void NetworkTestController::onJoinChannel() {
  if (stop_timer_) {
    sessions_.push_back(call_.sessionId());
    return;
  }
  if (!start_timer_) start_timer_ = call_.clock().createTimer([this] { startNetworkTest(); }, kStartDelayMs, false);
}

void NetworkTestController::onJoinedChannel() { start_timer_.reset(); }

void NetworkTestController::onLeaveChannel() {
  if (start_timer_) startNetworkTest();
}

template <class L, class Add>
void NetworkTestController::addListValueToDoc(commons::cjson::JsonWrapper& json, const char* key, const L& list,
                                               Add add) {
  commons::cjson::JsonWrapper array;
  array.setArrayType();
  for (const auto& item : list) add(array, item);
  json.setArrayValue(key, array);
}

std::string NetworkTestController::testerParameters() {
  CallParameterCollection::Network& n = call_.parameters().network;
  auto addNumber = [](commons::cjson::JsonWrapper& a, uint16_t v) { a.addUIntValueToArray(v); };
  auto addText = [](commons::cjson::JsonWrapper& a, const std::string& v) { a.addStringValueToArray(v.c_str()); };
  // Host names and the all-zero address never reach the tests.
  auto addLiteral = [](commons::cjson::JsonWrapper& a, const std::string& v) {
    if (commons::ip::is_ip_literal(v)) a.addStringValueToArray(v.c_str());
  };
  commons::cjson::JsonWrapper json;
  json.setObjectType();
  json.setUIntValue("nt.et.ap_port", n.apPort.value());
  addListValueToDoc(json, "nt.et.et_port_list", n.voetPortList.values(), addNumber);
  addListValueToDoc(json, "nt.et.ap_list", n.apList.values(), addLiteral);
  addListValueToDoc(json, "nt.et.et_list", n.voetList.values(), addLiteral);
  addListValueToDoc(json, "nt.pt.public_domain_list", n.publicDomainList.values(), addText);
  return json.toString(false);
}

void NetworkTestController::startNetworkTest() {
  start_timer_.reset();
  base::INetworkTester* tester = networkTester();
  if (!tester) return;
  std::weak_ptr<base::INetworkTestObserver> self = shared_from_this();
  tester->registerObserver(self);
  const std::string parameters = testerParameters();
  tester->setParameters(parameters.c_str());
  tester->startNetworkTest();
  sessions_.push_back(call_.sessionId());
  stop_timer_ = call_.clock().createTimer([this] { stopNetworkTest(); }, kTestMs, false);
}

void NetworkTestController::stopNetworkTest() {
  stop_timer_.reset();
  base::INetworkTester* tester = networkTester();
  if (!tester) return;
  tester->stopNetworkTest();
  // The tester runs its tasks in order: the report of this test is made
  // while this controller is still registered.
  std::weak_ptr<base::INetworkTestObserver> self = shared_from_this();
  tester->unregisterObserver(self);
}

void NetworkTestController::onNetworkTestReport(const base::NetTestReportStat& stat) {
  for (const std::string& sid : sessions_)
    sendNetworkTestReport(call_.reportService(), sid, stat, call_.clock().wallMs());
  sessions_.clear();
}

std::shared_ptr<base::INetworkTestObserver> createNetworkTestController(CallContext& call) {
  return std::make_shared<NetworkTestController>(call);
}

}  // namespace rtc
}  // namespace tavro
