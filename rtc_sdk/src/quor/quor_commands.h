// Command records the API posts to the messaging worker.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {
namespace quor {
namespace protocol {

struct CmdLogin {
  int64_t login_ms = 0;
  std::string token;
  std::string user_id;
};

struct CmdSendMessage {
  std::string peer_id;
  uint32_t type = 0;  // 100 for server-command answers
  int64_t message_id = 0;
  std::string text;
};

}  // namespace protocol
}  // namespace quor
}  // namespace tavro
