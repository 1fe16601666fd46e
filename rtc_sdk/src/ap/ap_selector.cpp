#include "rtc_sdk/src/ap/ap_selector.h"

#include <cstring>

#include "rtc_sdk/src/ap/ap_address.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace base {

using commons::ip::sockaddr_t;

bool APSelector::sameAddress(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.sa.sa_family != b.sa.sa_family) return false;
  if (a.sa.sa_family == AF_INET)
    return a.sin.sin_port == b.sin.sin_port && a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.sa.sa_family == AF_INET6)
    return a.sin6.sin6_port == b.sin6.sin6_port &&
           memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, sizeof(in6_addr)) == 0;
  return memcmp(&a, &b, sizeof(a)) == 0;
}

int APSelector::ipTypeOf(const sockaddr_t& address) {
  if (address.sa.sa_family != AF_INET6) return kIpv4;
  return commons::ip::is_ipv4_compatible(address) ? kIpv6Compatible : kIpv6Other;
}

bool APSelector::matches(int server_type, int type) {
  return server_type == type || (type == kIpv6Any && (server_type == kIpv6Compatible || server_type == kIpv6Other));
}

std::string APSelector::flagDesc(uint16_t flags) {
  static const struct {
    uint16_t bit;
    const char* name;
  } kNames[] = {{kApFlagVur, "VUR"}, {kApFlagStun, "STUN"}, {kApFlagCds, "CDS"}, {kApFlagTds, "TDS"},
                {kApFlagProxy, "PROXY"}};
  std::string out;
  for (const auto& n : kNames) {
    if (!(flags & n.bit)) continue;
    if (!out.empty()) out += "+";
    out += n.name;
  }
  return out;
}

void APSelector::updateAPList(const std::list<sockaddr_t>& addresses) {
  std::list<Server*> fresh;
  for (const sockaddr_t& a : addresses) {
    bool known = false;
    for (const auto& s : servers_)
      if (sameAddress(s->address, a)) known = true;
    for (Server* s : fresh)
      if (sameAddress(s->address, a)) known = true;
    if (known) continue;
    std::unique_ptr<Server> s(new Server);
    s->address = a;
    s->type = ipTypeOf(a);
    fresh.push_back(s.get());
    servers_.push_back(std::move(s));
  }
  available_.splice(available_.begin(), fresh);
}

void APSelector::reinitialize() {
  available_.clear();
  in_use_.clear();
  servers_.clear();
}

void APSelector::recycleAll() {
  available_.clear();
  in_use_.clear();
  for (auto& s : servers_) {
    s->backoff = 0;
    s->time = 0;
    s->pending = 0;
    available_.push_back(s.get());
  }
}

bool APSelector::select(sockaddr_t& address, int type, uint16_t flag) {
  const uint64_t now = clock_.steadyMs();
  for (Server* s : in_use_) {
    if ((s->pending & flag) == flag) continue;
    s->time = now;
    s->pending = flag;
    address = s->address;
    commons::log(commons::LOG_FILTER_INFO, "[ap] selected: %s", commons::ip::to_string(address).c_str());
    return true;
  }
  for (auto it = available_.begin(); it != available_.end(); ++it) {
    Server* s = *it;
    if (s->type != type) continue;
    if (s->time != 0 && s->time >= now) continue;
    s->time = now;
    s->pending = flag;
    in_use_.push_back(s);
    available_.erase(it);
    address = s->address;
    commons::log(commons::LOG_FILTER_INFO, "[ap] selected: %s", commons::ip::to_string(address).c_str());
    return true;
  }
  commons::log(commons::LOG_FILTER_ERROR, "[ap] No available AP can be selected. %d in list",
               static_cast<int>(available_.size()));
  return false;
}

std::list<APSelector::Server*>::iterator APSelector::findInUse(const sockaddr_t& address) {
  for (auto it = in_use_.begin(); it != in_use_.end(); ++it)
    if (sameAddress((*it)->address, address)) return it;
  return in_use_.end();
}

bool APSelector::isInUse(const sockaddr_t& address) const {
  for (const Server* s : in_use_)
    if (sameAddress(s->address, address)) return true;
  return false;
}

void APSelector::reportSuccess(const sockaddr_t& address, uint16_t flag) {
  auto it = findInUse(address);
  if (it == in_use_.end()) return;
  Server* s = *it;
  s->succeeded = true;
  s->pending &= static_cast<uint16_t>(~flag);
  if (s->pending) return;
  s->backoff = 0;
  s->time = 0;
  in_use_.erase(it);
  available_.push_front(s);
}

void APSelector::reportFailure(const sockaddr_t& address, uint16_t flag, int code) {
  auto it = findInUse(address);
  if (it == in_use_.end()) return;
  Server* s = *it;
  s->pending &= static_cast<uint16_t>(~flag);
  const std::string text = commons::ip::to_string(address);
  if (s->pending) {
    commons::log(commons::LOG_FILTER_INFO, "[ap] %s is reported %s failure: %d", text.c_str(), flagDesc(flag).c_str(),
                 code);
    return;
  }
  if (code == 0) {
    s->backoff = 0;
    s->time = 0;
  } else {
    if (s->backoff == 0 || s->succeeded)
      s->backoff = kFirstBackoffMs;
    else
      s->backoff = s->backoff * 2 > kMaxBackoffMs ? kMaxBackoffMs : s->backoff * 2;
    s->time = clock_.steadyMs() + s->backoff;
    commons::log(commons::LOG_FILTER_INFO, "[ap] %s is reported failure, and will be disabled for %d ms",
                 text.c_str(), static_cast<int>(s->backoff));
  }
  in_use_.erase(it);
  available_.push_back(s);
}

int APSelector::checkTimeout(uint64_t timeout_ms, std::vector<sockaddr_t>& out) {
  const uint64_t now = clock_.steadyMs();
  std::vector<sockaddr_t> expired;
  for (Server* s : in_use_)
    if (s->time + timeout_ms <= now) expired.push_back(s->address);
  for (const sockaddr_t& a : expired) {
    out.push_back(a);
    reportFailure(a, 0xFFFF, -1);
  }
  return static_cast<int>(expired.size());
}

size_t APSelector::inuseSize(uint16_t flag, int type) const {
  size_t n = 0;
  for (const Server* s : in_use_)
    if ((s->pending & flag) == flag && matches(s->type, type)) ++n;
  return n;
}

size_t APSelector::availSize(uint16_t flag, int type) const {
  size_t n = 0;
  for (const Server* s : available_)
    if ((s->pending & flag) != flag && matches(s->type, type)) ++n;
  return n;
}

}  // namespace base
}  // namespace tavro
