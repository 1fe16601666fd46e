// An encoder wrapper that stands in for one codec table row in the coding
// module's send-side tests: every frame becomes a payload of a set length
// (bytes 0, 1, 2, ...), with a set trailing redundant block and a set DTX
// state.
#pragma once

#include <cstdint>

#include "acm_generic_codec.h"

namespace tavro {
namespace me_test {

class ScriptedSendCodec : public TavroRTC::acm2::ACMGenericCodec {
 public:
  explicit ScriptedSendCodec(int16_t codec_id) : ACMGenericCodec(codec_id) {}

  int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte) override {
    for (int i = 0; i < payload_bytes; ++i) {
      bitstream[i] = static_cast<uint8_t>(i);
    }
    in_audio_read_index_ =
        static_cast<int16_t>(in_audio_read_index_ + frame_len_smpl_ * num_channels_);
    *bitstream_len_byte = static_cast<int16_t>(payload_bytes);
    ++encoded_frames;
    return *bitstream_len_byte;
  }
  int16_t InternalInitEncode(TavroRTC::TavroRtcACMCodecParams*) override { return 0; }
  int16_t InternalCreateEncoder() override { return 0; }
  void DropEncoderSafe() override {
    encoder_exist_ = false;
    encoder_initialized_ = false;
  }
  int ExtraPayloadBytes() override { return trailing_bytes; }
  int16_t DtxStatus() override { return dtx_state; }

  int payload_bytes = 40;
  int trailing_bytes = 0;
  int16_t dtx_state = 0;
  int encoded_frames = 0;
};

}  // namespace me_test
}  // namespace tavro
