// Receive statistics of a stream with 32-bit sequence numbers and sender
// time stamps; no packet-rate scale.
#pragma once

#include "rtc_sdk_private/src/call_engine/receive_stat_window.h"

namespace tavro {
namespace commons {

class ReceiveStat2 : public ReceiveStatWindow<uint32_t, uint32_t> {
 public:
  explicit ReceiveStat2(uint32_t deferMs) : ReceiveStatWindow(deferMs) {}

  bool calculate(uint64_t nowMs, uint32_t durationMs, rtc::protocol::simple_receive_stat_data& out) {
    return ReceiveStatWindow::calculate(nowMs, durationMs, -1, out);
  }
};

}  // namespace commons
}  // namespace tavro
