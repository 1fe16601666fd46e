// Opus send codec at 16, 32 (coded at 16) or 48 kHz, with its own DTX.
#pragma once

#include "acm_generic_codec.h"

struct TavroRtcOpusEncInst;

namespace TavroRTC {
namespace acm2 {

class ACMCodecOpus : public ACMGenericCodec {
 public:
  ACMCodecOpus(int16_t codec_id, tavro::media::MediaEngineContext* context);
  ~ACMCodecOpus() override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncode(TavroRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override { return 0; }
  void DropEncoderSafe() override;
  int16_t StartDtx() override;
  int16_t StopDtx() override;
  // 0 none, 1 a DTX packet held back, 2 in a run of inactive frames.
  int16_t DtxStatus() override { return dtx_status_; }
  int SetOpusMaxPayloadBytes(int bytes) override;
  // 48 kHz only: the rate applied in kbit/s, or -1.
  int16_t SetBitRateSafe(int32_t rate) override;
  void CurrentRate(int32_t* rate_bps) override { *rate_bps = bitrate_; }

  int max_payload_bytes() const { return max_payload_bytes_; }

 private:
  tavro::media::MediaEngineContext* context_;
  TavroRtcOpusEncInst* encoder_ = nullptr;
  int sample_freq_;
  int32_t bitrate_;
  int32_t default_rate_;
  int max_payload_bytes_ = kMaxBitstreamBytes;
  int16_t dtx_status_ = 0;
};

}  // namespace acm2
}  // namespace TavroRTC
