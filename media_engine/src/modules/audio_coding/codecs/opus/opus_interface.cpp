#include "modules/audio_coding/codecs/opus/opus_interface.h"

#include <new>

#include <opus/opus.h>

namespace {

constexpr int kMaxEncodeSamples = 2880;  // 60 ms at 48 kHz, per channel
constexpr int kMaxDecodeSamples = 5760;  // 120 ms at 48 kHz, per channel
constexpr int kSpeechTypeSpeech = 0;
constexpr int kSpeechTypeCng = 2;

}  // namespace

struct TavroRtcOpusEncInst {
  OpusEncoder* encoder = nullptr;
  int32_t in_dtx = 0;            // inside a run of one-byte DTX packets
  int32_t non_active_frames = 0;  // consecutive non-active frames
};

struct TavroRtcOpusDecInst {
  OpusDecoder* decoder = nullptr;
  int32_t prev_decoded_samples = 960;
  int32_t channels = 1;
  int32_t sample_rate = 48000;
  int32_t in_dtx = 0;
};

namespace {

int16_t encoderCtl(TavroRtcOpusEncInst* inst, int request, int32_t value) {
  if (!inst) return -1;
  return static_cast<int16_t>(opus_encoder_ctl(inst->encoder, request, value));
}

// The speech type that a decode of `encoded_bytes` gives, updating the DTX
// flag.
int16_t speechTypeAfter(TavroRtcOpusDecInst* inst, int encoded_bytes) {
  if (encoded_bytes == 0 && inst->in_dtx) return kSpeechTypeCng;
  if (encoded_bytes == 1) {
    inst->in_dtx = 1;
    return kSpeechTypeCng;
  }
  inst->in_dtx = 0;
  return kSpeechTypeSpeech;
}

// One library decode; the samples per channel or -1.
int decodeNative(TavroRtcOpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes,
                 int frame_size, int16_t* decoded, int16_t* audio_type, int decode_fec) {
  const int res = opus_decode(inst->decoder, encoded, encoded_bytes, decoded, frame_size,
                              decode_fec);
  if (res <= 0) return -1;
  *audio_type = speechTypeAfter(inst, encoded_bytes);
  return res;
}

int decodePlc(TavroRtcOpusDecInst* inst, int16_t* decoded, int frames) {
  int plc_samples = frames * inst->prev_decoded_samples;
  if (plc_samples > kMaxDecodeSamples) plc_samples = kMaxDecodeSamples;
  int16_t ignored_type = 0;
  const int res = decodeNative(inst, nullptr, 0, plc_samples, decoded, &ignored_type, 0);
  if (res < 0) return -1;
  inst->prev_decoded_samples = res;
  return res;
}

}  // namespace

