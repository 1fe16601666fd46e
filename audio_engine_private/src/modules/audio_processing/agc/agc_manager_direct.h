// Adaptive level control above the fixed-digital gain control: moves its
// compression gain in small steps, asks for microphone volume changes for
// what the compressor cannot cover, and backs off after clipping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agc/agc.h"
#include "include/gain_control.h"

namespace TavroRTC {

class AgcManagerDirect {
 public:
  AgcManagerDirect(GainControl* gctrl, VolumeCallbacks* volume_callbacks, int startup_min_level);
  // Takes an analyser of the caller's (tests).
  AgcManagerDirect(std::unique_ptr<Agc> agc, GainControl* gctrl, VolumeCallbacks* volume_callbacks,
                   int startup_min_level);
  ~AgcManagerDirect();

  int Configure();
  void AnalyzeClipping(int16_t* audio, int num_channels, int samples_per_channel);
  void Process(const int16_t* audio, size_t length, int sample_rate_hz, int routing);
  void SetMuted(bool muted);
  float VoiceProbability() const;

  int level() const { return level_; }
  int max_level() const { return max_level_; }
  int max_compression_gain() const { return max_compression_gain_; }
  int compression() const { return compression_; }
  int target_compression() const { return target_compression_; }

 private:
  void SetMaxLevel(int level);
  void ApplyMicLevel(int new_level);
  int CheckStartupVolume();
  void UpdateTargetGain();
  void StepCompression();

  std::unique_ptr<Agc> agc_;
  GainControl* gctrl_;
  VolumeCallbacks* volume_callbacks_;
  int frames_since_clipped_;
  int level_;
  int max_level_;
  int max_compression_gain_;
  int target_compression_;
  int compression_;
  float compression_accumulator_;
  bool capture_muted_;
  bool check_volume_on_next_process_;
  bool startup_;
  int startup_min_level_;
  bool configured_;
};

// The microphone level whose gain-map step is closest to gain_error from level.
int LevelFromGainError(int gain_error, int level);

}  // namespace TavroRTC
