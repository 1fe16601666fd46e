// Decisions for the live playout modes (on and streaming): time-scale the
// buffer towards its target, conceal gaps and play comfort noise on time.
#pragma once

#include "decision_logic.h"

namespace TavroRTC {

class DecisionLogicNormal : public DecisionLogic {
 public:
  using DecisionLogic::DecisionLogic;

 protected:
  Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                    int decoder_frame_length, const RTPHeader* packet_header,
                                    Modes prev_mode, bool play_dtmf,
                                    bool* reset_decoder) override;

  virtual Operations FuturePacketAvailable(const SyncBuffer& sync_buffer, const Expand& expand,
                                           int decoder_frame_length, Modes prev_mode,
                                           uint32_t target_timestamp,
                                           uint32_t available_timestamp, bool play_dtmf);
  virtual Operations ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf);
  virtual Operations NoPacket(bool play_dtmf);

 private:
  // Whether a packet `leap` samples ahead of the audio played, after
  // expand, waits for its time (audio that goes to a file only).
  bool WaitsForItsTime(const SyncBuffer& sync_buffer, const Expand& expand, Modes prev_mode,
                       uint32_t leap);
  Operations CngOperation(Modes prev_mode, uint32_t target_timestamp,
                          uint32_t available_timestamp);

  int held_blocks_ = 0;  // blocks expanded with the packet back held
};

}  // namespace TavroRTC
