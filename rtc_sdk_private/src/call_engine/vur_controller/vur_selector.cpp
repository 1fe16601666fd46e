#include "rtc_sdk_private/src/call_engine/vur_controller/vur_selector.h"

#include <arpa/inet.h>

#include <cstring>

#include "rtc_sdk/src/base/ip_nat64.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"

namespace tavro {
namespace rtc {

namespace {

using commons::ip::sockaddr_t;

// The IPv4 form of an address: IPv4 as it is; IPv6 with an IPv4-carrying
// prefix as its last four bytes.
bool asIpv4(const sockaddr_t& in, sockaddr_t& out) {
  if (in.sa.sa_family == AF_INET) {
    out = in;
    return true;
  }
  if (in.sa.sa_family != AF_INET6 || !commons::ip::is_ipv4_compatible(in)) return false;
  std::memset(&out, 0, sizeof(out));
  out.sin.sin_family = AF_INET;
  out.sin.sin_port = in.sin6.sin6_port;
  std::memcpy(&out.sin.sin_addr, in.sin6.sin6_addr.s6_addr + 12, 4);
  return true;
}

bool sameIpv4(const sockaddr_t& a, const sockaddr_t& b) {
  return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr && a.sin.sin_port == b.sin.sin_port;
}

}  // namespace

sockaddr_t VurSelector::toAddress(const std::string& ip, uint16_t port) {
  sockaddr_t out{};
  if (ip.find(':') != std::string::npos) {
    out = commons::ip::to_address(ip, port);
    out.sa.sa_family = AF_INET6;
  } else if (commons::ip::is_ipv4_literal(ip)) {
    out = commons::ip::to_address(ip, port);
  }
  return out;
}

bool VurSelector::matches(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.sa.sa_family == b.sa.sa_family) {
    switch (a.sa.sa_family) {
      case AF_INET:
        if (sameIpv4(a, b)) return true;
        break;
      case AF_INET6:
        if (a.sin6.sin6_port == b.sin6.sin6_port && a.sin6.sin6_flowinfo == b.sin6.sin6_flowinfo &&
            std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, 16) == 0)
          return true;
        break;
      default:
        return true;
    }
  }
  sockaddr_t a4, b4;
  if (!asIpv4(a, a4) || !asIpv4(b, b4)) return false;
  return sameIpv4(a4, b4);
}

VurSelector::ServerList::iterator VurSelector::find(ServerList& list, const sockaddr_t& address) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (matches((*it)->address, address)) return it;
  return list.end();
}

VurSelector::RefList::iterator VurSelector::find(RefList& list, const sockaddr_t& address) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (matches((*it)->address, address)) return it;
  return list.end();
}

void VurSelector::updateVurList(const protocol::vur_address_list& list) {
  for (auto rec = list.rbegin(); rec != list.rend(); ++rec) {
    sockaddr_t address = toAddress(rec->ip, rec->port);
    std::string text = commons::ip::to_string(address);
    auto d = find(disabled_, address);
    if (d != disabled_.end()) {
      Server* s = *d;
      disabled_.erase(d);
      s->selectedTs = 0;
      available_.push_front(s);
      commons::log(commons::LOG_FILTER_INFO, "[vur] recycle server: %s", text.c_str());
      continue;
    }
    if (find(available_, address) != available_.end() || find(inuse_, address) != inuse_.end()) continue;
    std::unique_ptr<Server> s(new Server);
    s->address = address;
    s->ticket = rec->ticket;
    available_.push_front(s.get());
    servers_.push_front(std::move(s));
    commons::log(commons::LOG_FILTER_INFO, "[vur] added server: %s", text.c_str());
  }
}

bool VurSelector::select(sockaddr_t& address, std::string& ticket, bool ipv4) {
  uint64_t now = clock_.steadyMs();
  for (auto it = available_.begin(); it != available_.end(); ++it) {
    Server* s = *it;
    int family = s->address.sa.sa_family;
    if (ipv4 && family != AF_INET) continue;
    if (s->selectedTs != 0 && s->selectedTs >= now) {
      commons::log(commons::LOG_FILTER_INFO, "[vur] %s not selected, ts=%llu",
                   commons::ip::to_string(s->address).c_str(), static_cast<unsigned long long>(s->selectedTs));
      continue;
    }
    sockaddr_t out;
    if (ipv4 || family == AF_INET6) {
      out = s->address;
    } else if (family == AF_INET) {
      out = commons::ip::to_ipv6_address(s->address);
    } else {
      continue;
    }
    address = out;
    ticket = s->ticket;
    s->selectedTs = now;
    available_.erase(it);
    inuse_.push_back(s);
    commons::log(commons::LOG_FILTER_INFO, "[vur] selected: %s", commons::ip::to_string(address).c_str());
    return true;
  }
  commons::log(commons::LOG_FILTER_ERROR, "[vur] No available vur can be selected. %d in list",
               static_cast<int>(available_.size()));
  return false;
}

void VurSelector::reportFailure(const sockaddr_t& address, int type) {
  auto it = find(inuse_, address);
  if (it == inuse_.end()) {
    commons::log(commons::LOG_FILTER_WARN, "[vur] reportFailure: cannot find in inuse list: %s",
                 commons::ip::to_string(address).c_str());
    return;
  }
  Server* s = *it;
  reportFailure(s, type);
  inuse_.erase(it);
}

void VurSelector::reportFailure(Server* server, int type) {
  std::string text = commons::ip::to_string(server->address);
  switch (type) {
    case 1:
      commons::log(commons::LOG_FILTER_INFO, "[vur] VUR %s is disabled due to failing to join", text.c_str());
      disabled_.push_back(server);
      break;
    case 2:
      commons::log(commons::LOG_FILTER_INFO, "[vur] VUR %s shuts down", text.c_str());
      available_.push_front(server);
      break;
    case 3:
      commons::log(commons::LOG_FILTER_INFO, "[vur] VUR %s broken", text.c_str());
      available_.push_front(server);
      break;
    case 4:
      commons::log(commons::LOG_FILTER_INFO, "[vur] VUR %s broken, network is down", text.c_str());
      available_.push_front(server);
      break;
    default:
      available_.push_back(server);
      break;
  }
}

bool VurSelector::timedout(const sockaddr_t& address, uint64_t now, uint32_t period, bool restart) {
  auto it = find(inuse_, address);
  if (it == inuse_.end()) return false;
  if (now - (*it)->selectedTs < period) return false;
  if (restart) (*it)->selectedTs = clock_.steadyMs();
  return true;
}

bool VurSelector::getInuseAddresses(commons::cjson::JsonWrapper& out) const {
  if (inuse_.empty()) {
    commons::log(commons::LOG_FILTER_WARN, "Failed to getInuseAddresses, there's no inuse server");
    return false;
  }
  commons::cjson::JsonWrapper array;
  array.setArrayType();
  for (const Server* s : inuse_) array.addStringValueToArray(commons::ip::to_string(s->address).c_str());
  out = array;
  return true;
}

bool VurSelector::isInuse(const sockaddr_t& address) const {
  for (const Server* s : inuse_)
    if (matches(s->address, address)) return true;
  return false;
}

void VurSelector::recycleAll() {
  disabled_.clear();
  inuse_.clear();
  available_.clear();
  for (auto& s : servers_) available_.push_back(s.get());
}

void VurSelector::clearAll() {
  available_.clear();
  disabled_.clear();
  inuse_.clear();
  servers_.clear();
}

}  // namespace rtc
}  // namespace tavro
