// The RED payload type: the RTP layer builds the packet, nothing is encoded.
#pragma once

#include "acm_generic_codec.h"

namespace TavroRTC {
namespace acm2 {

class ACMCodecRed : public ACMGenericCodec {
 public:
  explicit ACMCodecRed(int16_t codec_id) : ACMGenericCodec(codec_id) {}
  int16_t InternalEncode(uint8_t*, int16_t* bitstream_len_byte) override {
    *bitstream_len_byte = 0;
    return 0;
  }
  int16_t InternalInitEncode(TavroRtcACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override { return 0; }
  void DropEncoderSafe() override {
    encoder_exist_ = false;
    encoder_initialized_ = false;
  }
};

}  // namespace acm2
}  // namespace TavroRTC
