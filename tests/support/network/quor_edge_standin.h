// Test double: a loopback stand-in of a messaging edge server (service 410)
// on the project's messaging packets. TCP listeners on 127.0.0.1:P and
// 127.0.0.2:P+1 (P a multiple of 10, so they are environments 0 and 1); its
// own thread "QuorEdgeStandIn" checks each PLoginReq (ins, user id, ticket)
// and answers PLoginRes, answers PPing with PPong, PMessage with PMessageRes
// to the sender and the same PMessage on every link of the receiver, and
// PJoinChannelReq with PJoinChannelRes. Every frame is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro {
namespace test_support {

class QuorEdgeStandIn {
 public:
  struct Frame {
    int listener = 0;  // 0: 127.0.0.1:P, 1: 127.0.0.2:P+1
    int connection = 0;
    uint16_t uri = 0;
    std::string bytes;
  };

  QuorEdgeStandIn();
  ~QuorEdgeStandIn();
  QuorEdgeStandIn(const QuorEdgeStandIn&) = delete;
  QuorEdgeStandIn& operator=(const QuorEdgeStandIn&) = delete;

  bool ok() const;
  uint16_t port() const;  // P; the second listener is on P + 1

  // ---- control (any thread) ----
  // What a login must carry; empty / 0 accepts anything.
  void expectLogin(const std::string& userId, const std::string& ticket, uint64_t ins);
  // Code of the login answers (0 success; a refused check answers 1).
  void setLoginCode(uint32_t code);
  // No answers and no pushes while set; frames are still recorded.
  void setSilent(bool silent);
  // Code of PMessageRes; withheld: no result at all.
  void setMessageResult(uint32_t code, bool withheld = false);
  // Each forwarded PMessage goes out this many times (1 or 2).
  void setForwardCopies(int copies);
  // Sends PKickedOff with the code on every logged-in connection.
  void kickOff(uint32_t code);
  // A type-100 message from `from` to every link of `to`.
  void pushServerCommand(const std::string& from, const std::string& to, const std::string& payload);
  // Sends raw bytes on every connection (for unknown uris and short frames).
  void sendRaw(const std::string& bytes);

  // ---- observation ----
  std::vector<Frame> frames() const;
  size_t count(uint16_t uri) const;
  size_t loggedInConnections() const;
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
}  // namespace tavro