extern "C" {

int16_t TavroRtcOpus_EncoderCreate(TavroRtcOpusEncInst** inst, int32_t fs, int32_t channels,
                                   int32_t application) {
  if (!inst) return -1;
  *inst = nullptr;
  int app;
  if (application == 0) {
    app = OPUS_APPLICATION_VOIP;
  } else if (application == 1) {
    app = OPUS_APPLICATION_AUDIO;
  } else {
    return -1;
  }
  auto* state = new (std::nothrow) TavroRtcOpusEncInst;
  if (!state) return -1;
  int error = OPUS_OK;
  state->encoder = opus_encoder_create(fs, channels, app, &error);
  if (error != OPUS_OK || !state->encoder) {
    if (state->encoder) opus_encoder_destroy(state->encoder);
    delete state;
    return -1;
  }
  *inst = state;
  return 0;
}

int16_t TavroRtcOpus_EncoderFree(TavroRtcOpusEncInst* inst) {
  if (!inst) return -1;
  opus_encoder_destroy(inst->encoder);
  delete inst;
  return 0;
}

int16_t TavroRtcOpus_Encode(TavroRtcOpusEncInst* inst, const int16_t* audio_in, int16_t samples,
                            int16_t length_encoded_buffer, uint8_t* encoded) {
  if (!inst || samples > kMaxEncodeSamples) return -1;
  const int res = opus_encode(inst->encoder, audio_in, samples, encoded, length_encoded_buffer);
  if (res <= 0) return -1;

  opus_int32 in_dtx = 0;
  if (opus_encoder_ctl(inst->encoder, OPUS_GET_IN_DTX(&in_dtx)) != OPUS_OK) in_dtx = 0;
  if (in_dtx == 1 || res <= 2) {
    if (inst->non_active_frames < INT16_MAX) ++inst->non_active_frames;
  } else {
    inst->non_active_frames = 0;
  }

  if (res == 1) {
    if (inst->in_dtx) return 0;  // only the first packet of a run is sent
    inst->in_dtx = 1;
    return 1;
  }
  inst->in_dtx = 0;
  return static_cast<int16_t>(res);
}

int16_t TavroRtcOpus_SetSignalType(TavroRtcOpusEncInst* inst, int32_t signal) {
  return encoderCtl(inst, OPUS_SET_SIGNAL_REQUEST, signal);
}

int16_t TavroRtcOpus_GetNonActivityFrames(TavroRtcOpusEncInst* inst) {
  return inst ? static_cast<int16_t>(inst->non_active_frames) : -1;
}

int16_t TavroRtcOpus_SetBitRate(TavroRtcOpusEncInst* inst, int32_t rate) {
  return encoderCtl(inst, OPUS_SET_BITRATE_REQUEST, rate);
}

int16_t TavroRtcOpus_SetFrameLength(TavroRtcOpusEncInst* inst, int32_t value) {
  return encoderCtl(inst, OPUS_SET_EXPERT_FRAME_DURATION_REQUEST, value);
}

int16_t TavroRtcOpus_SetPacketLossRate(TavroRtcOpusEncInst* inst, int32_t loss_rate) {
  return encoderCtl(inst, OPUS_SET_PACKET_LOSS_PERC_REQUEST, loss_rate);
}

int16_t TavroRtcOpus_SetMaxPlaybackRate(TavroRtcOpusEncInst* inst, int32_t frequency_hz) {
  int bandwidth;
  if (frequency_hz <= 8000) {
    bandwidth = OPUS_BANDWIDTH_NARROWBAND;
  } else if (frequency_hz <= 12000) {
    bandwidth = OPUS_BANDWIDTH_MEDIUMBAND;
  } else if (frequency_hz <= 16000) {
    bandwidth = OPUS_BANDWIDTH_WIDEBAND;
  } else if (frequency_hz <= 24000) {
    bandwidth = OPUS_BANDWIDTH_SUPERWIDEBAND;
  } else {
    bandwidth = OPUS_BANDWIDTH_FULLBAND;
  }
  return encoderCtl(inst, OPUS_SET_MAX_BANDWIDTH_REQUEST, bandwidth);
}

int16_t TavroRtcOpus_EnableFec(TavroRtcOpusEncInst* inst) {
  return encoderCtl(inst, OPUS_SET_INBAND_FEC_REQUEST, 1);
}

int16_t TavroRtcOpus_DisableFec(TavroRtcOpusEncInst* inst) {
  return encoderCtl(inst, OPUS_SET_INBAND_FEC_REQUEST, 0);
}

int16_t TavroRtcOpus_EnableDtx(TavroRtcOpusEncInst* inst) {
  const int16_t ret = encoderCtl(inst, OPUS_SET_SIGNAL_REQUEST, OPUS_SIGNAL_VOICE);
  if (ret != OPUS_OK) return ret;
  return encoderCtl(inst, OPUS_SET_DTX_REQUEST, 1);
}

int16_t TavroRtcOpus_DisableDtx(TavroRtcOpusEncInst* inst) {
  const int16_t ret = encoderCtl(inst, OPUS_SET_SIGNAL_REQUEST, OPUS_AUTO);
  if (ret != OPUS_OK) return ret;
  return encoderCtl(inst, OPUS_SET_DTX_REQUEST, 0);
}

int16_t TavroRtcOpus_SetComplexity(TavroRtcOpusEncInst* inst, int32_t complexity) {
  return encoderCtl(inst, OPUS_SET_COMPLEXITY_REQUEST, complexity);
}

int16_t TavroRtcOpus_DecoderCreate(TavroRtcOpusDecInst** inst, int32_t fs, int32_t channels) {
  if (!inst) return -1;
  *inst = nullptr;
  auto* state = new (std::nothrow) TavroRtcOpusDecInst;
  if (!state) return -1;
  int error = OPUS_OK;
  state->decoder = opus_decoder_create(fs, channels, &error);
  if (error != OPUS_OK || !state->decoder) {
    if (state->decoder) opus_decoder_destroy(state->decoder);
    delete state;
    return -1;
  }
  state->channels = channels;
  state->sample_rate = fs;
  *inst = state;
  return 0;
}

int16_t TavroRtcOpus_DecoderFree(TavroRtcOpusDecInst* inst) {
  if (!inst) return -1;
  opus_decoder_destroy(inst->decoder);
  delete inst;
  return 0;
}

int TavroRtcOpus_DecoderChannels(TavroRtcOpusDecInst* inst) { return inst->channels; }

int16_t TavroRtcOpus_DecoderInit(TavroRtcOpusDecInst* inst) {
  if (opus_decoder_ctl(inst->decoder, OPUS_RESET_STATE) != OPUS_OK) return -1;
  inst->in_dtx = 0;
  return 0;
}

int16_t TavroRtcOpus_Decode(TavroRtcOpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes,
                            int16_t* decoded, int16_t* audio_type) {
  if (encoded_bytes < 0) return -1;
  if (encoded_bytes == 0) {
    *audio_type = inst->in_dtx ? kSpeechTypeCng : kSpeechTypeSpeech;
    return static_cast<int16_t>(decodePlc(inst, decoded, 1));
  }
  const int res = decodeNative(inst, encoded, encoded_bytes, kMaxDecodeSamples, decoded,
                               audio_type, 0);
  if (res < 0) return -1;
  inst->prev_decoded_samples = res;
  return static_cast<int16_t>(res);
}

int16_t TavroRtcOpus_DecodePlc(TavroRtcOpusDecInst* inst, int16_t* decoded,
                               int16_t number_of_lost_frames) {
  return static_cast<int16_t>(decodePlc(inst, decoded, number_of_lost_frames));
}

int16_t TavroRtcOpus_DecodeFec(TavroRtcOpusDecInst* inst, const uint8_t* encoded,
                               int16_t encoded_bytes, int16_t* decoded, int16_t* audio_type) {
  if (TavroRtcOpus_PacketHasFec(encoded, encoded_bytes) != 1) return 0;
  // One frame at the decoder's own rate: the caller's buffer holds one frame
  // of its rate, not of 48 kHz.
  const int fec_samples = opus_packet_get_samples_per_frame(encoded, inst->sample_rate);
  const int res = decodeNative(inst, encoded, encoded_bytes, fec_samples, decoded, audio_type, 1);
  if (res < 0) return -1;
  inst->prev_decoded_samples = res;
  return static_cast<int16_t>(res);
}

int TavroRtcOpus_DurationEst(TavroRtcOpusDecInst*, const uint8_t* payload,
                             int payload_length_bytes) {
  if (!payload || payload_length_bytes <= 0) return 0;
  const int frames = opus_packet_get_nb_frames(payload, payload_length_bytes);
  if (frames < 0) return 0;
  const int samples = frames * opus_packet_get_samples_per_frame(payload, 48000);
  if (samples < 120 || samples > 5760) return 0;
  return samples;
}

int TavroRtcOpus_FecDurationEst(const uint8_t* payload, int payload_length_bytes) {
  if (TavroRtcOpus_PacketHasFec(payload, payload_length_bytes) != 1) return 0;
  const int samples = opus_packet_get_samples_per_frame(payload, 48000);
  if (samples < 480 || samples > 5760) return 0;
  return samples;
}

int TavroRtcOpus_PacketHasFec(const uint8_t* payload, int payload_length_bytes) {
  if (!payload || payload_length_bytes <= 0) return 0;
  if (payload[0] & 0x80) return 0;  // CELT-only configuration

  int ms = opus_packet_get_samples_per_frame(payload, 48000) / 48;
  if (ms < 10) ms = 10;
  int silk_frames;
  switch (ms) {
    case 10:
    case 20:
      silk_frames = 1;
      break;
    case 40:
      silk_frames = 2;
      break;
    case 60:
      silk_frames = 3;
      break;
    default:
      return 0;
  }

  const int channels = opus_packet_get_nb_channels(payload);
  const unsigned char* frame_data[48];
  opus_int16 frame_sizes[48];
  if (opus_packet_parse(payload, payload_length_bytes, nullptr, frame_data, frame_sizes,
                        nullptr) < 0) {
    return 0;
  }
  if (frame_sizes[0] <= 1) return 0;

  for (int n = 0; n < channels; ++n) {
    const int bit = (n + 1) * (silk_frames + 1) - 1;  // from the most significant bit
    if (frame_data[0][0] & (0x80 >> bit)) return 1;
  }
  return 0;
}

}  // extern "C"
