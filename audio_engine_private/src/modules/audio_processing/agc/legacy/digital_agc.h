// Digital half of the fixed-point gain control: the compressor-limiter gain
// table, the envelope followers and gate that apply it, and the small
// energy-based voice estimator.
#pragma once

#include <cstdint>

struct TavroRtcAgc_LevelVad {
  int32_t downsample_state[8];
  int16_t hp_state;
  int16_t counter;     // saturates at 250
  int16_t log_ratio;   // Q10, within +-2048
  int16_t mean_long;   // Q10
  int32_t var_long;    // Q8
  int16_t std_long;    // Q10
  int16_t mean_short;  // Q10
  int32_t var_short;   // Q8
  int16_t std_short;   // Q10
};

struct TavroRtcAgc_DigitalStage {
  int32_t slow_envelope;
  int32_t fast_envelope;
  int32_t gain;            // Q16, at the end of the last frame
  int32_t gain_table[32];  // Q16, indexed by the envelope's leading zero bits
  int16_t gate;
  int16_t mode;
  TavroRtcAgc_LevelVad near_vad;
  TavroRtcAgc_LevelVad far_vad;
  uint32_t frame_count;
};

// Q8 log2(1 + e^k), k = 0..127.
const uint16_t* TavroRtcAgc_GeneratorTable();

int32_t TavroRtcAgc_CalculateGainTable(int32_t* table, int16_t compression_gain_db,
                                       int16_t target_level_dbfs, uint8_t limiter_enable,
                                       int16_t analog_target_db);
int32_t TavroRtcAgc_InitDigitalStage(TavroRtcAgc_DigitalStage* stage, int16_t mode);
int32_t TavroRtcAgc_AddRenderToDigital(TavroRtcAgc_DigitalStage* stage, const int16_t* far,
                                       int16_t samples);
// Exactly 10 ms; the high band passes unchanged. -1 for an unknown rate.
int32_t TavroRtcAgc_ApplyDigitalGain(TavroRtcAgc_DigitalStage* stage, const int16_t* in_low,
                                     const int16_t* in_high, int16_t* out_low, int16_t* out_high,
                                     uint32_t sample_rate, int16_t low_level);
void TavroRtcAgc_ResetLevelVad(TavroRtcAgc_LevelVad* vad);
// samples: 80 (8 kHz) or 160 for 10 ms. Returns the voice log-ratio (Q10).
int16_t TavroRtcAgc_UpdateLevelVad(TavroRtcAgc_LevelVad* vad, const int16_t* in, int16_t samples);
