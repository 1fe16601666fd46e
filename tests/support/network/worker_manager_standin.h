// Test double: a loopback stand-in of a worker manager. TCP and UDP share one
// ephemeral port on 127.0.0.1; its thread "WmStandIn" reads service-1000
// uri-1000 frames (one JSON text each) and answers a command with the text
// scripted for it, in the same frame, over the transport it came by.
// Unscripted commands and everything while silent get no answer; nothing is
// sent unasked. Every message is recorded.
//
// As a relay worker it also answers the relay's commands itself: a
// "serverResponse" (code 200, result 0) to each, a "SetSourceChannelStatus"
// after SetSourceChannel, one "SetDestChannelStatus" per channel after
// SetDestChannel, after UpdateDestChannel one per added channel and a
// "LeaveDestChannelStatus" per removed one, and a "pong" to each ping. Each
// command's answer can be scripted: codes, result, missing answers.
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

  struct RelayAnswer {
    bool silent = false;  // no response, no status
    int code = 200;       // of the response
    int result = 0;
    int statusCode = 200;
    bool noStatus = false;
    // Status channel names instead of the request's.
    std::vector<std::string> statusChannels;
    // Replaces the response when set.
    std::string text;
    // Answers given so before the default answer returns; -1 always.
    int times = -1;
  };
  void setRelayWorker(bool on);
  void setRelayAnswer(const std::string& command, const RelayAnswer& answer);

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
