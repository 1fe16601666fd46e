#include "rtc_sdk/src/ap/worker_manager/worker_manager_selector.h"

#include <cstring>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace base {

using commons::ip::same_address;
using commons::ip::to_string;

WorkerManagerSelector::Server::Server(CONNECT_TYPE t, const sockaddr_t& a) : address(a), type(t) {
  std::memset(&worker, 0, sizeof worker);
}

const char* WorkerManagerSelector::stringifyConnectType(int type) {
  switch (type) {
    case kWorkerManagerTcp: return "tcp";
    case kWorkerManagerUdp: return "udp";
    default: return "unknown";
  }
}

bool WorkerManagerSelector::same(const Server& s, CONNECT_TYPE type, const sockaddr_t& address) {
  return s.type == type && same_address(s.address, address);
}

WorkerManagerSelector::Refs::iterator WorkerManagerSelector::findInUse(CONNECT_TYPE type,
                                                                        const sockaddr_t& address) {
  for (auto it = inUseServers_.begin(); it != inUseServers_.end(); ++it)
    if (same(**it, type, address)) return it;
  return inUseServers_.end();
}

void WorkerManagerSelector::addServer(CONNECT_TYPE type, const sockaddr_t* address) {
  if (!address) return;
  for (const auto& s : allServers_)
    if (same(*s, type, *address)) return;
  commons::log(commons::LOG_FILTER_INFO, "[wm] add %s server %s", stringifyConnectType(type),
               to_string(*address).c_str());
  allServers_.emplace_front(new Server(type, *address));
  availableServers_.push_front(allServers_.front().get());
}

bool WorkerManagerSelector::select(sockaddr_t& out, bool wantIpv4, CONNECT_TYPE type) {
  const uint64_t now = clock_.steadyMs();
  for (auto it = availableServers_.begin(); it != availableServers_.end(); ++it) {
    Server& s = **it;
    if (s.type != type) continue;
    if ((s.address.sa.sa_family == AF_INET) != wantIpv4) continue;
    if (s.stamp != 0 && s.stamp >= now) continue;  // still disabled
    out = s.address;
    s.stamp = now;
    inUseServers_.splice(inUseServers_.end(), availableServers_, it);
    commons::log(commons::LOG_FILTER_INFO, "[wm] selected: %s %s", stringifyConnectType(type),
                 to_string(s.address).c_str());
    return true;
  }
  commons::log(commons::LOG_FILTER_ERROR, "[wm] No available worker manager can be selected. %d in list",
               static_cast<int>(availableServers_.size()));
  return false;
}

void WorkerManagerSelector::touch(CONNECT_TYPE type, const sockaddr_t& address) {
  auto it = findInUse(type, address);
  if (it != inUseServers_.end()) (*it)->stamp = clock_.steadyMs();
}

void WorkerManagerSelector::expire(Refs::iterator it) {
  commons::log(commons::LOG_FILTER_INFO, "[wm] %s %s is reported failure, and will be disabled",
               stringifyConnectType((*it)->type), to_string((*it)->address).c_str());
  inUseServers_.erase(it);
}

bool WorkerManagerSelector::checkTimeout(CONNECT_TYPE type, uint64_t ms, const sockaddr_t& address) {
  auto it = findInUse(type, address);
  if (it == inUseServers_.end() || clock_.steadyMs() - (*it)->stamp < ms) return false;
  expire(it);
  return true;
}

int WorkerManagerSelector::checkTimeout(CONNECT_TYPE type, uint64_t ms, std::list<sockaddr_t>& expired) {
  const uint64_t now = clock_.steadyMs();
  int n = 0;
  for (auto it = inUseServers_.begin(); it != inUseServers_.end();) {
    auto next = std::next(it);
    if ((*it)->type == type && now - (*it)->stamp >= ms) {
      expired.push_back((*it)->address);
      expire(it);
      ++n;
    }
    it = next;
  }
  return n;
}

void WorkerManagerSelector::reportSuccess(const sockaddr_t& address, CONNECT_TYPE type) {
  auto it = findInUse(type, address);
  if (it == inUseServers_.end()) return;
  Server& s = **it;
  s.succeeded = true;
  s.recycle();
  availableServers_.splice(availableServers_.begin(), inUseServers_, it);
}

void WorkerManagerSelector::reportFailure(const sockaddr_t& address, CONNECT_TYPE type, uint32_t) {
  auto it = findInUse(type, address);
  if (it != inUseServers_.end()) expire(it);
}

void WorkerManagerSelector::selectWorker(const sockaddr_t& server, CONNECT_TYPE type, const sockaddr_t& worker) {
  for (auto& s : allServers_)
    if (same(*s, type, server)) {
      s->worker = worker;
      return;
    }
}

void WorkerManagerSelector::reportWorkerFailure(const sockaddr_t& worker, CONNECT_TYPE type) {
  for (auto it = inUseServers_.begin(); it != inUseServers_.end(); ++it)
    if ((*it)->type == type && same_address((*it)->worker, worker)) {
      inUseServers_.erase(it);
      break;
    }
  for (Server* s : availableServers_) {
    if (s->type != type || !same_address(s->worker, worker)) continue;
    if (s->disableMs == 0) s->disableMs = kWorkerFailureDisableMs;
    s->stamp = clock_.steadyMs() + s->disableMs;
    commons::log(commons::LOG_FILTER_INFO, "[wm] %s %s is reported failure by worker, and will be disabled for %d ms",
                 stringifyConnectType(type), to_string(s->address).c_str(), static_cast<int>(s->disableMs));
    return;
  }
}

size_t WorkerManagerSelector::availSize(CONNECT_TYPE type) const {
  size_t n = 0;
  for (const Server* s : availableServers_) n += s->type == type;
  return n;
}

size_t WorkerManagerSelector::inuseSize(CONNECT_TYPE type) const {
  size_t n = 0;
  for (const Server* s : inUseServers_) n += s->type == type;
  return n;
}

void WorkerManagerSelector::reinitialize() {
  availableServers_.clear();
  inUseServers_.clear();
  allServers_.clear();
}

void WorkerManagerSelector::recycleAll() {
  availableServers_.clear();
  inUseServers_.clear();
  for (auto& s : allServers_) {
    s->recycle();
    availableServers_.push_back(s.get());
  }
}

}  // namespace base
}  // namespace tavro
