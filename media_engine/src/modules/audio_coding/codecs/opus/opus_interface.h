// Opus wrapper functions over libopus, with the DTX run, the speech-type
// rule, the in-band FEC test and the 48 kHz duration estimates.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavroRtcOpusEncInst TavroRtcOpusEncInst;
typedef struct TavroRtcOpusDecInst TavroRtcOpusDecInst;

// application 0: VOIP, 1: AUDIO. 0, or -1 (no instance).
int16_t TavroRtcOpus_EncoderCreate(TavroRtcOpusEncInst** inst, int32_t fs, int32_t channels,
                                   int32_t application);
int16_t TavroRtcOpus_EncoderFree(TavroRtcOpusEncInst* inst);
// Bytes to send: 1 for the first one-byte DTX packet of a run, 0 for the
// rest of the run; -1 on error or for more than 2880 samples per channel.
int16_t TavroRtcOpus_Encode(TavroRtcOpusEncInst* inst, const int16_t* audio_in, int16_t samples,
                            int16_t length_encoded_buffer, uint8_t* encoded);
int16_t TavroRtcOpus_SetSignalType(TavroRtcOpusEncInst* inst, int32_t signal);
// Consecutive frames the encoder coded as non-active (in DTX, or a packet of
// at most 2 bytes); an active frame resets it.
int16_t TavroRtcOpus_GetNonActivityFrames(TavroRtcOpusEncInst* inst);
int16_t TavroRtcOpus_SetBitRate(TavroRtcOpusEncInst* inst, int32_t rate);
int16_t TavroRtcOpus_SetFrameLength(TavroRtcOpusEncInst* inst, int32_t value);
int16_t TavroRtcOpus_SetPacketLossRate(TavroRtcOpusEncInst* inst, int32_t loss_rate);
int16_t TavroRtcOpus_SetMaxPlaybackRate(TavroRtcOpusEncInst* inst, int32_t frequency_hz);
int16_t TavroRtcOpus_EnableFec(TavroRtcOpusEncInst* inst);
int16_t TavroRtcOpus_DisableFec(TavroRtcOpusEncInst* inst);
int16_t TavroRtcOpus_EnableDtx(TavroRtcOpusEncInst* inst);
int16_t TavroRtcOpus_DisableDtx(TavroRtcOpusEncInst* inst);
int16_t TavroRtcOpus_SetComplexity(TavroRtcOpusEncInst* inst, int32_t complexity);

int16_t TavroRtcOpus_DecoderCreate(TavroRtcOpusDecInst** inst, int32_t fs, int32_t channels);
int16_t TavroRtcOpus_DecoderFree(TavroRtcOpusDecInst* inst);
int TavroRtcOpus_DecoderChannels(TavroRtcOpusDecInst* inst);
int16_t TavroRtcOpus_DecoderInit(TavroRtcOpusDecInst* inst);
// decoded needs room for 5760 samples per channel.
int16_t TavroRtcOpus_Decode(TavroRtcOpusDecInst* inst, const uint8_t* encoded, int16_t encoded_bytes,
                            int16_t* decoded, int16_t* audio_type);
int16_t TavroRtcOpus_DecodePlc(TavroRtcOpusDecInst* inst, int16_t* decoded,
                               int16_t number_of_lost_frames);
// One frame of the packet's in-band FEC at the decoder's own rate; 0 when
// the packet has none.
int16_t TavroRtcOpus_DecodeFec(TavroRtcOpusDecInst* inst, const uint8_t* encoded,
                               int16_t encoded_bytes, int16_t* decoded, int16_t* audio_type);

// Samples per channel at 48 kHz.
int TavroRtcOpus_DurationEst(TavroRtcOpusDecInst* inst, const uint8_t* payload,
                             int payload_length_bytes);
int TavroRtcOpus_FecDurationEst(const uint8_t* payload, int payload_length_bytes);
int TavroRtcOpus_PacketHasFec(const uint8_t* payload, int payload_length_bytes);

#ifdef __cplusplus
}
#endif
