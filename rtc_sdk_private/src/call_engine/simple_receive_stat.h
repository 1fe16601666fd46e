// Receive statistics of a stream with 16-bit sequence numbers and sender
// time stamps, asked once a second for the window complete by then.
#pragma once

#include "rtc_sdk_private/src/call_engine/receive_stat_window.h"

namespace tavro {
namespace commons {

class ReceiveStat : public ReceiveStatWindow<uint16_t, uint16_t> {
 public:
  explicit ReceiveStat(uint32_t deferMs) : ReceiveStatWindow(deferMs) {}

  // scale: the packet rate's factor in 1/1024; -1 means 1024.
  bool calculate(uint64_t nowMs, uint32_t durationMs, int32_t scale, rtc::protocol::simple_receive_stat_data& out) {
    return ReceiveStatWindow::calculate(nowMs, durationMs, scale, out);
  }
};

}  // namespace commons
}  // namespace tavro
