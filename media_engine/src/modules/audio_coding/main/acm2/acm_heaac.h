// HE-AAC send codec (32 kHz mono, 48 kHz stereo), 2048-sample frames
// collected in a sample FIFO. The AAC adapter encodes AAC-LC only, so
// creating this encoder fails with a trace.
#pragma once

#include <memory>

#include "acm_generic_codec.h"

struct TavroRtcFDKAACEncInst;

namespace TavroRTC {

class AudioCircularBuffer;

namespace acm2 {

class ACMCodecHeAac : public ACMGenericCodec {
 public:
  ACMCodecHeAac(int16_t codec_id, tavro::media::MediaEngineContext* context);
  ~ACMCodecHeAac() override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncode(TavroRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void DropEncoderSafe() override;
  int16_t SetBitRateSafe(int32_t rate) override;
  void FlushEncoder() override;
  void CurrentRate(int32_t* rate_bps) override { *rate_bps = bitrate_; }

 private:
  static constexpr int kFrame = 2048;
  tavro::media::MediaEngineContext* context_;
  TavroRtcFDKAACEncInst* encoder_ = nullptr;
  int32_t bitrate_ = 0;
  std::unique_ptr<AudioCircularBuffer> fifo_;
  std::unique_ptr<int16_t[]> work_;
};

}  // namespace acm2
}  // namespace TavroRTC
