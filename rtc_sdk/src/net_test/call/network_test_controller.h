// Runs the service's network test when a call's join is slow: a join not
// answered within 10 s, or left while waiting, starts a 40 s test whose
// result goes out once per session that waited for it. On the default
// worker, with the call's clock.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/network_tester.h"
#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace rtc {

class CallContext;

class NetworkTestController : public base::INetworkTestObserver,
                              public sigslot::has_slots<>,
                              public std::enable_shared_from_this<NetworkTestController> {
 public:
  static constexpr unsigned long kStartDelayMs = 10000;
  static constexpr unsigned long kTestMs = 40000;

  explicit NetworkTestController(CallContext& call);
  ~NetworkTestController() override;

  void onNetworkTestReport(const base::NetTestReportStat& stat) override;

  void onJoinChannel();
  void onJoinedChannel();
  void onLeaveChannel();
  void startNetworkTest();
  void stopNetworkTest();

  // The tester's parameters taken from the call's, as sent at each start.
  std::string testerParameters();
  const std::list<std::string>& sessions() const { return sessions_; }

 private:
  base::INetworkTester* networkTester();
  template <class L, class Add>
  static void addListValueToDoc(commons::cjson::JsonWrapper& json, const char* key, const L& list, Add add);

  CallContext& call_;
  std::list<std::string> sessions_;
  std::unique_ptr<commons::timer_base> start_timer_;
  std::unique_ptr<commons::timer_base> stop_timer_;
};

// The call layer's creator of the controller.
std::shared_ptr<base::INetworkTestObserver> createNetworkTestController(CallContext& call);

}  // namespace rtc
}  // namespace tavro
