#include "rtc_sdk/src/net_test/net_test_stat.h"

#include <netinet/in.h>

#include <cstring>
#include <string>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace net {
namespace test {

NetTestStat::NetTestStat(base::IBaseTester& tester) : tester_(tester) {
  if (base::NetworkTestSignals* s = tester.signals()) {
    s->voetStat.connect(this, &NetTestStat::onVoetStat);
    s->domainTestStat.connect(this, &NetTestStat::onDomainTestStat);
  }
}

void NetTestStat::clear() {
  voet_.clear();
  domains_.clear();
}

void NetTestStat::startTest() {
  // A domain or server dropped since the last test is not failed for ever.
  clear();
  start_ = tester_.clock().steadyMs();
}

void NetTestStat::stopTest() {
  tester_.onNetworkTestReport(generateNetTestReportStat());
  start_ = 0;
}

void NetTestStat::onVoetStat(const base::VoetStat& stat) {
  for (base::VoetStat& r : voet_)
    if (r.linkType == stat.linkType && sameAddress(r.server, stat.server)) {
      r.mtu = stat.mtu;
      r.lastPong = stat.lastPong;
      return;
    }
  voet_.push_back(stat);
}

void NetTestStat::onDomainTestStat(const base::DomainTestStat& stat) {
  for (base::DomainTestStat& r : domains_)
    if (r.domain == stat.domain && sameAddress(r.address, stat.address)) {
      if (stat.success) r.lastConnect = stat.lastConnect;
      r.success = stat.success;
      return;
    }
  domains_.push_back(stat);
}

namespace {

std::string joined(const std::set<std::string>& s) {
  if (s.empty()) return "null";
  std::string out;
  for (const std::string& e : s) out += e;
  return out;
}

std::string joinedPorts(const std::set<uint16_t>& s) {
  if (s.empty()) return "null";
  std::string out;
  for (uint16_t p : s) out += std::to_string(p);
  return out;
}

}  // namespace

base::NetTestReportStat NetTestStat::generateNetTestReportStat() const {
  const uint64_t now = tester_.clock().steadyMs();
  auto recent = [now](uint64_t t) { return t != 0 && t <= now && now - t < kRecentMs; };
  base::NetTestReportStat r;
  r.duration = start_ ? now - start_ : 0;
  // Successes first, so a domain reached on any address is not also failed.
  for (const base::DomainTestStat& d : domains_)
    if (d.success && recent(d.lastConnect)) r.successDomains.insert(d.domain);
  for (const base::DomainTestStat& d : domains_)
    if (!r.successDomains.count(d.domain)) r.failedDomains.insert(d.domain);
  std::set<uint16_t> probed;
  for (const base::VoetStat& v : voet_) {
    const bool fresh = recent(v.lastPong);
    if (v.linkType == 2) {
      probed.insert(commons::ip::port_of(v.server));
      if (fresh) {
        r.successUdpPorts.insert(commons::ip::port_of(v.server));
        // No pong yet means no mtu measured, not an mtu of 0.
        if (v.mtu != 0 && v.mtu < r.mtu) r.mtu = v.mtu;
      }
    } else if (fresh) {
      r.isTcpAvailable = true;
    }
  }
  for (uint16_t p : probed)
    if (!r.successUdpPorts.count(p)) r.failedUdpPorts.insert(p);
  commons::log(commons::LOG_FILTER_INFO,
               "[nt] TestReport: elapsed: %llu, success domains: %s, fail domains: %s, success udp ports: %s, fail "
               "udp ports: %s, mtu: %u, tcp: %s",
               static_cast<unsigned long long>(r.duration), joined(r.successDomains).c_str(),
               joined(r.failedDomains).c_str(), joinedPorts(r.successUdpPorts).c_str(),
               joinedPorts(r.failedUdpPorts).c_str(), static_cast<unsigned>(r.mtu),
               r.isTcpAvailable ? "available" : "unavailable");
  return r;
}

}  // namespace test
}  // namespace net
}  // namespace tavro
