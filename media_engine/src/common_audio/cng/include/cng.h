// Comfort noise in the RFC 3389 manner: an encoder that describes
// background noise as an energy index and reflection coefficients (the SID
// payload), and a decoder that turns SID payloads into noise of that level
// and spectral shape. Fixed point; instances belong to their caller.
#pragma once

#include <cstdint>

constexpr int kTavroRtcCngMaxOrder = 12;
constexpr int kTavroRtcCngMaxFrame = 640;
constexpr int kTavroRtcCngLevelCount = 94;

// Last-error codes.
constexpr int16_t kTavroRtcCngUninitialised = 6120;
constexpr int16_t kTavroRtcCngBadOrder = 6130;
constexpr int16_t kTavroRtcCngFrameTooLong = 6140;
constexpr int16_t kTavroRtcCngDecoderUninitialised = 6220;

struct TavroRtcCngEncoderInstance {
  int16_t order;  // 1..12
  uint16_t sample_rate;
  int16_t interval;  // ms between regular payloads
  int16_t ms_since_sid;
  int32_t energy;                 // smoothed energy per sample
  int16_t refl[kTavroRtcCngMaxOrder + 1];  // Q15
  int16_t error;
  int16_t initialised;
};

struct TavroRtcCngDecoderInstance {
  uint32_t seed;
  int32_t target_energy;
  int32_t used_energy;
  int16_t target_refl[kTavroRtcCngMaxOrder + 1];
  int16_t used_refl[kTavroRtcCngMaxOrder + 1];
  int16_t filter_state[kTavroRtcCngMaxOrder + 1];
  int16_t filter_state_low[kTavroRtcCngMaxOrder + 1];
  int16_t order;
  int16_t used_scale;  // Q13
  int16_t error;
  int16_t initialised;
};

// Energy per sample of each index, i dB below full scale.
extern const int32_t kTavroRtcCngLevels[kTavroRtcCngLevelCount];

int TavroRtcCng_CreateEncoderInstance(TavroRtcCngEncoderInstance** out);
int TavroRtcCng_CreateDecoderInstance(TavroRtcCngDecoderInstance** out);
int TavroRtcCng_FreeEncoderInstance(TavroRtcCngEncoderInstance* enc);
int TavroRtcCng_FreeDecoderInstance(TavroRtcCngDecoderInstance* dec);

int TavroRtcCng_InitEncoderInstance(TavroRtcCngEncoderInstance* enc, int sample_rate,
                                    int16_t interval_ms, int16_t order);
int TavroRtcCng_InitDecoderInstance(TavroRtcCngDecoderInstance* dec);

// Returns the payload length written to sid (order + 1, at most 13 bytes),
// 0 when no payload is due (*sid_bytes = 0), -1 on error.
int TavroRtcCng_EncodeFrame(TavroRtcCngEncoderInstance* enc, const int16_t* speech, int16_t n,
                            uint8_t* sid, int16_t* sid_bytes, int16_t force_sid);
// Reads at most min(length, 13) bytes; an index above 93 is rewritten to 93.
int TavroRtcCng_UpdateSidParameters(TavroRtcCngDecoderInstance* dec, uint8_t* sid,
                                    int16_t length);
// n <= 640 samples of noise; new_period starts a new noise period.
int TavroRtcCng_GenerateNoise(TavroRtcCngDecoderInstance* dec, int16_t* out, int16_t n,
                              int16_t new_period);

int16_t TavroRtcCng_LastEncoderError(const TavroRtcCngEncoderInstance* enc);
int16_t TavroRtcCng_LastDecoderError(const TavroRtcCngDecoderInstance* dec);
