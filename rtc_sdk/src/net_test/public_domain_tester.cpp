#include "rtc_sdk/src/net_test/public_domain_tester.h"

#include <utility>

#include "rtc_sdk/src/ap/ap_deployment.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/common/dns_parser.h"

namespace tavro {
namespace net {
namespace test {

using commons::log;

PublicDomainTester::PublicDomainTester(base::IBaseTester& tester, std::vector<uint16_t> probePorts)
    : tester_(tester), ports_(std::move(probePorts)), domains_(10) {
  if (ports_.empty()) ports_ = {base::ap_deployment::kNetworkTestDomainPort};
  if (base::NetworkTestSignals* s = tester_.signals())
    s->networkChanged.connect(this, &PublicDomainTester::onNetworkChanged);
  reinitialize();
}

PublicDomainTester::~PublicDomainTester() {
  disconnect_all();
  timer_.reset();
  domains_.clear();
  retired_.clear();
}

std::vector<std::string> PublicDomainTester::wantedNames() {
  std::vector<std::string> names = tester_.parameters().publicDomainList;
  if (names.empty()) names = base::ap_deployment::networkTestPublicDomains();
  if (names.empty() && !warned_unconfigured_) {
    log(commons::LOG_FILTER_WARN, "[nt/dt] no public domain configured");
    warned_unconfigured_ = true;
  }
  return names;
}

void PublicDomainTester::reinitialize() {
  domains_.clear();
  for (const std::string& name : wantedNames()) domains_.emplace(name, DomainItem());
  queryDomainIp();
}

void PublicDomainTester::updateDomains() {
  const std::vector<std::string> names = wantedNames();
  for (auto it = domains_.begin(); it != domains_.end();) {
    bool wanted = false;
    for (const std::string& n : names) wanted = wanted || n == it->first;
    it = wanted ? std::next(it) : domains_.erase(it);
  }
  for (const std::string& name : names) domains_.emplace(name, DomainItem());
  queryDomainIp();
}

void PublicDomainTester::startTest() {
  updateDomains();
  if (running_) return;
  running_ = true;
  if (!timer_) timer_ = tester_.createTimer([this] { onTimer(); }, kProbeIntervalMs);
  onTimer();
}

void PublicDomainTester::onNetworkChanged() { reinitialize(); }

void PublicDomainTester::onTimer() {
  retired_.clear();
  queryDomainIp();
  connectDomainIp();
}

void PublicDomainTester::queryDomainIp() {
  // The names first: a completion may run inside queryDns.
  std::vector<std::string> names;
  for (auto& d : domains_)
    if (d.second.state == kToResolve) names.push_back(d.first);
  for (const std::string& name : names) {
    auto it = domains_.find(name);
    if (it == domains_.end() || it->second.state != kToResolve) continue;
    it->second.state = kResolving;
    std::unique_ptr<commons::dns_parser> q = tester_.queryDns(
        name, [this, name](int e, const std::vector<std::string>& a) { onParsedDomain(name, e, a); });
    it = domains_.find(name);
    if (it != domains_.end()) it->second.query = std::move(q);
  }
}

void PublicDomainTester::onParsedDomain(const std::string& domain, int error,
                                        const std::vector<std::string>& addresses) {
  auto it = domains_.find(domain);
  if (it == domains_.end()) return;
  DomainItem& item = it->second;
  if (error == 0 && !addresses.empty()) {
    item.state = kReady;
    item.addresses.clear();
    for (auto a = addresses.rbegin(); a != addresses.rend(); ++a)
      for (uint16_t port : ports_) {
        item.addresses.push_back(commons::ip::to_address(*a, port));
        if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
          log(commons::LOG_FILTER_DEBUG, "[nt/dt] successfully add %s to domain %s",
              commons::ip::to_string(item.addresses.back()).c_str(), domain.c_str());
      }
    item.index = 0;
    return;
  }
  if (item.dnsFailures < kMaxDnsRetries) {
    ++item.dnsFailures;
    item.state = kToResolve;
  } else {
    item.state = kGivenUp;
  }
  log(commons::LOG_FILTER_WARN, "[nt/dt] failed to parse ip of domain: %s", domain.c_str());
}

void PublicDomainTester::advance(DomainItem& item) {
  if (!item.addresses.empty()) item.index = static_cast<uint8_t>((item.index + 1) % item.addresses.size());
}

void PublicDomainTester::retire(DomainItem& item) {
  if (!item.client) return;
  item.client->close(false);
  retired_.push_back(std::move(item.client));
}

void PublicDomainTester::connectDomainIp() {
  for (auto& d : domains_) {
    DomainItem& item = d.second;
    if (item.state != kReady || item.addresses.empty()) continue;
    const std::string domain = d.first;
    item.state = kConnecting;
    const commons::ip::sockaddr_t& address = item.addresses[item.index % item.addresses.size()];
    commons::tcp_client_callbacks cb;
    cb.connect_handler = [this, domain](commons::tcp_client_base* c, bool ok) { onConnected(domain, c, ok); };
    cb.error_handler = [this, domain](commons::tcp_client_base* c) { onSocketError(domain, c); };
    item.client = tester_.createTcpClient(address, std::move(cb));
    if (!item.client || !item.client->connect()) {
      log(commons::LOG_FILTER_WARN, "[nt/dt] failed to connect domain %s with %s", domain.c_str(),
          commons::ip::to_string(address).c_str());
      item.client.reset();
      item.state = kReady;
      advance(item);
    }
  }
}

void PublicDomainTester::onConnected(const std::string& domain, commons::tcp_client_base*, bool connected) {
  auto it = domains_.find(domain);
  if (it == domains_.end()) return;
  DomainItem& item = it->second;
  const std::string text =
      item.addresses.empty() ? std::string() : commons::ip::to_string(item.addresses[item.index % item.addresses.size()]);
  if (connected) {
    item.lastConnect = tester_.clock().steadyMs();
    if (TAVRO_RTC_LOG_ENABLED(commons::LOG_FILTER_DEBUG))
      log(commons::LOG_FILTER_DEBUG, "[nt/dt] successfully connect domain %s with %s", domain.c_str(), text.c_str());
    emitDomainTestStat(true, domain, item);
  } else {
    log(commons::LOG_FILTER_WARN, "[nt/dt] failed to connect domain %s with %s", domain.c_str(), text.c_str());
    emitDomainTestStat(false, domain, item);
    advance(item);
  }
  retire(item);
  item.state = kReady;
}

void PublicDomainTester::onSocketError(const std::string& domain, commons::tcp_client_base*) {
  auto it = domains_.find(domain);
  if (it == domains_.end()) return;
  DomainItem& item = it->second;
  const std::string text =
      item.addresses.empty() ? std::string() : commons::ip::to_string(item.addresses[item.index % item.addresses.size()]);
  log(commons::LOG_FILTER_WARN, "[nt/dt] socket error to connect domain %s with %s", domain.c_str(), text.c_str());
  emitDomainTestStat(false, domain, item);
  advance(item);
  retire(item);
  item.state = kReady;
}

void PublicDomainTester::emitDomainTestStat(bool success, const std::string& domain, const DomainItem& item) {
  base::NetworkTestSignals* s = tester_.signals();
  if (!s) return;
  base::DomainTestStat stat;
  stat.domain = domain;
  if (!item.addresses.empty()) stat.address = item.addresses[item.index % item.addresses.size()];
  stat.success = success;
  stat.lastConnect = item.lastConnect;
  s->domainTestStat(stat);
}

void PublicDomainTester::stopTest() {
  for (auto& d : domains_) {
    DomainItem& item = d.second;
    item.dnsFailures = 0;
    item.lastConnect = 0;
    item.index = 0;
    item.client.reset();
    item.query.reset();
    item.state = item.addresses.empty() ? kToResolve : kReady;
  }
  running_ = false;
  timer_.reset();
}

}  // namespace test
}  // namespace net
}  // namespace tavro
