// Acoustic feedback detection on the 16 kHz low band (128-point windows
// every 64 samples) and its slowly recovering attenuation.
#pragma once

#include <cstdint>

struct TavroRtc_RingBuffer;

namespace TavroRTC {

struct HowlingCoreState {
  TavroRtc_RingBuffer* low_ring = nullptr;
  TavroRtc_RingBuffer* high_ring = nullptr;
  TavroRtc_RingBuffer* extra_ring = nullptr;
  float low_window[128];
  float high_window[128];
  float extra_window[128];
  int sample_rate = 32000;
  bool enabled = false;
  int votes[25];
  int vote_position = 0;
  bool active = false;
  int voice_cuts = 0;
  int release_count = 0;
  int last_peak_bin = -1;
  float gain = 1.f;
  bool detected = false;
  float peak_counters[32];
  float persistence[32][25];
  int persistence_column = 0;
  float probabilities[15];
  int flags[15];
  int flag_position = 0;
  // Analysis frames so far (for tests).
  int frames = 0;
};

class HowlingCore {
 public:
  // -1 when a ring cannot be made (nothing stays allocated).
  static int Create(HowlingCoreState* state);
  static void Free(HowlingCoreState* state);
  static int Init(HowlingCoreState* state, int sample_rate);
  static void Enable(HowlingCoreState* state, bool enable);
  // Peak-to-neighbour test around `bin` of the magnitudes.
  static bool PNPR(const float* magnitudes, int bin, float threshold);
  static bool PHPR(const float* magnitudes, int bin, float threshold);

  HowlingCore();
  // One piece of 80 samples per band; high and extra may be null below
  // 32 and 48 kHz.
  void ProcessBlock(HowlingCoreState* state, int16_t* low, int16_t* high, int16_t* extra, int rate,
                    float voice);
  // The network's probability for one frame's power spectrum (65 bins).
  float NetworkProbability(const float* power);

 private:
  void AnalyseFrame(HowlingCoreState* state, float voice);

  float features_[5][13];
  float deltas_[5][13];
  int history_ = 0;
};

}  // namespace TavroRTC
