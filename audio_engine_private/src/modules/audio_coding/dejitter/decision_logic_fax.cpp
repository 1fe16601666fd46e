#include "decision_logic_fax.h"

#include "decoder_database.h"
#include "sync_buffer.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

Operations DecisionLogicFax::GetDecisionSpecialized(const SyncBuffer& sync_buffer,
                                                    const Expand& /*expand*/,
                                                    int /*decoder_frame_length*/,
                                                    const RTPHeader* packet_header,
                                                    Modes /*prev_mode*/, bool /*play_dtmf*/,
                                                    bool* /*reset_decoder*/) {
  TAVRO_CHECK(playout_mode_ == kPlayoutFax || playout_mode_ == kPlayoutOff);
  const uint32_t target_timestamp = sync_buffer.end_timestamp();

  if (!packet_header) {
    if (cng_state_ == kCngRfc3389On) return kRfc3389CngNoPacket;
    if (cng_state_ == kCngInternalOn) return kCodecInternalCng;
    return playout_mode_ == kPlayoutOff ? kAudioRepetition : kAlternativePlc;
  }

  const uint32_t available_timestamp = packet_header->timestamp;
  const int32_t timestamp_diff = static_cast<int32_t>(
      target_timestamp - available_timestamp + static_cast<uint32_t>(generated_noise_samples_));
  if (decoder_database_->IsComfortNoise(packet_header->payloadType)) {
    return timestamp_diff < 0 ? kRfc3389CngNoPacket : kRfc3389Cng;
  }
  if (available_timestamp == target_timestamp || timestamp_diff >= 0) return kNormal;

  // The packet lies in the future.
  if (cng_state_ == kCngRfc3389On) return kRfc3389CngNoPacket;
  if (cng_state_ == kCngInternalOn) return kCodecInternalCng;
  return playout_mode_ == kPlayoutFax ? kAlternativePlcIncreaseTimestamp
                                      : kAudioRepetitionIncreaseTimestamp;
}

}  // namespace TavroRTC
