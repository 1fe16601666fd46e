// AAC-LC send codec (HWAAC 32 kHz, AACLC 48 kHz mono or stereo), 1024-sample
// frames collected in a sample FIFO.
#pragma once

#include <memory>

#include "acm_generic_codec.h"

struct TavroRtcFDKAACEncInst;

namespace TavroRTC {

class AudioCircularBuffer;

namespace acm2 {

class ACMCodecAacLc : public ACMGenericCodec {
 public:
  static constexpr int16_t kBypassLength = 200;

  ACMCodecAacLc(int16_t codec_id, tavro::media::MediaEngineContext* context);
  ~ACMCodecAacLc() override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncode(TavroRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void DropEncoderSafe() override;
  // Whole kbit/s, at least 32, at most the configured bit rate; -2 without
  // an encoder.
  int16_t SetBitRateSafe(int32_t rate) override;
  void FlushEncoder() override;
  void CurrentRate(int32_t* rate_bps) override { *rate_bps = bitrate_; }
  // Comfort noise only while no audio waits in the FIFO.
  bool DtxOutputAllowed() override;
  // The codec's delay and the frames the FIFO collects: a packet's audio
  // starts that long before the stamp of its block, which keeps the codec's
  // 960-sample step; the FIFO's part varies over a frame, so its middle.
  uint32_t StampLagSamples() const override;

 private:
  static constexpr int kFrame = 1024;
  tavro::media::MediaEngineContext* context_;
  TavroRtcFDKAACEncInst* encoder_ = nullptr;
  int32_t bitrate_ = 0;
  std::unique_ptr<AudioCircularBuffer> fifo_;
  std::unique_ptr<int16_t[]> work_;
};

}  // namespace acm2
}  // namespace TavroRTC
