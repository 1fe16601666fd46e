// The report load balancers to ask: at most three IPv4 and three IPv6
// addresses (each IPv4 one with its NAT64 twin), handed out one at a time
// for the network's IP type, with the servers waiting for an answer kept
// apart and a failed server barred by a doubling back-off.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/report/report_environment.h"

namespace tavro {
namespace base {

class ReportServerSelector {
 public:
  static constexpr unsigned short kPort = 9700;
  static constexpr uint32_t kFirstBackoffMs = 4000;
  static constexpr uint32_t kMaxBackoffMs = 30000;
  static constexpr size_t kPerFamily = 3;

  struct Server {
    Server(const std::string& text, unsigned short port);
    explicit Server(const commons::ip::sockaddr_t& a);
    commons::ip::sockaddr_t addr;
    bool succeeded = false;
    uint32_t backoffMs = 0;
    uint64_t timeMs = 0;
    int type = 0;
  };

  struct Server2 {
    std::string text;
    uint16_t port = 0;
    bool operator<(const Server2& o) const { return text != o.text ? text < o.text : port < o.port; }
  };

  // `builtIn`: the deployment's load-balancer address texts.
  ReportServerSelector(ReportEnvironment& env, std::vector<std::string> builtIn);
  ReportServerSelector(const ReportServerSelector&) = delete;
  ReportServerSelector& operator=(const ReportServerSelector&) = delete;

  void reinitialize();
  void updateServerList(const std::vector<std::string>& texts);
  void updateServerList(const std::list<std::string>& texts);
  bool select(commons::ip::sockaddr_t& out, int type);
  void reportSuccess(const commons::ip::sockaddr_t& addr);
  void reportFailure(const commons::ip::sockaddr_t& addr, int code);
  int checkTimeout(int timeoutMs, std::list<commons::ip::sockaddr_t>* out);
  uint64_t inuse_size(int type) const { return getSize(m_inUse, type); }
  uint64_t avail_size(int type) const { return getSize(m_available, type); }
  void recycleAll();
  void clear();
  // An exact address among the servers in use or available.
  bool isKnown(const commons::ip::sockaddr_t& addr) const;

  const std::list<Server*>& available() const { return m_available; }
  const std::list<Server*>& inUse() const { return m_inUse; }

 private:
  typedef std::function<bool(const commons::ip::sockaddr_t&)> predicate_type;

  void filterServerList(const std::list<std::string>& texts, std::list<std::string>& out);
  void fillInServerListCustomized(size_t count, std::vector<std::string>& candidates, std::set<std::string>& seen,
                                  std::list<std::string>& out, predicate_type&& predicate);
  void generateServer2List(const std::list<std::string>& texts, std::list<Server2>& out);
  void updateServerList2(const std::list<Server2>& entries);
  void reportSuccess(Server* s);
  void reportFailure(Server* s, int code);
  uint64_t getSize(const std::list<Server*>& list, int type) const;
  static std::list<Server*>::iterator find(std::list<Server*>& list, const commons::ip::sockaddr_t& addr);
  template <typename T>
  void shuffle(std::vector<T>& v);
  uint64_t now() const { return env_.clock->steadyMs(); }

  ReportEnvironment& env_;
  std::vector<std::string> builtIn_;
  std::list<std::unique_ptr<Server>> m_servers;
  std::list<Server*> m_available;
  std::list<Server*> m_inUse;
};

}  // namespace base
}  // namespace tavro
