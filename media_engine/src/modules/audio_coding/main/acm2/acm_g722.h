// G.722 send codec, mono or stereo (left and right encoded apart and merged
// nibble-wise).
#pragma once

#include "acm_generic_codec.h"

struct TavroRtcG722EncInst;

namespace TavroRTC {
namespace acm2 {

class ACMCodecG722 : public ACMGenericCodec {
 public:
  explicit ACMCodecG722(int16_t codec_id) : ACMGenericCodec(codec_id) {}
  ~ACMCodecG722() override;
  // The RTP clock of G.722 runs at half the sample rate.
  int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data, uint16_t samples_per_channel,
                          uint8_t channels) override;
  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override;
  int16_t InternalInitEncode(TavroRtcACMCodecParams* codec_params) override;
  int16_t InternalCreateEncoder() override;
  void DropEncoderSafe() override;

 private:
  TavroRtcG722EncInst* left_ = nullptr;
  TavroRtcG722EncInst* right_ = nullptr;
};

}  // namespace acm2
}  // namespace TavroRTC
