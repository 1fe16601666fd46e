#include "comfort_noise.h"

#include <algorithm>
#include <memory>

#include "audio_decoder_impl.h"
#include "common_audio/cng/include/cng.h"
#include "decoder_database.h"
#include "packet_pool.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

int ComfortNoise::UpdateParameters(Packet* packet) {
  TAVRO_CHECK(packet);
  OwnedPacket owned(packet);
  const uint8_t payload_type = packet->header.payloadType;
  AudioDecoder* decoder = decoder_database_->GetDecoder(payload_type);
  // Only a comfort-noise decoder holds SID parameters; anything else under
  // that payload type is treated as unknown.
  if (!dynamic_cast<AudioDecoderCng*>(decoder)) return kUnknownPayloadType;
  decoder_database_->SetActiveCngDecoder(payload_type);
  auto* cng = dynamic_cast<AudioDecoderCng*>(decoder_database_->CurrentCngDecoder());
  if (!cng) return kUnknownPayloadType;
  TavroRtcCngDecoderInstance* inst = cng->CngDecoderInstance();
  const int16_t length = static_cast<int16_t>(std::max(0, std::min(packet->payload_length, 32767)));
  if (TavroRtcCng_UpdateSidParameters(inst, packet->payload.get(), length) < 0) {
    internal_error_code_ = inst ? TavroRtcCng_LastDecoderError(inst) : -1;
    return kInternalError;
  }
  return kOK;
}

}  // namespace TavroRTC
