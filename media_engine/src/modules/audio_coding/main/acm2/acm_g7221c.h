// G.722.1 Annex C send codec at 48000, 32000 or 24000 bit/s.
#pragma once

#include "acm_generic_codec.h"

struct TavroRtcG7221CEncInst;

namespace TavroRTC {
namespace acm2 {

class ACMCodecG7221C : public ACMGenericCodec {
 public:
  explicit ACMCodecG7221C(int16_t codec_id);
  ~ACMCodecG7221C() override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncode(TavroRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void DropEncoderSafe() override;
  void DestructEncoderInstSafe(void* inst) override;

 private:
  int32_t bitrate_;
  TavroRtcG7221CEncInst* encoder_ = nullptr;
};

}  // namespace acm2
}  // namespace TavroRTC
