// Decisions for the fax and off playout modes: no time scaling; gaps are
// filled by repetition or the alternative concealment.
#pragma once

#include "decision_logic.h"

namespace TavroRTC {

class DecisionLogicFax : public DecisionLogic {
 public:
  using DecisionLogic::DecisionLogic;

 protected:
  Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                    int decoder_frame_length, const RTPHeader* packet_header,
                                    Modes prev_mode, bool play_dtmf,
                                    bool* reset_decoder) override;
};

}  // namespace TavroRTC
