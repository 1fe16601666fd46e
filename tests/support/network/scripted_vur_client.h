// Test double: a scripted media-server client on 127.0.0.1. Sends packets
// as a link would and waits, bounded in time, for what comes back. No
// thread: every receive runs in the caller's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"

namespace tavro {
namespace test_support {

class ScriptedVurClient {
 public:
  ScriptedVurClient(const commons::ip::sockaddr_t& server, uint32_t cid, uint32_t uid);
  ~ScriptedVurClient();
  ScriptedVurClient(const ScriptedVurClient&) = delete;
  ScriptedVurClient& operator=(const ScriptedVurClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint32_t cid() const { return cid_; }
  uint32_t uid() const { return uid_; }
  uint16_t port() const { return port_; }

  bool send(const commons::packet& pk);
  bool sendBytes(const std::string& bytes);
  // A fresh socket on a new port; later sends leave from it.
  bool changePort();

  // Sends a login with these details and waits for its answer (true when
  // one came and its result is 0).
  bool login(const std::map<int32_t, std::string>& detail = {}, rtc::protocol::PLoginVurRes_v3* answer = nullptr,
             int timeoutMs = 1000);

  // The next datagram of `uri` (received now or within the time), taken out
  // of the inbox. Datagrams of other uris stay there.
  bool waitFor(uint16_t uri, std::string* bytes, int timeoutMs);
  template <typename P>
  bool waitFor(P* out, int timeoutMs) {
    std::string b;
    return waitFor(P::kUri, &b, timeoutMs) && commons::unpack_whole(b.data(), b.size(), *out);
  }
  // Collects for `ms` and returns how many datagrams of `uri` are in the
  // inbox (none taken).
  size_t countAfter(uint16_t uri, int ms);
  // Everything received so far, in order (taken out).
  std::vector<std::string> takeAll();

  // Where the last datagram came from.
  const commons::ip::sockaddr_t& lastSource() const { return lastSource_; }

 private:
  void receive(int timeoutMs);

  commons::ip::sockaddr_t server_;
  uint32_t cid_;
  uint32_t uid_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::deque<std::string> inbox_;
  commons::ip::sockaddr_t lastSource_{};
};

}  // namespace test_support
}  // namespace tavro
