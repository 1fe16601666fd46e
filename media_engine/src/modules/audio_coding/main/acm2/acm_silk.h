// SILK send codec at 8 or 16 kHz with 20 ms packets.
#pragma once

#include "acm_generic_codec.h"

struct TavroRtcSilkEncInst;

namespace TavroRTC {
namespace acm2 {

class ACMCodecSilk : public ACMGenericCodec {
 public:
  explicit ACMCodecSilk(int16_t codec_id) : ACMGenericCodec(codec_id) {}
  ~ACMCodecSilk() override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncode(TavroRtcACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override;
  void DropEncoderSafe() override;
  // Payload bytes beyond the primary part (in-band FEC).
  int ExtraPayloadBytes() override { return extra_payload_bytes_; }

 private:
  TavroRtcSilkEncInst* encoder_ = nullptr;
  int extra_payload_bytes_ = 0;
};

}  // namespace acm2
}  // namespace TavroRTC
