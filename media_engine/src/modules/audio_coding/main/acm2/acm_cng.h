// Comfort noise as a send codec: usable only as the comfort-noise payload
// type, never to encode.
#pragma once

#include "acm_generic_codec.h"

struct TavroRtcCngEncoderInstance;

namespace TavroRTC {
namespace acm2 {

class ACMCodecCn : public ACMGenericCodec {
 public:
  explicit ACMCodecCn(int16_t codec_id) : ACMGenericCodec(codec_id) {}
  ~ACMCodecCn() override;
  int16_t InternalEncode(uint8_t*, int16_t*) override { return -1; }
  int16_t InternalInitEncode(TavroRtcACMCodecParams*) override { return -1; }
  int16_t InternalCreateEncoder() override;
  void DropEncoderSafe() override;
  int16_t StartDtx() override { return -1; }
  int16_t StopDtx() override { return -1; }
  void DestructEncoderInstSafe(void* inst) override;

 private:
  TavroRtcCngEncoderInstance* encoder_inst_ = nullptr;
};

}  // namespace acm2
}  // namespace TavroRTC
