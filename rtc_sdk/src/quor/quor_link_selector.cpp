#include "rtc_sdk/src/quor/quor_link_selector.h"

#include <algorithm>
#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/quor/quor_context.h"

namespace tavro {
namespace quor {

using commons::log;
namespace ip = commons::ip;

QuorLinkSelector::Server::Server(const rtc::protocol::general_address_info& info) : ticket(info.ticket) {
  address = ip::to_address(info.ip, info.port);
}

void QuorLinkSelector::Env::clearAll() {
  available.clear();
  failed.clear();
  inuse.clear();
  servers.clear();
}

void QuorLinkSelector::Env::recycleAll() {
  available.clear();
  failed.clear();
  inuse.clear();
  for (Server& s : servers) available.push_back(&s);
}

bool QuorLinkSelector::sameHost(const ip::sockaddr_t& a, const ip::sockaddr_t& b) {
  if (a.sa.sa_family != b.sa.sa_family) return false;
  if (a.sa.sa_family == AF_INET) return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.sa.sa_family == AF_INET6)
    return a.sin6.sin6_flowinfo == b.sin6.sin6_flowinfo &&
           std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, sizeof(in6_addr)) == 0;
  return true;  // two zero addresses
}

bool QuorLinkSelector::sameEndpoint(const ip::sockaddr_t& a, const ip::sockaddr_t& b) {
  if (!sameHost(a, b)) return false;
  if (a.sa.sa_family == AF_INET) return a.sin.sin_port == b.sin.sin_port;
  if (a.sa.sa_family == AF_INET6) return a.sin6.sin6_port == b.sin6.sin6_port;
  return true;
}

namespace {
template <typename L>
typename L::iterator findHost(L& list, const ip::sockaddr_t& a) {
  return std::find_if(list.begin(), list.end(),
                      [&](QuorLinkSelector::Server* s) { return QuorLinkSelector::sameHost(s->address, a); });
}
}  // namespace

void QuorLinkSelector::updateServerList(int envId, const std::vector<rtc::protocol::general_address_info>& servers) {
  log(commons::LOG_FILTER_INFO, "[quor-ls] update server list(size: %d) for env %d", static_cast<int>(servers.size()),
      envId);
  Env& env = envs_[envId];
  if (env.isWorking()) {
    log(commons::LOG_FILTER_DEBUG, "[quor-ls]the env is still in use, and in use address: %s",
        ip::to_string(env.inuse.front()->address).c_str());
  } else {
    env.clearAll();
  }
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
    Server candidate(*it);
    auto failed = findHost(env.failed, candidate.address);
    if (failed != env.failed.end()) {
      Server* s = *failed;
      env.failed.erase(failed);
      s->selected_at = 0;
      env.available.push_front(s);
      log(commons::LOG_FILTER_INFO, "[quor-ls] recycle server: %s", ip::to_string(s->address).c_str());
      continue;
    }
    const bool known = std::any_of(env.servers.begin(), env.servers.end(),
                                   [&](const Server& s) { return sameEndpoint(s.address, candidate.address); }) ||
                       findHost(env.inuse, candidate.address) != env.inuse.end();
    if (known) continue;
    env.servers.push_front(candidate);
    env.available.push_front(&env.servers.front());
    log(commons::LOG_FILTER_INFO, "[quor-ls] added server: %s", ip::to_string(candidate.address).c_str());
  }
  log(commons::LOG_FILTER_INFO, "[quor-ls] env %d, all size: %d, avail size: %d", envId,
      static_cast<int>(env.servers.size()), static_cast<int>(env.available.size()));
}

bool QuorLinkSelector::select(int envId, ip::sockaddr_t& address, std::string& ticket) {
  log(commons::LOG_FILTER_DEBUG, "[quor-ls] the env list count %u", static_cast<unsigned>(envs_.size()));
  const uint32_t enabled = chat_.parameters->link_envs.value();
  const uint64_t now = chat_.context().clock()->steadyMs();
  auto found = envs_.find(envId);
  if (found != envs_.end() && envId >= 0 && envId <= 31 && (enabled >> envId) & 1u) {
    Env& env = found->second;
    if (env.isWorking()) {
      log(commons::LOG_FILTER_WARN, "[quor-ls] the env %d is in use, server: %s", envId,
          ip::to_string(env.inuse.front()->address).c_str());
    } else {
      for (auto it = env.available.begin(); it != env.available.end(); ++it) {
        Server* s = *it;
        const std::string text = ip::to_string(s->address);
        if (isInUse(s->address)) {
          log(commons::LOG_FILTER_INFO, "[quor-ls] server: %s is in use, ignored", text.c_str());
          continue;
        }
        if (s->address.sa.sa_family != AF_INET) {
          log(commons::LOG_FILTER_INFO, "[quor-ls] env %d server: %s is ipv6, ignored", envId, text.c_str());
          continue;
        }
        if (s->selected_at != 0 && s->selected_at >= now) {
          log(commons::LOG_FILTER_INFO, "[quor-ls] env %d, %s not selected, ts=%u", envId, text.c_str(),
              static_cast<unsigned>(s->selected_at));
          continue;
        }
        s->selected_at = now;
        env.available.erase(it);
        env.inuse.push_back(s);
        address = s->address;
        ticket = s->ticket;
        log(commons::LOG_FILTER_INFO, "[quor-ls] env %d, server %s selected", envId, text.c_str());
        return true;
      }
      log(commons::LOG_FILTER_ERROR, "[quor-ls] env %d, No available edge can be selected. %d in list", envId,
          static_cast<int>(env.available.size()));
    }
  }
  const bool anyWorking =
      std::any_of(envs_.begin(), envs_.end(), [](const std::pair<const int, Env>& e) { return e.second.isWorking(); });
  if (!anyWorking)
    for (auto& e : envs_) e.second.recycleAll();
  return false;
}

void QuorLinkSelector::reportFailure(const ip::sockaddr_t& address) {
  const std::string text = ip::to_string(address);
  for (auto& e : envs_) {
    auto it = findHost(e.second.inuse, address);
    if (it == e.second.inuse.end()) {
      log(commons::LOG_FILTER_WARN, "[quor-ls] env %d, reportFailure: cannot find in inuse list: %s", e.first,
          text.c_str());
      continue;
    }
    log(commons::LOG_FILTER_WARN, "[quor-ls] env %d, reportFailure server %s is unusable", e.first, text.c_str());
    log(commons::LOG_FILTER_INFO, "[quor-ls] server %s is disabled due to failing to join", text.c_str());
    e.second.failed.push_back(*it);
    e.second.inuse.erase(it);
  }
}

bool QuorLinkSelector::timedout(const ip::sockaddr_t& address, uint64_t nowMs, uint32_t durationMs) {
  for (auto& e : envs_) {
    auto it = findHost(e.second.inuse, address);
    if (it == e.second.inuse.end()) continue;
    if (nowMs - (*it)->selected_at >= durationMs) {
      log(commons::LOG_FILTER_WARN,
          "[quor-ls] server %s is timeout, now ts: %llu, login requst ts %llu duration: %u",
          ip::to_string(address).c_str(), static_cast<unsigned long long>(nowMs),
          static_cast<unsigned long long>((*it)->selected_at), durationMs);
      return true;
    }
    return false;
  }
  return true;
}

bool QuorLinkSelector::isInUse(const ip::sockaddr_t& address) const {
  for (const auto& e : envs_)
    for (const Server* s : e.second.inuse)
      if (sameHost(s->address, address)) return true;
  return false;
}

}  // namespace quor
}  // namespace tavro
