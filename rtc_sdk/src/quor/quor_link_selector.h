// The messaging edge servers of the access point's answers, grouped into
// numbered environments; picks the server of each link and tracks which are
// in use, failed or still available.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace quor {

class QuorChatContext;

class QuorLinkSelector {
 public:
  struct Server {
    explicit Server(const rtc::protocol::general_address_info& info);
    commons::ip::sockaddr_t address;
    uint64_t selected_at = 0;
    std::string ticket;
  };

  struct Env {
    Env() = default;
    // The copy's pointer lists still point at the servers of `other`.
    Env(const Env& other) = default;
    bool isWorking() const { return !inuse.empty(); }
    void clearAll();
    void recycleAll();

    std::list<Server> servers;  // newest first
    std::list<Server*> available;
    std::list<Server*> failed;
    std::list<Server*> inuse;
  };

  explicit QuorLinkSelector(QuorChatContext& chat) : chat_(chat) {}
  ~QuorLinkSelector() { envs_.clear(); }

  void updateServerList(int env, const std::vector<rtc::protocol::general_address_info>& servers);
  bool select(int env, commons::ip::sockaddr_t& address, std::string& ticket);
  void reportFailure(const commons::ip::sockaddr_t& address);
  bool timedout(const commons::ip::sockaddr_t& address, uint64_t nowMs, uint32_t durationMs);
  bool isInUse(const commons::ip::sockaddr_t& address) const;
  bool isAvailable(int env) const { return envs_.count(env) != 0; }
  void eraseAll() { envs_.clear(); }

  const std::map<int, Env>& envs() const { return envs_; }

  // Family and address (flow information for IPv6), the port ignored.
  static bool sameHost(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b);
  static bool sameEndpoint(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b);

 private:
  QuorChatContext& chat_;
  std::map<int, Env> envs_;
};

}  // namespace quor
}  // namespace tavro
