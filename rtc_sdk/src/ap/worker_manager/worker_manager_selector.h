// The worker managers the access point named for one worker-manager
// channel: handed out one at a time, watched for life while in use, and
// taken out of rotation when they or a worker they assigned fail. Single
// threaded (the channel's worker).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace base {

// How the channel reaches its worker manager.
enum WorkerManagerConnectType { kWorkerManagerTcp = 0, kWorkerManagerUdp = 1 };

class WorkerManagerSelector {
 public:
  typedef WorkerManagerConnectType CONNECT_TYPE;
  typedef commons::ip::sockaddr_t sockaddr_t;

  struct Server {
    Server(CONNECT_TYPE t, const sockaddr_t& a);
    void recycle() {
      disableMs = 0;
      stamp = 0;
    }
    sockaddr_t address;
    sockaddr_t worker;  // the worker it assigned last; all zero until set
    CONNECT_TYPE type;
    bool succeeded = false;
    uint32_t disableMs = 0;  // of a worker failure; 0: none
    // In use: the last sign of life; available: not selected before this.
    uint64_t stamp = 0;
  };

  explicit WorkerManagerSelector(IRtcClock& clock) : clock_(clock) {}

  void addServer(CONNECT_TYPE type, const sockaddr_t* address);
  bool select(sockaddr_t& out, bool wantIpv4, CONNECT_TYPE type);
  void touch(CONNECT_TYPE type, const sockaddr_t& address);
  bool checkTimeout(CONNECT_TYPE type, uint64_t ms, const sockaddr_t& address);
  // Every expired in-use server of the type goes to `expired`; the count.
  int checkTimeout(CONNECT_TYPE type, uint64_t ms, std::list<sockaddr_t>& expired);
  void reportSuccess(const sockaddr_t& address, CONNECT_TYPE type);
  void reportFailure(const sockaddr_t& address, CONNECT_TYPE type, uint32_t code);
  void selectWorker(const sockaddr_t& server, CONNECT_TYPE type, const sockaddr_t& worker);
  void reportWorkerFailure(const sockaddr_t& worker, CONNECT_TYPE type);
  size_t availSize(CONNECT_TYPE type) const;
  size_t inuseSize(CONNECT_TYPE type) const;
  void reinitialize();
  void recycleAll();

  static const char* stringifyConnectType(int type);

  // The worker manager gives a worker failure this long when it has none.
  static constexpr uint32_t kWorkerFailureDisableMs = 4000;

 private:
  typedef std::list<Server*> Refs;
  static bool same(const Server& s, CONNECT_TYPE type, const sockaddr_t& address);
  Refs::iterator findInUse(CONNECT_TYPE type, const sockaddr_t& address);
  void expire(Refs::iterator it);

  IRtcClock& clock_;
  std::list<std::unique_ptr<Server>> allServers_;  // newest first
  Refs availableServers_;                          // selection order
  Refs inUseServers_;
};

}  // namespace base
}  // namespace tavro
