#include "modules/audio_coding/codecs/aac/aac_interface.h"

#include <cstring>
#include <new>

#include "aac/aac_decoder.h"
#include "aac/aac_encoder.h"

namespace {

constexpr int kMaxInputSamples = 4096;   // the 8192-byte PCM staging buffer
constexpr int kMaxOutputBytes = 1024;    // the output staging buffer
constexpr int kMaxPayloadBytes = 4096;   // the decoder's staging buffer
constexpr int kMaxDecodedPerChannel = 2048;
constexpr int kMaxDecodedChannels = 2;
constexpr int kAotAacLc = 2;

}  // namespace

struct TavroRtcFDKAACEncInst {
  tavro::aac::AacEncoder* encoder = nullptr;
  int32_t bitrate = 0;
  bool initialised = false;
  int16_t pcm[kMaxInputSamples];
  uint8_t out[kMaxOutputBytes];
};

struct TavroRtcFDKAACDecInst {
  tavro::aac::AacDecoder* decoder = nullptr;
  uint8_t staging[kMaxPayloadBytes];
  int16_t pcm[kMaxDecodedPerChannel * kMaxDecodedChannels];
};

extern "C" {

int16_t TavroRtcFDKAAC_CreateEncoder(TavroRtcFDKAACEncInst** inst, int32_t bitrate) {
  if (!inst) return -1;
  *inst = nullptr;
  auto* state = new (std::nothrow) TavroRtcFDKAACEncInst;
  if (!state) return -1;
  if (tavro::aac::aac_enc_open(&state->encoder, 2) != 0) {
    delete state;
    return -1;
  }
  state->bitrate = bitrate;
  *inst = state;
  return 0;
}

int16_t TavroRtcFDKAAC_EncoderInit(TavroRtcFDKAACEncInst* inst, int16_t aot, int32_t sample_rate,
                                   int16_t channel_mode) {
  if (!inst) return -1;
  // HE-AAC (object type 5) has no encoder here.
  if (aot != kAotAacLc || (channel_mode != 1 && channel_mode != 2)) return -1;
  inst->initialised = false;
  if (tavro::aac::aac_enc_init(inst->encoder, sample_rate, channel_mode, inst->bitrate,
                               tavro::aac::AacTransport::kRaw, nullptr) != 0) {
    return -1;
  }
  inst->initialised = true;
  return 0;
}

int16_t TavroRtcFDKAAC_ReturnPrimingUnits(TavroRtcFDKAACEncInst* inst) {
  if (!inst || !inst->initialised) return -1;
  return tavro::aac::aac_enc_return_priming_units(inst->encoder) != 0 ? -1 : 0;
}

int16_t TavroRtcFDKAAC_SetEncoderBitrate(TavroRtcFDKAACEncInst* inst, int32_t bitrate) {
  if (!inst) return -1;
  if (inst->initialised && tavro::aac::aac_enc_set_bitrate(inst->encoder, bitrate) != 0) {
    return -1;
  }
  inst->bitrate = bitrate;
  return 0;
}

int16_t TavroRtcFDKAAC_FreeEncoder(TavroRtcFDKAACEncInst* inst) {
  if (inst) tavro::aac::aac_enc_close(&inst->encoder);
  delete inst;
  return 0;
}

int16_t TavroRtcFDKAAC_Encode(TavroRtcFDKAACEncInst* inst, const int16_t* speech_in,
                              int16_t samples, int16_t, uint8_t* encoded) {
  if (!inst || !inst->initialised || !speech_in || !encoded) return -1;
  if (samples < 0 || samples > kMaxInputSamples) return -1;
  std::memcpy(inst->pcm, speech_in, static_cast<size_t>(samples) * sizeof(int16_t));
  const int bytes =
      tavro::aac::aac_enc_encode(inst->encoder, inst->pcm, samples, inst->out, kMaxOutputBytes);
  if (bytes < 0) return -1;
  std::memcpy(encoded, inst->out, static_cast<size_t>(bytes));
  return static_cast<int16_t>(bytes);
}

int16_t TavroRtcFDKAAC_CreateDecoder(TavroRtcFDKAACDecInst** inst, int16_t adts) {
  if (!inst) return -1;
  *inst = nullptr;
  if (!adts) return -1;
  auto* state = new (std::nothrow) TavroRtcFDKAACDecInst;
  if (!state) return -1;
  if (tavro::aac::aac_dec_open(&state->decoder, tavro::aac::AacTransport::kAdts) != 0) {
    delete state;
    return -1;
  }
  *inst = state;
  return 0;
}

int16_t TavroRtcFDKAAC_DecoderInit(TavroRtcFDKAACDecInst* inst, int16_t channels) {
  if (!inst) return -1;
  if (channels == 1 && tavro::aac::aac_dec_set_output_channels(inst->decoder, 1) != 0) return -1;
  return 0;
}

int16_t TavroRtcFDKAAC_FreeDecoder(TavroRtcFDKAACDecInst* inst) {
  if (inst) tavro::aac::aac_dec_close(&inst->decoder);
  delete inst;
  return 0;
}

int16_t TavroRtcFDKAAC_Decode(TavroRtcFDKAACDecInst* inst, const uint8_t* encoded, int16_t len,
                              int16_t* decoded, int16_t* speech_type) {
  if (speech_type) *speech_type = 0;
  if (!inst || !encoded || !decoded || len <= 0 || len > kMaxPayloadBytes) return -1;
  std::memcpy(inst->staging, encoded, static_cast<size_t>(len));
  int channels = 0;
  const int per_channel = tavro::aac::aac_dec_decode(
      inst->decoder, inst->staging, len, inst->pcm,
      kMaxDecodedPerChannel * kMaxDecodedChannels, &channels);
  // A frame that does not decode gives no samples, never stale ones.
  if (per_channel < 0 || per_channel > kMaxDecodedPerChannel) return -1;
  std::memcpy(decoded, inst->pcm, static_cast<size_t>(per_channel) * channels * sizeof(int16_t));
  return static_cast<int16_t>(per_channel);
}

int16_t TavroRtcFDKAAC_EncoderDelay(void) {
  return static_cast<int16_t>(tavro::aac::kAacEncoderDelayFrames * tavro::aac::kAacFrameLength);
}

int16_t TavroRtcFDKAAC_Version(void) { return 0; }

}  // extern "C"
