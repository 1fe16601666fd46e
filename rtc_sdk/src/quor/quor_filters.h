// A step of the message manager's send and receive chains.
#pragma once

#include "rtc_sdk/src/quor/quor_records.h"

namespace tavro {
namespace quor {

class IMessagePacketFilter {
 public:
  virtual ~IMessagePacketFilter() {}
  // 0 lets the message go on; any other value stops the chain with it.
  virtual int onFilterTxMessage(message_packet_t& packet) = 0;
  virtual int onFilterRxMessage(message_packet_t& packet) = 0;
};

}  // namespace quor
}  // namespace tavro
