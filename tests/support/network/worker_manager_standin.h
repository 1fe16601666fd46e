// Test double: a loopback stand-in of a worker manager. TCP and UDP share one
// ephemeral port on 127.0.0.1; its thread "WmStandIn" reads service-1000
// uri-1000 frames (one JSON text each) and answers a command with the text
// scripted for it, in the same frame, over the transport it came by.
// Unscripted commands and everything while silent get no answer; nothing is
// sent unasked. Every message is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro {
namespace test_support {

class WorkerManagerStandIn {
 public:
  struct Message {
    bool tcp = false;
    std::string command;  // on top or in "clientRequest"; "" when none
    std::string json;
    int64_t atMs = 0;  // steady clock
  };

  WorkerManagerStandIn();
  ~WorkerManagerStandIn();
  WorkerManagerStandIn(const WorkerManagerStandIn&) = delete;
  WorkerManagerStandIn& operator=(const WorkerManagerStandIn&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

  // ---- control (any thread) ----
  void setAnswer(const std::string& command, const std::string& json);
  // No answers while on; TCP connections are still accepted.
  void setSilent(bool silent);

  // ---- observation ----
  std::vector<Message> messages() const;
  size_t tcpConnections() const;
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

}  // namespace test_support
}  // namespace tavro
