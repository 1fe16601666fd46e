// The access-point list of one client: which server to ask next for a set
// of services and an IP type, which servers have a question pending, and the
// back-off of servers that failed or did not answer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace base {

// Service flags.
enum APFlag : uint16_t {
  kApFlagVur = 0x0001,
  kApFlagStun = 0x0002,
  kApFlagCds = 0x0008,
  kApFlagTds = 0x0040,
  kApFlagMessaging = 0x0080,
  kApFlagWorkerManager = 0x0100,
  kApFlagLastmile = 0x0200,
  kApFlagUserAccount = 0x4000,
  kApFlagProxy = 0x8000,
};

class APSelector {
 public:
  // 0 IPv4; 1 any IPv6 (counts only); 2 IPv4-compatible IPv6; 3 other IPv6.
  enum IpType { kIpv4 = 0, kIpv6Any = 1, kIpv6Compatible = 2, kIpv6Other = 3 };

  struct Server {
    commons::ip::sockaddr_t address;
    bool succeeded = false;
    uint32_t backoff = 0;
    uint64_t time = 0;
    uint16_t pending = 0;
    int type = kIpv4;
  };

  static constexpr uint32_t kFirstBackoffMs = 4000;
  static constexpr uint32_t kMaxBackoffMs = 30000;

  explicit APSelector(const IRtcClock& clock) : clock_(clock) {}
  APSelector(const APSelector&) = delete;
  APSelector& operator=(const APSelector&) = delete;

  void updateAPList(const std::list<commons::ip::sockaddr_t>& addresses);
  void reinitialize();
  void recycleAll();
  bool select(commons::ip::sockaddr_t& address, int type, uint16_t flag);
  void reportSuccess(const commons::ip::sockaddr_t& address, uint16_t flag);
  void reportFailure(const commons::ip::sockaddr_t& address, uint16_t flag, int code);
  int checkTimeout(uint64_t timeout_ms, std::vector<commons::ip::sockaddr_t>& out);
  size_t inuseSize(uint16_t flag, int type) const;
  size_t availSize(uint16_t flag, int type) const;
  // Whether the address is a server with a question pending.
  bool isInUse(const commons::ip::sockaddr_t& address) const;

  static std::string flagDesc(uint16_t flags);
  static int ipTypeOf(const commons::ip::sockaddr_t& address);
  static bool sameAddress(const commons::ip::sockaddr_t& a, const commons::ip::sockaddr_t& b);

  // Read-only views for tests and logs.
  const std::list<Server*>& available() const { return available_; }
  const std::list<Server*>& inUse() const { return in_use_; }

 private:
  std::list<Server*>::iterator findInUse(const commons::ip::sockaddr_t& address);
  static bool matches(int server_type, int type);

  const IRtcClock& clock_;
  std::list<std::unique_ptr<Server>> servers_;
  std::list<Server*> available_;
  std::list<Server*> in_use_;
};

}  // namespace base
}  // namespace tavro
