// The known rendezvous (STUN) servers of a call and which one a new client
// logs in to: servers from the access point's answers are available in
// their order, handed out once, and set aside when they fail until an
// answer lists them again.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace rtc {

class StunSelector {
 public:
  struct Server {
    commons::ip::sockaddr_t address{};  // all zero when the text did not parse
    std::string ticket;
    uint64_t selectedMs = 0;            // 0: never
  };
  using Servers = std::list<std::unique_ptr<Server>>;
  using Refs = std::list<Server*>;

  // `nowMs` reads the monotonic clock.
  explicit StunSelector(std::function<uint64_t()> nowMs);

  void updateStunList(const std::vector<protocol::general_address_info>& list);
  bool select(commons::ip::sockaddr_t& address, std::string& ticket, bool ipv4);
  void reportFailure(const commons::ip::sockaddr_t& address, int type);
  void reportFailure(Server* server, int type);
  void reportSuccess(const commons::ip::sockaddr_t&) {}
  bool timedout(const commons::ip::sockaddr_t& address, uint64_t now, uint32_t period, bool restart);
  bool isInuse(const commons::ip::sockaddr_t& address) const;
  bool empty() const { return available_.empty(); }
  void recycleAll();
  void clearAll();

  // The address match of every lookup (IPv4 against its IPv6 forms too).
  static bool matches(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b);
  static Servers::const_iterator find(const Servers& list, const commons::ip::sockaddr_t& address);
  static Refs::const_iterator find(const Refs& list, const commons::ip::sockaddr_t& address);

  // Views for the owner's checks.
  const Refs& available() const { return available_; }
  const Refs& failed() const { return failed_; }
  const Refs& inUse() const { return inUse_; }
  size_t size() const { return servers_.size(); }

 private:
  std::function<uint64_t()> nowMs_;
  Servers servers_;
  Refs available_;
  Refs failed_;
  Refs inUse_;
};

}  // namespace rtc
}  // namespace tavro
