// Linear 16-bit PCM (L16) send codec.
#pragma once

#include "acm_generic_codec.h"

namespace TavroRTC {
namespace acm2 {

class ACMCodecL16 : public ACMGenericCodec {
 public:
  explicit ACMCodecL16(int16_t codec_id) : ACMGenericCodec(codec_id) {}
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncode(TavroRtcACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override { return 0; }
  void DropEncoderSafe() override;
};

}  // namespace acm2
}  // namespace TavroRTC
