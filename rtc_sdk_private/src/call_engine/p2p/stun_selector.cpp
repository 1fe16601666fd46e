#include "rtc_sdk_private/src/call_engine/p2p/stun_selector.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"

namespace tavro {
namespace rtc {

using commons::ip::sockaddr_t;

namespace {

bool dottedIpv4(const std::string& t) {
  if (t.empty() || t == "0.0.0.0") return false;
  int dots = 0;
  for (char c : t) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

sockaddr_t fromText(const std::string& ip, uint16_t port) {
  if (ip.find(':') != std::string::npos || dottedIpv4(ip)) return commons::ip::to_address(ip, port);
  return sockaddr_t{};
}

// The current DNS64 prefix (16 bytes) and its length in bytes, when known.
bool dns64Prefix(unsigned char out[16], size_t& length) {
  const char* text = commons::network::getIpv6Prefix();
  if (!text || !*text) return false;
  std::string t(text);
  size_t bits = 96;
  const size_t slash = t.find('/');
  if (slash != std::string::npos) {
    bits = static_cast<size_t>(std::atoi(t.c_str() + slash + 1));
    t.resize(slash);
  }
  in6_addr a;
  if (inet_pton(AF_INET6, t.c_str(), &a) != 1) return false;
  std::memcpy(out, a.s6_addr, 16);
  length = std::min<size_t>(bits / 8, 16);
  return true;
}

const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
const unsigned char kNat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};

// An address as IPv4: IPv4 stays, IPv6 converts from the mapped, NAT64 or
// DNS64 forms.
bool asIpv4(const sockaddr_t& a, sockaddr_t& out) {
  if (a.sa.sa_family == AF_INET) {
    out = a;
    return true;
  }
  if (a.sa.sa_family != AF_INET6) return false;
  const unsigned char* b = a.sin6.sin6_addr.s6_addr;
  bool ok = std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kNat64, 12) == 0;
  unsigned char prefix[16];
  size_t length = 0;
  if (!ok && dns64Prefix(prefix, length)) ok = std::memcmp(b, prefix, std::min<size_t>(length, 12)) == 0;
  if (!ok) return false;
  out = sockaddr_t{};
  out.sin.sin_family = AF_INET;
  out.sin.sin_port = a.sin6.sin6_port;
  std::memcpy(&out.sin.sin_addr, b + 12, 4);
  return true;
}

}  // namespace

StunSelector::StunSelector(std::function<uint64_t()> nowMs) : nowMs_(std::move(nowMs)) {}

bool StunSelector::matches(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.sa.sa_family == b.sa.sa_family) return commons::ip::same_address(a, b);
  sockaddr_t x, y;
  if (!asIpv4(a, x) || !asIpv4(b, y)) return false;
  return x.sin.sin_addr.s_addr == y.sin.sin_addr.s_addr && x.sin.sin_port == y.sin.sin_port;
}

StunSelector::Servers::const_iterator StunSelector::find(const Servers& list, const sockaddr_t& address) {
  return std::find_if(list.begin(), list.end(),
                      [&](const std::unique_ptr<Server>& s) { return matches(s->address, address); });
}

StunSelector::Refs::const_iterator StunSelector::find(const Refs& list, const sockaddr_t& address) {
  return std::find_if(list.begin(), list.end(), [&](const Server* s) { return matches(s->address, address); });
}

void StunSelector::updateStunList(const std::vector<protocol::general_address_info>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    std::unique_ptr<Server> s(new Server);
    s->address = fromText(it->ip, it->port);
    s->ticket = it->ticket;
    auto known = find(servers_, s->address);
    const std::string text = commons::ip::to_string(s->address);
    if (known == servers_.end()) {
      available_.push_front(s.get());
      servers_.push_front(std::move(s));
      commons::log(commons::LOG_FILTER_INFO, "[stun] added server: %s", text.c_str());
      continue;
    }
    Server* server = known->get();
    auto failed = std::find(failed_.begin(), failed_.end(), server);
    if (failed != failed_.end()) {
      failed_.erase(failed);
      available_.push_front(server);
      server->selectedMs = 0;
      commons::log(commons::LOG_FILTER_INFO, "[stun] recycle server: %s", text.c_str());
    }
  }
}

bool StunSelector::select(sockaddr_t& address, std::string& ticket, bool ipv4) {
  const uint64_t now = nowMs_();
  for (auto it = available_.begin(); it != available_.end(); ++it) {
    Server* s = *it;
    const int family = s->address.sa.sa_family;
    if (ipv4 && family != AF_INET) continue;
    if (s->selectedMs != 0 && s->selectedMs >= now) {
      commons::log(commons::LOG_FILTER_INFO, "[stun] %s not selected, ts=%llu",
                   commons::ip::to_string(s->address).c_str(), static_cast<unsigned long long>(s->selectedMs));
      continue;
    }
    sockaddr_t out{};
    if (ipv4 || family == AF_INET6) {
      out = s->address;
    } else if (family == AF_INET) {
      // Embedded into IPv6 behind the DNS64 prefix, else the NAT64 one.
      out.sin6.sin6_family = AF_INET6;
      out.sin6.sin6_port = s->address.sin.sin_port;
      unsigned char prefix[16];
      size_t length = 0;
      if (dns64Prefix(prefix, length)) {
        std::memcpy(out.sin6.sin6_addr.s6_addr, prefix, std::min<size_t>(length, 12));
      } else {
        std::memcpy(out.sin6.sin6_addr.s6_addr, kNat64, 12);
      }
      std::memcpy(out.sin6.sin6_addr.s6_addr + 12, &s->address.sin.sin_addr, 4);
    } else {
      continue;
    }
    address = out;
    ticket = s->ticket;
    s->selectedMs = now;
    available_.erase(it);
    inUse_.push_back(s);
    commons::log(commons::LOG_FILTER_INFO, "[stun] selected: %s", commons::ip::to_string(out).c_str());
    return true;
  }
  commons::log(commons::LOG_FILTER_ERROR, "[stun] No available stun can be selected. %d in list",
               static_cast<int>(available_.size()));
  return false;
}

void StunSelector::reportFailure(Server* server, int) { failed_.push_back(server); }

void StunSelector::reportFailure(const sockaddr_t& address, int type) {
  auto it = find(inUse_, address);
  if (it == inUse_.end()) return;
  Server* s = *it;
  inUse_.erase(it);
  reportFailure(s, type);
}

bool StunSelector::timedout(const sockaddr_t& address, uint64_t now, uint32_t period, bool restart) {
  auto it = find(inUse_, address);
  if (it == inUse_.end() || now - (*it)->selectedMs < period) return false;
  if (restart) (*it)->selectedMs = nowMs_();
  return true;
}

bool StunSelector::isInuse(const sockaddr_t& address) const { return find(inUse_, address) != inUse_.end(); }

void StunSelector::recycleAll() {
  failed_.clear();
  inUse_.clear();
  available_.clear();
  for (const auto& s : servers_) available_.push_back(s.get());
}

void StunSelector::clearAll() {
  available_.clear();
  failed_.clear();
  inUse_.clear();
  servers_.clear();
}

}  // namespace rtc
}  // namespace tavro
