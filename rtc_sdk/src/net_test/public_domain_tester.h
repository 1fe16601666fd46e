// Whether ordinary public web sites are reachable: resolves the configured
// host names through the tester's DNS and opens a TCP connection to the
// probe port of one address per domain every 2 s while a test runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/network_tester.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/base/tcp_client.h"

namespace tavro {
namespace commons {
class dns_parser;
}  // namespace commons
namespace net {
namespace test {

class PublicDomainTester : public sigslot::has_slots<> {
 public:
  enum ItemState : uint32_t { kToResolve = 0, kResolving = 1, kReady = 2, kConnecting = 3, kGivenUp = 4 };
  static constexpr unsigned long kProbeIntervalMs = 2000;
  // Given up at the seventh failed resolution.
  static constexpr uint8_t kMaxDnsRetries = 6;

  struct DomainItem {
    uint32_t state = kToResolve;
    uint8_t dnsFailures = 0;
    uint64_t lastConnect = 0;
    uint8_t index = 0;
    std::unique_ptr<commons::tcp_client_base> client;
    std::unique_ptr<commons::dns_parser> query;
    std::vector<commons::ip::sockaddr_t> addresses;
  };

  // `probePorts` empty: the deployment's port 80.
  explicit PublicDomainTester(base::IBaseTester& tester, std::vector<uint16_t> probePorts = {});
  ~PublicDomainTester() override;

  void startTest();
  void stopTest();
  void onNetworkChanged();
  void onTimer();

  const std::unordered_map<std::string, DomainItem>& domains() const { return domains_; }

 private:
  std::vector<std::string> wantedNames();
  void reinitialize();
  void updateDomains();
  void queryDomainIp();
  void connectDomainIp();
  void onParsedDomain(const std::string& domain, int error, const std::vector<std::string>& addresses);
  void onConnected(const std::string& domain, commons::tcp_client_base* client, bool connected);
  void onSocketError(const std::string& domain, commons::tcp_client_base* client);
  void emitDomainTestStat(bool success, const std::string& domain, const DomainItem& item);
  void advance(DomainItem& item);
  // Clients closed inside their own callbacks, freed on the next tick.
  void retire(DomainItem& item);

  base::IBaseTester& tester_;
  std::vector<uint16_t> ports_;
  std::unordered_map<std::string, DomainItem> domains_;
  std::unique_ptr<commons::timer_base> timer_;
  std::vector<std::unique_ptr<commons::tcp_client_base>> retired_;
  bool running_ = false;
  bool warned_unconfigured_ = false;
};

}  // namespace test
}  // namespace net
}  // namespace tavro
