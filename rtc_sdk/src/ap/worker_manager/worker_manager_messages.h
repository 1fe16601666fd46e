// What a client and a worker manager (or the worker behind it) say to each
// other: one JSON object per binary message, and the records that jpacker
// turns into JSON text (requests) or reads from it (answers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace base {
namespace protocol {

// Service 1000, uri 1000, one string: the JSON text (at most 65527 bytes).
struct PWorkerManagerMessage : commons::packet {
  static constexpr uint16_t kService = 1000;
  static constexpr uint16_t kUri = 1000;
  PWorkerManagerMessage() : packet(kService, kUri) {}
  explicit PWorkerManagerMessage(std::string text) : packet(kService, kUri), json(std::move(text)) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  std::string json;
};

// ---- requests ----

// The members every client request starts with.
struct PClientRequest {
  std::string appId;
  std::string cname;
  std::string uid;  // decimal text
  std::string sdkVersion;
  std::string sid;
  uint32_t seq = 0;
  uint64_t ts = 0;  // steady clock, ms
  uint32_t requestId = 0;
  bool allocate = true;
  std::string command;  // first member of "clientRequest"
};

struct PSetSdkProfile : PClientRequest {
  PSetSdkProfile() { command = "SetSdkProfile"; }
  std::string type;
};

struct PSetSourceChannel : PClientRequest {
  PSetSourceChannel() { command = "SetSourceChannel"; }
  std::string sourceUid;
  std::string channelName;
  std::string token;
};

struct PSetSourceUserId : PClientRequest {
  PSetSourceUserId() { command = "SetSourceUserId"; }
  std::string sourceUid;
};

// "SetDestChannel" or "UpdateDestChannel"; one element per destination in
// each of the three vectors.
struct PSetDestChannel : PClientRequest {
  PSetDestChannel() { command = "SetDestChannel"; }
  std::vector<std::string> destUids;
  std::vector<std::string> channelNames;
  std::vector<std::string> tokens;
};

// "StartPacketTransfer" or "StopPacketTransfer".
struct PPacketTransferControl : PClientRequest {
  PPacketTransferControl() { command = "StartPacketTransfer"; }
};

struct PSetVideoProfile : PClientRequest {
  PSetVideoProfile() { command = "SetVideoProfile"; }
  int32_t width = 0;
  int32_t height = 0;
};

struct PReconnect : PClientRequest {
  PReconnect() { command = "Reconnect"; }
};

struct PProxyJoin : PClientRequest {
  PProxyJoin() { command = "join"; }
};

// What a worker-manager channel asks the access point to forward.
struct PAllocateRequest {
  std::string command;  // "convergeAllocateEdge" or "allocateEdge"
  std::string sid;
  std::string appId;
  std::string uid;
  std::string token;
  uint64_t ts = 0;
  uint32_t seq = 0;
  std::string cname;
  uint32_t requestId = 0;
};

struct PPacketHeartbeat {
  std::string appId;
  std::string cname;
  std::string uid;
  std::string command = "ping";
  std::string sid;
  uint64_t ts = 0;
  uint32_t requestId = 0;
};

// ---- answers ----

// "serverResponse": the answer to a client request (code 200 accepted).
struct PCrossChannelResponse {
  std::string command;
  uint32_t seq = 0;
  std::string cname;
  int32_t code = 0;
  std::string reason;
  uint32_t requestId = 0;
  struct {
    std::string command;
    int32_t result = 0;
  } serverResponse;
};

// "serverStatus": a state report (code 200 valid, state 0 success).
struct PCrossChannelStatus {
  std::string command;
  uint32_t seq = 0;
  std::string cname;
  int32_t code = 0;
  std::string reason;
  uint32_t requestId = 0;
  struct {
    std::string command;
    int32_t state = 0;
    std::string channelName;
  } serverStatus;
};

// "pong".
struct PHeartbeatResponse {
  std::string command;
  std::string sid;
  std::string cname;
  uint32_t requestId = 0;
  std::string uid;
};

// The access point's answer to a worker-manager request.
struct PAllocateResponse {
  struct Server {
    std::string address;  // IPv4 or IPv6 text
    uint16_t tcp = 0;     // 0: none
  };
  std::string sid;
  uint64_t ts = 0;
  uint32_t seq = 0;
  std::string cname;
  uint32_t requestId = 0;
  int32_t code = 0;
  std::string reason;
  uint32_t vid = 0;
  uint64_t serverTs = 0;
  std::string workerToken;
  std::vector<Server> servers;  // in array order
};

// The worker manager's answer to the proxy manager.
struct PProxyResponse {
  int32_t code = 0;
  std::string reason;
  uint16_t port = 0;  // "serverResponse"."port"; 0: none
};

}  // namespace protocol

// Records to one-line JSON texts and back. Unknown members are ignored; a
// missing or mistyped text reads as "", a missing number as 0.
struct jpacker {
  static std::string jpack(const protocol::PAllocateRequest& r);
  static std::string jpack(const protocol::PProxyJoin& r);
  static std::string jpack(const protocol::PSetSourceChannel& r);
  static std::string jpack(const protocol::PSetDestChannel& r);
  static std::string jpack(const protocol::PSetVideoProfile& r);
  static std::string jpack(const protocol::PSetSdkProfile& r);
  static std::string jpack(const protocol::PPacketTransferControl& r);
  static std::string jpack(const protocol::PReconnect& r);
  static std::string jpack(const protocol::PPacketHeartbeat& r);
  static std::string jpack(const protocol::PSetSourceUserId& r);

  static int junpack(protocol::PAllocateResponse& r, const std::string& text);
  static int junpack(protocol::PProxyResponse& r, const std::string& text);
  static int junpack(protocol::PCrossChannelResponse& r, const std::string& text);
  static int junpack(protocol::PCrossChannelStatus& r, const std::string& text);
  static int junpack(protocol::PHeartbeatResponse& r, const std::string& text);
};

}  // namespace base
}  // namespace tavro
