// Records the messaging managers and links pass to each other.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {
namespace quor {

class QuorLinkClient;

// Type of server commands and their answers.
constexpr uint32_t kServerCommandType = 100;

struct message_packet_t {
  std::string from;
  uint64_t ins = 0;
  uint64_t dial = 0;
  uint64_t seq = 0;
  std::string to;
  uint32_t type = 0;  // 0 peer message, 1 channel message, 100 server command
  int64_t sent_ms = 0;
  int64_t reserved1 = 0;
  int64_t reserved2 = 0;
  int64_t reserved3 = -1;
  std::string payload;
  uint32_t zip = 0;  // compression method; 0 plain
  std::string zipped_payload;
  int64_t message_id = 0;
};

struct tx_message_res_t {
  uint64_t ins = 0;
  uint64_t dial = 0;
  uint64_t seq = 0;
  uint32_t state = 0;  // 3 accepted, 2 refused
};

struct tx_message_ack_t {
  uint64_t ins = 0;
  uint64_t dial = 0;
  uint64_t seq = 0;
};

struct join_channel_req_t {
  std::string channel_id;
  int32_t seq = 0;
};

struct leave_channel_req_t {
  std::string channel_id;
};

struct join_channel_res_t {
  std::string channel_id;
  uint32_t seq = 0;
  uint32_t code = 0;
};

struct JoinChannelEventData {
  int32_t code = 0;    // the server's; 0 when refused locally
  int32_t result = 0;  // 0 joined, 1 refused by the server, 5 too many channels
  uint64_t reserved = 0;
  uint64_t seq = 0;  // the join sequence echoed; 0 when refused locally
  std::string channel_id;
};

struct LeaveChannel {
  std::string channel_id;
};

namespace signal {

struct LinkEventData {
  int code = 0;
  int value = 0;
  QuorLinkClient* link = nullptr;
  std::string address;
  uint64_t elapsed_ms = 0;
};

}  // namespace signal
}  // namespace quor
}  // namespace tavro
