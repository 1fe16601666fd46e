// The service context's network tester: the echo, MTU and public-domain
// tests on the thread "TavroNetworkTestThread", with a parameter registry of
// their own. Setters and controls are posted to that thread; results go to
// the observers on the service context's default worker.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/network_tester.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/base/udp_server.h"

namespace tavro {
namespace commons {
class dns_parser_manager;
}  // namespace commons
namespace net {
namespace test {
class NetworkTestManager;
}  // namespace test
}  // namespace net

namespace base {

class BaseContext;

// The five "nt." keys in the tester's own registry.
struct NetTesterParameterCollection {
  explicit NetTesterParameterCollection(ConfigEngine* registry);
  ParameterHelper<uint16_t> apPort;
  ListParameterHelper<std::list<uint16_t>> etPortList;
  ListParameterHelper<std::list<std::string>> apList;
  ListParameterHelper<std::list<std::string>> etList;
  ListParameterHelper<std::list<std::string>> publicDomainList;
};

class NetworkTester : public INetworkTester, public IBaseTester, public sigslot::has_slots<> {
 public:
  static constexpr const char* kWorkerName = "TavroNetworkTestThread";

  // `clock` (not owned) replaces the worker's real clock in tests; it is
  // read and its timers run on the tester's thread only. `domainProbePorts`
  // empty: the public-domain test's own port.
  NetworkTester(BaseContext& context, const std::string& appId, IRtcClock* clock = nullptr,
                std::vector<uint16_t> domainProbePorts = {});
  ~NetworkTester() override;
  NetworkTester(const NetworkTester&) = delete;
  NetworkTester& operator=(const NetworkTester&) = delete;

  // INetworkTester
  void startNetworkTest() override;
  void stopNetworkTest() override;
  void setAppId(const std::string& appId) override;
  void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) override;
  void setProxyServer(const commons::ip::sockaddr_t* address) override;
  void setParameters(const char* json) override;
  void registerObserver(std::weak_ptr<INetworkTestObserver>& observer) override;
  void unregisterObserver(std::weak_ptr<INetworkTestObserver>& observer) override;

  // IBaseTester, on the tester's thread.
  std::unique_ptr<commons::dns_parser> queryDns(const std::string& host, dns_callback&& done) override;
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()>&& fn, unsigned long ms) override;
  std::unique_ptr<commons::udp_server_base> createUdpServer(commons::udp_server_callbacks&& callbacks) override;
  std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t& address,
                                                            commons::tcp_client_callbacks&& callbacks) override;
  std::string getAppId() const override { return app_id_; }
  bool ipv4() const override { return family_ == 2; }
  int afFamily() const override { return family_; }
  std::shared_ptr<commons::port_allocator>& getPortAllocator() override { return allocator_; }
  const commons::socks5_client* getProxyServer() override { return proxy_ ? proxy_.get() : nullptr; }
  void onNetworkTestReport(const NetTestReportStat& stat) override;
  IRtcClock& clock() override { return *clock_; }
  NetTesterParameters parameters() const override;
  NetworkTestSignals* signals() override { return signals_.get(); }

  // Empty when the thread could not be made.
  std::shared_ptr<BaseServiceWorker> worker() const { return worker_; }
  // The manager while the thread runs (tester's thread only).
  net::test::NetworkTestManager* manager() { return manager_.get(); }

 private:
  void startTester();
  void stopTester();
  void onNetworkDnsChanged(const std::vector<std::string>& servers, bool ipv6Only);
  std::list<std::weak_ptr<INetworkTestObserver>>::iterator findObserver(std::weak_ptr<INetworkTestObserver>& o);
  // Posted to the worker; run at once without one.
  void post(std::function<void()> task, bool withoutWorker);

  BaseContext& context_;
  std::string app_id_;
  std::shared_ptr<BaseServiceWorker> default_worker_;
  std::shared_ptr<BaseServiceWorker> worker_;
  ConfigEngine registry_;
  std::unique_ptr<NetTesterParameterCollection> params_;
  std::vector<std::string> dns_servers_;
  int family_ = 2;
  std::shared_ptr<commons::port_allocator> allocator_;
  std::unique_ptr<commons::socks5_client> proxy_;
  std::unique_ptr<commons::dns_parser_manager> dns_manager_;
  std::unique_ptr<NetworkTestSignals> signals_;
  std::unique_ptr<net::test::NetworkTestManager> manager_;
  std::list<std::weak_ptr<INetworkTestObserver>> observers_;
  std::unique_ptr<IRtcClock> own_clock_;
  IRtcClock* clock_ = nullptr;
  std::vector<uint16_t> probe_ports_;
};

}  // namespace base
}  // namespace tavro
