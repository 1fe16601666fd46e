// Test double: a loopback stand-in of an access point, built on the
// project's access-point packet classes. UDP and TCP share one ephemeral
// port on 127.0.0.1 (extra listeners on other loopback addresses share the
// same port when free); its own thread "ApStandIn" answers 54 with 55 and/or
// 56 (scrambled with the shared key), 69 with 70, 67 with 68, 61 with 62 and
// 72 with 73. Per uri a test sets a code, a delay, silence, duplicates and a
// transport; every request is recorded. Nothing is ever sent unasked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace test_support {

class ApStandIn {
 public:
  enum Transport { kBoth = 0, kUdpOnly = 1, kTcpOnly = 2 };

  struct UriBehavior {
    uint32_t code = 0;      // server code of the answers
    int delayMs = 0;        // before each answer leaves
    bool silent = false;    // no answer at all
    int duplicates = 0;     // extra copies of each answer
    Transport transport = kBoth;  // where answers are given
    size_t truncateBy = 0;  // bytes cut from each answer's end (length field kept true)
  };

  struct Request {
    bool tcp = false;
    std::string listener;  // the stand-in address it reached
    uint16_t sourcePort = 0;
    uint16_t uri = 0;
    uint32_t flag = 0;     // uris 54, 67, 69
    std::string bytes;
    int64_t atMs = 0;      // steady clock
  };

  // `extra` loopback addresses (e.g. "127.0.0.2") get listeners too.
  explicit ApStandIn(const std::vector<std::string>& extra = {});
  ~ApStandIn();
  ApStandIn(const ApStandIn&) = delete;
  ApStandIn& operator=(const ApStandIn&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1"; }

  // ---- control (any thread) ----
  void setBehavior(uint16_t request_uri, const UriBehavior& b);
  // Texts given in the clear; the stand-in scrambles them.
  void setCdsConfig(const std::string& text);
  void setTdsEntries(const std::map<std::string, std::string>& entries);
  // Servers of the VUR answer (defaults: 127.0.0.1 on this port, ticket "t").
  void setVurAddresses(const std::vector<rtc::protocol::ap_address_info>& addresses);
  // A STUN stand-in for peer-to-peer tests; none by default.
  void setStunAddress(const std::string& ip, uint16_t port);
  // Detail 1 of the in-call answer (default "127.0.0.1"); detail 2.
  void setWanIp(const std::string& ip);
  void setIspName(const std::string& name);
  void setCid(uint32_t cid);
  void setLastmileAddresses(const std::vector<rtc::protocol::ap_address_info>& addresses);
  void setWorkerAnswer(const std::string& text);
  // The uid a registration of `account` is answered with, under any app
  // id (otherwise `uidFor`).
  void setAccountUid(const std::string& account, uint32_t uid);

  // ---- observation ----
  std::vector<Request> requests() const;
  size_t count(uint16_t uri) const;
  // Uid answered for (app id, account) without `setAccountUid`: stable
  // across runs.
  static uint32_t uidFor(const std::string& appId, const std::string& account);
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

}  // namespace test_support
}  // namespace tavro
