// FDK-AAC family of the codec wrapper functions, over the project's one AAC
// adapter (third_party_adapters/aac).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavroRtcFDKAACEncInst TavroRtcFDKAACEncInst;
typedef struct TavroRtcFDKAACDecInst TavroRtcFDKAACDecInst;

// Opens a two-channel encoder and stores the bit rate: 0, or -1 (no
// instance).
int16_t TavroRtcFDKAAC_CreateEncoder(TavroRtcFDKAACEncInst** inst, int32_t bitrate);
// Object type 2 (AAC-LC) only, channel mode 1 or 2, raw access units; the
// codec's first two (priming) units are held back, as a file wants them:
// 0, or -1.
int16_t TavroRtcFDKAAC_EncoderInit(TavroRtcFDKAACEncInst* inst, int16_t aot, int32_t sample_rate,
                                   int16_t channel_mode);
// After the init: one unit per frame from the first frame on, priming
// included, as a live stream wants them (a receiver missing the first units
// plays concealment and keeps the delay it caused): 0, or -1.
int16_t TavroRtcFDKAAC_ReturnPrimingUnits(TavroRtcFDKAACEncInst* inst);
int16_t TavroRtcFDKAAC_SetEncoderBitrate(TavroRtcFDKAACEncInst* inst, int32_t bitrate);
int16_t TavroRtcFDKAAC_FreeEncoder(TavroRtcFDKAACEncInst* inst);
// At most 4096 samples (all channels); the bytes of one access unit (at
// most 1024), 0 while a frame is being collected, or -1.
int16_t TavroRtcFDKAAC_Encode(TavroRtcFDKAACEncInst* inst, const int16_t* speech_in,
                              int16_t samples, int16_t ignored, uint8_t* encoded);

// ADTS input only (a non-zero flag); raw access units need an
// AudioSpecificConfig that this call does not take: -1.
int16_t TavroRtcFDKAAC_CreateDecoder(TavroRtcFDKAACDecInst** inst, int16_t adts);
// channels 1: mono output.
int16_t TavroRtcFDKAAC_DecoderInit(TavroRtcFDKAACDecInst* inst, int16_t channels);
int16_t TavroRtcFDKAAC_FreeDecoder(TavroRtcFDKAACDecInst* inst);
// At most 4096 payload bytes; decoded needs room for 2048 samples per
// channel. Samples per channel, or -1 when the frame does not decode.
int16_t TavroRtcFDKAAC_Decode(TavroRtcFDKAACDecInst* inst, const uint8_t* encoded, int16_t len,
                              int16_t* decoded, int16_t* speech_type);

// Samples per channel the encoder holds back: an access unit returned by
// TavroRtcFDKAAC_Encode carries the frame handed over that many samples
// before the last one.
int16_t TavroRtcFDKAAC_EncoderDelay(void);

int16_t TavroRtcFDKAAC_Version(void);

#ifdef __cplusplus
}
#endif
