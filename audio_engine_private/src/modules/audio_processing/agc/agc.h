// Loudness analyser of the AGC manager: clipping share of a frame and the
// error between the voice-weighted loudness and the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agc/histogram.h"
#include "common_audio/vad/include/voice_activity_detector.h"

namespace TavroRTC {

class Agc {
 public:
  Agc();
  virtual ~Agc();

  // Share of samples at full scale; length > 0.
  virtual float AnalyzePreproc(const int16_t* audio, size_t length);
  virtual int Process(const int16_t* audio, size_t length, int sample_rate_hz);
  // False until 100 updates with a speech content of 30; then clears.
  virtual bool GetRmsErrorDb(int* error);
  virtual void ClearHistogram();
  virtual int SetTargetLevelDbfs(int level);
  virtual int TargetLevelDbfs() const { return target_level_dbfs_; }
  virtual float VoiceProbability() const;

 private:
  double target_level_loudness_;
  int target_level_dbfs_;
  std::unique_ptr<Histogram> histogram_;
  VoiceActivityDetector vad_;
};

}  // namespace TavroRTC
