// The service context's network tester as the core meets it
// (INetworkTester), as its tests meet it (IBaseTester), its result observers
// and the records the tests and the result carry. Implemented in
// rtc_sdk/src/net_test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace commons {
class port_allocator;
struct socks5_client;
class dns_parser;
class timer_base;
class udp_server_base;
class tcp_client_base;
struct udp_server_callbacks;
struct tcp_client_callbacks;
}  // namespace commons

namespace base {

class IRtcClock;

// What one echo-test client reports every 2 s.
struct VoetStat {
  uint32_t linkType = 0;  // 1 TCP, 2 UDP
  commons::ip::sockaddr_t server{};
  uint16_t mtu = 0;       // largest UDP payload answered, 0 when none
  uint64_t lastPong = 0;  // ms of the last pong, 0 before the first and after giving up
};

// One connection attempt of the public-domain test.
struct DomainTestStat {
  std::string domain;
  commons::ip::sockaddr_t address{};
  bool success = false;
  uint64_t lastConnect = 0;  // ms of the last success, 0 when none
};

// The result of one network test.
struct NetTestReportStat {
  uint64_t duration = 0;
  std::set<std::string> successDomains;
  std::set<std::string> failedDomains;
  std::set<uint16_t> successUdpPorts;
  std::set<uint16_t> failedUdpPorts;
  uint16_t mtu = 65535;
  bool isTcpAvailable = false;
};

class INetworkTestObserver {
 public:
  virtual ~INetworkTestObserver() {}
  virtual void onNetworkTestReport(const NetTestReportStat& /*stat*/) {}
};

class INetworkTester {
 public:
  virtual ~INetworkTester() {}
  virtual void startNetworkTest() = 0;
  virtual void stopNetworkTest() = 0;
  virtual void setAppId(const std::string& appId) = 0;
  virtual void setPortAllocator(std::shared_ptr<commons::port_allocator>& allocator) = 0;
  virtual void setProxyServer(const commons::ip::sockaddr_t* address) = 0;
  virtual void setParameters(const char* json) = 0;
  virtual void registerObserver(std::weak_ptr<INetworkTestObserver>& observer) = 0;
  virtual void unregisterObserver(std::weak_ptr<INetworkTestObserver>& observer) = 0;
};

// The signals the tester and its tests meet on, all on the tester's thread.
struct NetworkTestSignals {
  sigslot::signal1<std::shared_ptr<commons::port_allocator>&> portAllocatorSet;
  sigslot::signal1<const commons::socks5_client*> proxySet;
  sigslot::signal0<> networkChanged;
  sigslot::signal1<const VoetStat&> voetStat;
  sigslot::signal1<const DomainTestStat&> domainTestStat;
};

// The five test settings, set only through setParameters.
struct NetTesterParameters {
  uint16_t apPort = 0;
  std::vector<uint16_t> etPortList;
  std::vector<std::string> apList;
  std::vector<std::string> etList;
  std::vector<std::string> publicDomainList;
};

class IBaseTester {
 public:
  typedef std::function<void(int, const std::vector<std::string>&)> dns_callback;

  virtual ~IBaseTester() {}
  virtual std::unique_ptr<commons::dns_parser> queryDns(const std::string& host, dns_callback&& done) = 0;
  virtual std::unique_ptr<commons::timer_base> createTimer(std::function<void()>&& fn, unsigned long ms) = 0;
  virtual std::unique_ptr<commons::udp_server_base> createUdpServer(commons::udp_server_callbacks&& callbacks) = 0;
  virtual std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t& address,
                                                                    commons::tcp_client_callbacks&& callbacks) = 0;
  virtual std::string getAppId() const = 0;
  virtual bool ipv4() const = 0;
  virtual int afFamily() const = 0;
  virtual std::shared_ptr<commons::port_allocator>& getPortAllocator() = 0;
  virtual const commons::socks5_client* getProxyServer() = 0;
  virtual void onNetworkTestReport(const NetTestReportStat& stat) = 0;

  // The clock the tests' "now" and timers come from.
  virtual IRtcClock& clock() = 0;
  virtual NetTesterParameters parameters() const = 0;
  // Present while the tester's thread runs.
  virtual NetworkTestSignals* signals() = 0;
};

}  // namespace base
}  // namespace tavro
