#include "rtc_sdk_private/src/call_engine/zezi/zezi_selector.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rtc_sdk/src/ap/ap_address.h"
#include "rtc_sdk/src/base/ip_nat64.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

using commons::ip::sockaddr_t;

constexpr uint16_t ZeziSelector::kDefaultPorts[3];

namespace {

int ipTypeOf(const sockaddr_t& a) {
  if (a.sa.sa_family != AF_INET6) return ZeziSelector::kIpv4;
  return commons::ip::is_ipv4_compatible(a) ? ZeziSelector::kIpv6Nat64 : ZeziSelector::kIpv6Pure;
}

bool sameAddress(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.sa.sa_family != b.sa.sa_family) return false;
  if (a.sa.sa_family == AF_INET)
    return a.sin.sin_port == b.sin.sin_port && a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.sa.sa_family == AF_INET6)
    return a.sin6.sin6_port == b.sin6.sin6_port &&
           std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

// The IPv4 address an IPv4-compatible IPv6 address carries, same port.
sockaddr_t embeddedIpv4(const sockaddr_t& a) {
  sockaddr_t out;
  std::memset(&out, 0, sizeof(out));
  out.sin.sin_family = AF_INET;
  out.sin.sin_port = a.sin6.sin6_port;
  std::memcpy(&out.sin.sin_addr, reinterpret_cast<const unsigned char*>(&a.sin6.sin6_addr) + 12, 4);
  return out;
}

