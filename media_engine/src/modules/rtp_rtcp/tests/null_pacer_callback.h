// A pacer callback that sends every packet at once and never pads.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/source/paced_sender.h"

namespace TavroRTC {
namespace test {

class NullPacerCallback : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(uint32_t, uint16_t, int64_t) override { return true; }
  int TimeToSendPadding(int) override { return 0; }
};

}  // namespace test
}  // namespace TavroRTC
