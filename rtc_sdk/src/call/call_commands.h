// Commands the engine interface hands to the call context.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {
namespace rtc {
namespace protocol {

// The channel key holds the token, or the application id without one.
struct CmdJoinChannel {
  int64_t startTime = 0;  // steady ms
  std::string channelKey;
  std::string channelName;
  std::string info;
  uint32_t uid = 0;
  std::string userAccount;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
