// The channel-allocation servers a ZEZI client may ask: one at a time per IP
// type, failing servers backed off, silent ones returned, IPv4 servers
// paired with their NAT64 twins. Used on its client's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace rtc {

class ZeziSelector {
 public:
  // The network IP types: 1 asks for any IPv6 server in counts.
  enum IpType { kIpv4 = 0, kIpv6Any = 1, kIpv6Nat64 = 2, kIpv6Pure = 3 };

  struct Server {
    Server(const std::string& text, uint16_t port);
    explicit Server(const commons::ip::sockaddr_t& address);

    commons::ip::sockaddr_t address;
    bool succeeded = false;
    uint32_t backoffMs = 0;
    // In use: when it was selected; after a failure: disabled until then.
    int64_t timeMs = 0;
    int ipType = kIpv4;
  };
  typedef std::pair<std::string, uint16_t> Server2;

  static constexpr uint16_t kDefaultPorts[3] = {8000, 1080, 25000};
  static constexpr size_t kPerFamily = 3;
  static constexpr uint32_t kFirstBackoffMs = 4000;
  static constexpr uint32_t kMaxBackoffMs = 30000;

  // `random` serves the shuffles (the platform's rand() by default);
  // `builtin` is the list reinitialize() loads.
  explicit ZeziSelector(base::IRtcClock& clock, std::function<int()> random = nullptr,
                        std::vector<std::string> builtin = {});
  ~ZeziSelector();
  ZeziSelector(const ZeziSelector&) = delete;
  ZeziSelector& operator=(const ZeziSelector&) = delete;

  void reinitialize();
  void clear();
  void recycleAll();
  void updateServerList(const std::vector<std::string>& texts);
  void updateServerList(const std::list<std::string>& texts);
  void updateServerList2(const std::list<Server2>& servers);

  bool select(commons::ip::sockaddr_t& out, IpType type);
  void reportSuccess(const commons::ip::sockaddr_t& address);
  void reportFailure(const commons::ip::sockaddr_t& address, int code);
  void reportSuccess(Server* server);
  void reportFailure(Server* server, int code);
  // Returns servers in use for `ms` or more, oldest first, without back-off.
  int checkTimeout(int ms, std::list<commons::ip::sockaddr_t>* out);

  // The address is selected and not yet answered (same family, port and address).
  bool isInUse(const commons::ip::sockaddr_t& address) const;
  // The address is one of the list's servers, in whatever state.
  bool isKnown(const commons::ip::sockaddr_t& address) const;
  size_t inuse_size(IpType type) const;
  size_t avail_size(IpType type) const;
  // Every server, most recently added first (for tests and logs).
  const std::list<std::unique_ptr<Server>>& servers() const { return m_servers; }

 private:
  void fillInServerListCustomized(size_t count, const std::function<bool(const commons::ip::sockaddr_t&)>& pred,
                                  const std::vector<std::string>& candidates, std::vector<std::string>& seen,
                                  std::vector<std::string>& out);
  void shuffle(std::vector<std::string>& items);
  void add(std::unique_ptr<Server> server);
  Server* takeInUse(const commons::ip::sockaddr_t& address);
  int64_t now() const { return static_cast<int64_t>(clock_.steadyMs()); }

  base::IRtcClock& clock_;
  std::function<int()> random_;
  std::vector<std::string> builtin_;
  std::list<std::unique_ptr<Server>> m_servers;
  std::list<Server*> m_available;
  std::list<Server*> m_inUse;
};

}  // namespace rtc
}  // namespace tavro
