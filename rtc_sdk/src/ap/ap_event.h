// What an access-point client publishes for every answer and time-out round,
// and one server entry of such an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"

namespace tavro {
namespace rtc {
namespace protocol {

struct general_address_info {
  std::string ip;  // empty when the access point sent all-zero bytes
  uint16_t port = 0;
  std::string ticket;
};

}  // namespace protocol

namespace signal {

struct APEventData {
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::optional<commons::ip::sockaddr_t> server;
  std::optional<std::vector<commons::ip::sockaddr_t>> timedOutServers;
  std::vector<protocol::general_address_info> addresses;
  uint32_t successCount = 0;
  uint32_t responseTime = 0;
  int32_t errorCode = 0;
  int32_t serverCode = 0;
  std::string localWanIp;
  std::string ispName;
  bool multiIp = false;
  uint16_t flag = 0;
  std::string config;
  std::string appId;
  std::string serviceName;
  std::string responseDetail;
  uint32_t connectType = 0;  // 1 UDP, 2 TCP, 0 time-out
  std::string userAccount;
  uint64_t opId = 0;  // the operation the request belongs to
  bool minorIsp = false;  // the answer names a minor ISP
};

}  // namespace signal
}  // namespace rtc
}  // namespace tavro
