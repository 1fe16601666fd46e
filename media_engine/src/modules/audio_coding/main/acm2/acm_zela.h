// ZELA (16 kHz) and ZIRA (32 kHz) send codec, with its own DTX.
#pragma once

#include "acm_generic_codec.h"

struct TavroRtcZelaEncInst;

namespace TavroRTC {
namespace acm2 {

class ACMCodecZela : public ACMGenericCodec {
 public:
  ACMCodecZela(int16_t codec_id, tavro::media::MediaEngineContext* context);
  ~ACMCodecZela() override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncode(TavroRtcACMCodecParams*) override;
  int16_t InternalCreateEncoder() override;
  void DropEncoderSafe() override;
  int16_t StartDtx() override;
  int16_t StopDtx() override;
  int16_t DtxStatus() override { return dtx_status_; }
  // 8000..40000 bit/s, used at the next creation.
  int16_t SetBitRateSafe(int32_t rate) override;

 private:
  TavroRtcZelaEncInst* encoder_ = nullptr;
  int32_t bitrate_;
  int16_t dtx_status_ = 0;
};

}  // namespace acm2
}  // namespace TavroRTC
