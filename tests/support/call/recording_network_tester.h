// A network tester that records what the call layer asks of it and hands a
// report to its observers when the test says so.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/network_tester.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class RecordingNetworkTester : public base::INetworkTester {
 public:
  void startNetworkTest() override { calls.push_back("start"); }
  void stopNetworkTest() override { calls.push_back("stop"); }
  void setAppId(const std::string& appId) override { calls.push_back("appId " + appId); }
  void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) override {
    calls.push_back(allocator ? "allocator" : "no allocator");
  }
  void setProxyServer(const commons::ip::sockaddr_t* address) override {
    calls.push_back(address ? "proxy" : "no proxy");
  }
  void setParameters(const char* json) override { calls.push_back(std::string("parameters ") + (json ? json : "")); }
  void registerObserver(std::weak_ptr<base::INetworkTestObserver>& observer) override {
    calls.push_back("register");
    auto wanted = observer.lock();
    for (const auto& o : observers)
      if (o.lock() == wanted) return;
    observers.push_back(observer);
  }
  void unregisterObserver(std::weak_ptr<base::INetworkTestObserver>& observer) override {
    calls.push_back("unregister");
    auto wanted = observer.lock();
    observers.remove_if([&](const std::weak_ptr<base::INetworkTestObserver>& o) { return o.lock() == wanted; });
  }
  // As the tester's report reaches its observers.
  void report(const base::NetTestReportStat& stat) {
    auto copy = observers;
    for (const auto& o : copy)
      if (auto live = o.lock()) live->onNetworkTestReport(stat);
  }

  std::vector<std::string> calls;
  std::list<std::weak_ptr<base::INetworkTestObserver>> observers;
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
