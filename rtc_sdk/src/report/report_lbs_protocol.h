// The report load balancer's request (uri 63) and answer (uri 64), service
// 0, in the server framing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rtc_sdk/src/ap/ap_protocol.h"
#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace base {
namespace protocol {

constexpr uint16_t kGetReportAPAddrsReqUri = 63;
constexpr uint16_t kGetReportAPAddrsResUri = 64;
constexpr uint32_t kReportLbsFlag = 32;

struct PGetReportAPAddrsReq : commons::packet {
  PGetReportAPAddrsReq() : packet(0, kGetReportAPAddrsReqUri) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint32_t flag = kReportLbsFlag;
  uint64_t ts = 0;
  uint32_t reserved = 0;
  std::string appId;
  std::string cname;
  std::map<int32_t, std::string> details;
};

struct PGetReportAPAddrsRes : commons::packet {
  PGetReportAPAddrsRes() : packet(0, kGetReportAPAddrsResUri) {}
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& u) override;
  uint32_t code = 0;
  uint32_t flag = 0;
  uint64_t field3 = 0;
  uint32_t field4 = 0;
  uint32_t field5 = 0;
  uint32_t field6 = 0;
  uint64_t field7 = 0;
  std::string field8;
  std::vector<rtc::protocol::ap_address_info> servers;
  std::map<int32_t, std::string> details;
};

}  // namespace protocol
}  // namespace base
}  // namespace tavro