// Type 1 in a count stands for both IPv6 types.
bool ofType(const ZeziSelector::Server* s, ZeziSelector::IpType type) {
  if (type == ZeziSelector::kIpv6Any) return s->ipType == ZeziSelector::kIpv6Nat64 || s->ipType == ZeziSelector::kIpv6Pure;
  return s->ipType == type;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

ZeziSelector::Server::Server(const std::string& text, uint16_t port)
    : address(commons::ip::to_address(text, port)), ipType(ipTypeOf(address)) {}

ZeziSelector::Server::Server(const sockaddr_t& a) : address(a), ipType(ipTypeOf(a)) {}

ZeziSelector::ZeziSelector(base::IRtcClock& clock, std::function<int()> random, std::vector<std::string> builtin)
    : clock_(clock),
      random_(random ? std::move(random) : std::function<int()>([] { return std::rand(); })),
      builtin_(std::move(builtin)) {
  reinitialize();
}

ZeziSelector::~ZeziSelector() = default;

void ZeziSelector::reinitialize() {
  clear();
  updateServerList(builtin_);
  recycleAll();
}

void ZeziSelector::clear() {
  m_available.clear();
  m_inUse.clear();
  m_servers.clear();
}

void ZeziSelector::recycleAll() {
  m_inUse.clear();
  m_available.clear();
  for (const auto& s : m_servers) m_available.push_back(s.get());
}

void ZeziSelector::shuffle(std::vector<std::string>& items) {
  for (size_t i = 1; i < items.size(); ++i) {
    const size_t j = static_cast<size_t>(static_cast<unsigned>(random_())) % (i + 1);
    std::swap(items[i], items[j]);
  }
}

void ZeziSelector::fillInServerListCustomized(size_t count, const std::function<bool(const sockaddr_t&)>& pred,
                                              const std::vector<std::string>& candidates,
                                              std::vector<std::string>& seen, std::vector<std::string>& out) {
  std::vector<std::string> matching;
  for (const std::string& c : candidates)
    if (pred(commons::ip::to_address(c, 0))) matching.push_back(c);
  if (matching.size() >= count) {
    shuffle(matching);
    out.insert(out.end(), matching.begin(), matching.begin() + count);
    return;
  }
  out.insert(out.end(), matching.begin(), matching.end());
  // Top up from the servers already held. A server is judged by its text,
  // so an IPv4 server's NAT64 twin counts as that IPv4 address.
  std::vector<std::string> held;
  for (const auto& s : m_servers) {
    const std::string text = commons::ip::address_text(s->address);
    if (text.empty() || contains(seen, text) || !pred(commons::ip::to_address(text, 0))) continue;
    seen.push_back(text);
    held.push_back(text);
  }
  shuffle(held);
  const size_t more = std::min(count - matching.size(), held.size());
  out.insert(out.end(), held.begin(), held.begin() + more);
}

void ZeziSelector::updateServerList(const std::vector<std::string>& texts) {
  std::vector<std::string> candidates;
  for (const std::string& t : texts) {
    const sockaddr_t a = commons::ip::to_address(t, 0);
    if (a.sa.sa_family != AF_INET && a.sa.sa_family != AF_INET6) continue;
    const std::string text = commons::ip::address_text(a);
    if (!text.empty() && !contains(candidates, text)) candidates.push_back(text);
  }
  std::vector<std::string> seen = candidates;
  std::vector<std::string> out;
  fillInServerListCustomized(kPerFamily, [](const sockaddr_t& a) { return a.sa.sa_family == AF_INET; }, candidates,
                             seen, out);
  fillInServerListCustomized(kPerFamily, [](const sockaddr_t& a) { return a.sa.sa_family == AF_INET6; }, candidates,
                             seen, out);
  clear();
  std::list<Server2> expanded;
  for (size_t r = 0; r < 3; ++r)
    for (size_t k = 0; k < out.size(); ++k) expanded.emplace_back(out[k], kDefaultPorts[(r + k) % 3]);
  updateServerList2(expanded);
}

void ZeziSelector::updateServerList(const std::list<std::string>& texts) {
  updateServerList(std::vector<std::string>(texts.begin(), texts.end()));
}

void ZeziSelector::add(std::unique_ptr<Server> server) {
  m_available.push_front(server.get());
  m_servers.push_front(std::move(server));
}

void ZeziSelector::updateServerList2(const std::list<Server2>& servers) {
  for (const Server2& s : servers) {
    auto server = std::make_unique<Server>(s.first, s.second);
    const sockaddr_t a = server->address;
    const int type = server->ipType;
    add(std::move(server));
    if (a.sa.sa_family == AF_INET)
      add(std::make_unique<Server>(commons::ip::to_ipv6_address(a)));
    else if (a.sa.sa_family == AF_INET6 && type == kIpv6Nat64)
      add(std::make_unique<Server>(embeddedIpv4(a)));
  }
}

bool ZeziSelector::select(sockaddr_t& out, IpType type) {
  const int64_t t = now();
  for (auto it = m_available.begin(); it != m_available.end(); ++it) {
    Server* s = *it;
    if (s->ipType != type || (s->timeMs != 0 && s->timeMs >= t)) continue;
    out = s->address;
    s->timeMs = t;
    m_available.erase(it);
    m_inUse.push_back(s);
    commons::log(commons::LOG_FILTER_INFO, "[zezi] selected: %s", commons::ip::to_string(out).c_str());
    return true;
  }
  commons::log(commons::LOG_FILTER_INFO, "[zezi] No available ZEZI can be selected. %d in list",
               static_cast<int>(m_available.size()));
  return false;
}

ZeziSelector::Server* ZeziSelector::takeInUse(const sockaddr_t& address) {
  for (auto it = m_inUse.begin(); it != m_inUse.end(); ++it) {
    if (!sameAddress((*it)->address, address)) continue;
    Server* s = *it;
    m_inUse.erase(it);
    return s;
  }
  return nullptr;
}

void ZeziSelector::reportSuccess(const sockaddr_t& address) {
  if (Server* s = takeInUse(address)) reportSuccess(s);
}

void ZeziSelector::reportFailure(const sockaddr_t& address, int code) {
  if (Server* s = takeInUse(address)) reportFailure(s, code);
}

void ZeziSelector::reportSuccess(Server* s) {
  s->backoffMs = 0;
  s->timeMs = 0;
  s->succeeded = true;
  m_available.push_front(s);
}

void ZeziSelector::reportFailure(Server* s, int code) {
  if (code != 0) {
    s->backoffMs = (s->backoffMs == 0 || s->succeeded) ? kFirstBackoffMs : std::min(s->backoffMs * 2, kMaxBackoffMs);
    s->timeMs = now() + s->backoffMs;
    commons::log(commons::LOG_FILTER_INFO, "[zezi] %s is reported failure, and will be disabled for %d ms",
                 commons::ip::to_string(s->address).c_str(), static_cast<int>(s->backoffMs));
  } else {
    s->backoffMs = 0;
    s->timeMs = 0;
  }
  m_available.push_back(s);
}

int ZeziSelector::checkTimeout(int ms, std::list<sockaddr_t>* out) {
  const int64_t t = now();
  int count = 0;
  while (!m_inUse.empty() && t - m_inUse.front()->timeMs >= ms) {
    Server* s = m_inUse.front();
    m_inUse.pop_front();
    if (out) out->push_back(s->address);
    reportFailure(s, 0);
    ++count;
  }
  return count;
}

bool ZeziSelector::isInUse(const sockaddr_t& address) const {
  for (const Server* s : m_inUse)
    if (sameAddress(s->address, address)) return true;
  return false;
}

bool ZeziSelector::isKnown(const sockaddr_t& address) const {
  for (const auto& s : m_servers)
    if (sameAddress(s->address, address)) return true;
  return false;
}

size_t ZeziSelector::inuse_size(IpType type) const {
  return std::count_if(m_inUse.begin(), m_inUse.end(), [type](const Server* s) { return ofType(s, type); });
}

size_t ZeziSelector::avail_size(IpType type) const {
  return std::count_if(m_available.begin(), m_available.end(), [type](const Server* s) { return ofType(s, type); });
}

}  // namespace rtc
}  // namespace tavro
