// The AGC manager's analyser as a test scripts it: a clipped share per
// call, queued loudness errors and a fixed voice probability.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "agc/agc.h"

namespace TavroRTC {

class ScriptedAgc : public Agc {
 public:
  float AnalyzePreproc(const int16_t*, size_t) override { return clipped_ratio; }
  int Process(const int16_t*, size_t, int) override {
    ++processed;
    return 0;
  }
  bool GetRmsErrorDb(int* error) override {
    if (errors.empty()) return false;
    *error = errors.front();
    errors.pop_front();
    return true;
  }
  void ClearHistogram() override { ++clears; }
  float VoiceProbability() const override { return voice_probability; }

  float clipped_ratio = 0.0f;
  std::deque<int> errors;
  float voice_probability = 0.0f;
  int processed = 0;
  int clears = 0;
};

}  // namespace TavroRTC
