#include "rtc_sdk/src/report/report_server_selector.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/ip_nat64.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/report/report_link.h"

namespace tavro {
namespace base {

using commons::ip::sockaddr_t;
using commons::log;

namespace {

int typeOf(const sockaddr_t& a) {
  if (a.sa.sa_family != AF_INET6) return 0;
  return commons::ip::is_ipv4_compatible(a) ? 2 : 3;
}

bool isCandidate(const std::string& t) {
  return commons::ip::is_ipv4_literal(t) || t.find(':') != std::string::npos;
}

std::string textOf(const sockaddr_t& a) {
  if (a.sa.sa_family != AF_INET && a.sa.sa_family != AF_INET6) return std::string();
  return commons::ip::from_address(a.sa);
}

}  // namespace

ReportServerSelector::Server::Server(const std::string& text, unsigned short port)
    : addr(commons::ip::to_address(text, port)), type(typeOf(addr)) {}
ReportServerSelector::Server::Server(const sockaddr_t& a) : addr(a), type(typeOf(a)) {}

ReportServerSelector::ReportServerSelector(ReportEnvironment& env, std::vector<std::string> builtIn)
    : env_(env), builtIn_(std::move(builtIn)) {
  reinitialize();
}

template <typename T>
void ReportServerSelector::shuffle(std::vector<T>& v) {
  for (size_t i = 1; i < v.size(); ++i) {
    const size_t j = (env_.random ? env_.random() : 0) % (i + 1);
    std::swap(v[i], v[j]);
  }
}

void ReportServerSelector::reinitialize() {
  clear();
  std::list<std::string> list;
  for (const std::string& t : builtIn_) {
    if (commons::ip::is_ipv4_literal(t))
      list.push_back(t);
    else if (t.find(':') != std::string::npos)
      list.push_back(t.substr(0, t.find('%')));
    else
      list.push_back(std::string());
  }
  updateServerList(list);
  recycleAll();
}

void ReportServerSelector::updateServerList(const std::vector<std::string>& texts) {
  updateServerList(std::list<std::string>(texts.begin(), texts.end()));
}

void ReportServerSelector::updateServerList(const std::list<std::string>& texts) {
  std::list<std::string> selected;
  filterServerList(texts, selected);
  std::list<Server2> entries;
  generateServer2List(selected, entries);
  updateServerList2(entries);
}

void ReportServerSelector::filterServerList(const std::list<std::string>& texts, std::list<std::string>& out) {
  std::vector<std::string> candidates;
  std::set<std::string> seen;
  for (const std::string& t : texts) {
    if (!isCandidate(t) || !seen.insert(t).second) continue;
    candidates.push_back(t);
  }
  fillInServerListCustomized(kPerFamily, candidates, seen, out,
                             [](const sockaddr_t& a) { return a.sa.sa_family == AF_INET; });
  fillInServerListCustomized(kPerFamily, candidates, seen, out,
                             [](const sockaddr_t& a) { return a.sa.sa_family == AF_INET6; });
  clear();
}

void ReportServerSelector::fillInServerListCustomized(size_t count, std::vector<std::string>& candidates,
                                                      std::set<std::string>& seen, std::list<std::string>& out,
                                                      predicate_type&& predicate) {
  std::vector<std::string> matching;
  for (const std::string& c : candidates)
    if (predicate(commons::ip::to_address(c, 0))) matching.push_back(c);
  if (matching.size() >= count) {
    shuffle(matching);
    out.insert(out.end(), matching.begin(), matching.begin() + count);
    return;
  }
  out.insert(out.end(), matching.begin(), matching.end());
  std::vector<std::string> extra;
  for (const auto& s : m_servers) {
    if (!predicate(s->addr)) continue;
    const sockaddr_t a =
        s->addr.sa.sa_family == AF_INET6 && commons::ip::is_ipv4_compatible(s->addr)
            ? commons::ip::to_ipv4_address(s->addr)
            : s->addr;
    const std::string t = textOf(a);
    if (t.empty() || !isCandidate(t) || !seen.insert(t).second) continue;
    extra.push_back(t);
  }
  const size_t wanted = count - matching.size();
  shuffle(extra);
  out.insert(out.end(), extra.begin(), extra.begin() + std::min(wanted, extra.size()));
}

void ReportServerSelector::generateServer2List(const std::list<std::string>& texts, std::list<Server2>& out) {
  for (const std::string& t : texts) out.push_back(Server2{t, kPort});
}

void ReportServerSelector::updateServerList2(const std::list<Server2>& entries) {
  std::set<Server2> existing;
  for (const auto& s : m_servers) existing.insert(Server2{textOf(s->addr), commons::ip::port_of(s->addr)});
  for (const Server2& e : entries) {
    if (existing.count(e)) continue;
    std::unique_ptr<Server> s(new Server(e.text, e.port));
    std::unique_ptr<Server> twin;
    if (s->addr.sa.sa_family == AF_INET) {
      const sockaddr_t v6 = commons::ip::to_ipv6_address(s->addr);
      twin.reset(new Server(textOf(v6), e.port));
    } else if (s->addr.sa.sa_family == AF_INET6 && commons::ip::is_ipv4_compatible(s->addr)) {
      twin.reset(new Server(commons::ip::to_ipv4_address(s->addr)));
    }
    m_available.push_front(s.get());
    m_servers.push_front(std::move(s));
    if (twin) {
      m_available.push_front(twin.get());
      m_servers.push_front(std::move(twin));
    }
  }
}

bool ReportServerSelector::select(sockaddr_t& out, int type) {
  const uint64_t t = now();
  for (auto it = m_available.begin(); it != m_available.end(); ++it) {
    Server* s = *it;
    if (s->type != type) continue;
    if (s->timeMs != 0 && s->timeMs >= t) continue;
    out = s->addr;
    s->timeMs = t;
    m_inUse.push_back(s);
    m_available.erase(it);
    log(commons::LOG_FILTER_INFO, "[rlbs] selected: %s", commons::ip::to_string(out).c_str());
    return true;
  }
  log(commons::LOG_FILTER_ERROR, "[rlbs] No available RLBS can be selected. %d in list",
      static_cast<int>(m_available.size()));
  return false;
}

void ReportServerSelector::reportSuccess(Server* s) {
  s->backoffMs = 0;
  s->timeMs = 0;
  s->succeeded = true;
  m_available.push_front(s);
}

void ReportServerSelector::reportFailure(Server* s, int code) {
  if (code != 0) {
    if (s->backoffMs == 0 || s->succeeded)
      s->backoffMs = kFirstBackoffMs;
    else
      s->backoffMs = std::min(s->backoffMs * 2, kMaxBackoffMs);
    s->timeMs = now() + s->backoffMs;
    log(commons::LOG_FILTER_INFO, "[rlbs] %s is reported failure, and will be disabled for %d ms",
        commons::ip::to_string(s->addr).c_str(), static_cast<int>(s->backoffMs));
  } else {
    s->backoffMs = 0;
    s->timeMs = 0;
  }
  m_available.push_back(s);
}

void ReportServerSelector::reportSuccess(const sockaddr_t& addr) {
  auto it = find(m_inUse, addr);
  if (it == m_inUse.end()) return;
  Server* s = *it;
  m_inUse.erase(it);
  reportSuccess(s);
}

void ReportServerSelector::reportFailure(const sockaddr_t& addr, int code) {
  auto it = find(m_inUse, addr);
  if (it == m_inUse.end()) return;
  Server* s = *it;
  m_inUse.erase(it);
  reportFailure(s, code);
}

int ReportServerSelector::checkTimeout(int timeoutMs, std::list<sockaddr_t>* out) {
  const uint64_t t = now();
  int n = 0;
  while (!m_inUse.empty()) {
    Server* s = m_inUse.front();
    if (t < s->timeMs || t - s->timeMs < static_cast<uint64_t>(timeoutMs)) break;
    if (out) out->push_back(s->addr);
    m_inUse.pop_front();
    reportFailure(s, 0);
    ++n;
  }
  return n;
}

uint64_t ReportServerSelector::getSize(const std::list<Server*>& list, int type) const {
  uint64_t n = 0;
  for (const Server* s : list)
    if (s->type == type || (type == 1 && (s->type == 2 || s->type == 3))) ++n;
  return n;
}

void ReportServerSelector::recycleAll() {
  m_inUse.clear();
  m_available.clear();
  for (const auto& s : m_servers) m_available.push_back(s.get());
}

void ReportServerSelector::clear() {
  m_inUse.clear();
  m_available.clear();
  m_servers.clear();
}

std::list<ReportServerSelector::Server*>::iterator ReportServerSelector::find(std::list<Server*>& list,
                                                                              const sockaddr_t& addr) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (sameAddress((*it)->addr, addr)) return it;
  return list.end();
}

bool ReportServerSelector::isKnown(const sockaddr_t& addr) const {
  for (const Server* s : m_inUse)
    if (sameAddress(s->addr, addr)) return true;
  for (const Server* s : m_available)
    if (sameAddress(s->addr, addr)) return true;
  return false;
}

}  // namespace base
}  // namespace tavro
