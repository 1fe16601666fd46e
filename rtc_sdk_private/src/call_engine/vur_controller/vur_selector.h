// The media servers the channel allocator offered for the call, and which
// one a link logs in to next: available, in use and disabled servers, the
// IPv4/IPv6 address match, and the listing of servers in use.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk_private/src/call_engine/protocol/zezi_packets.h"

namespace tavro {
namespace rtc {

class VurSelector {
 public:
  struct Server {
    commons::ip::sockaddr_t address{};  // all zero when the text did not parse
    std::string ticket;
    uint64_t selectedTs = 0;  // monotonic ms; 0 never
  };
  typedef std::list<std::unique_ptr<Server>> ServerList;
  typedef std::list<Server*> RefList;

  explicit VurSelector(const base::IRtcClock& clock) : clock_(clock) {}
  VurSelector(const VurSelector&) = delete;
  VurSelector& operator=(const VurSelector&) = delete;

  void updateVurList(const protocol::vur_address_list& list);
  // `ipv4`: the network is not IPv6-only.
  bool select(commons::ip::sockaddr_t& address, std::string& ticket, bool ipv4);
  void reportFailure(const commons::ip::sockaddr_t& address, int type);
  void reportFailure(Server* server, int type);
  void reportSuccess(const commons::ip::sockaddr_t&) {}
  bool timedout(const commons::ip::sockaddr_t& address, uint64_t now, uint32_t period, bool restart);
  bool getInuseAddresses(commons::cjson::JsonWrapper& out) const;
  bool isInuse(const commons::ip::sockaddr_t& address) const;
  void recycleAll();
  void clearAll();

  static ServerList::iterator find(ServerList& list, const commons::ip::sockaddr_t& address);
  static RefList::iterator find(RefList& list, const commons::ip::sockaddr_t& address);
  // The address match of every lookup.
  static bool matches(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b);
  // Server address from an allocator record's IP text.
  static commons::ip::sockaddr_t toAddress(const std::string& ip, uint16_t port);

  size_t availableCount() const { return available_.size(); }
  size_t disabledCount() const { return disabled_.size(); }
  size_t inuseCount() const { return inuse_.size(); }
  size_t serverCount() const { return servers_.size(); }

 private:
  const base::IRtcClock& clock_;
  ServerList servers_;
  RefList available_;
  RefList disabled_;
  RefList inuse_;
};

}  // namespace rtc
}  // namespace tavro
