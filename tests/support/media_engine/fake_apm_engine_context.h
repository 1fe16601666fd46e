// The audio modules' view of their engine (parameters, engine mode) as a
// settable record, for the audio-coding and jitter-buffer tests.
#pragma once

#include <map>
#include <string>

#include "modules/audio_processing/include/apm_engine_context.h"

namespace tavro {
namespace me_test {

class FakeApmEngineContext : public TavroRTC::ApmEngineContext {
 public:
  bool GetBoolParameter(const char* key, bool* value) const override {
    auto it = bools.find(key);
    if (it == bools.end()) return false;
    *value = it->second;
    return true;
  }
  bool GetIntParameter(const char* key, int* value) const override {
    auto it = ints.find(key);
    if (it == ints.end()) return false;
    *value = it->second;
    return true;
  }
  int application_mode() const override { return app_mode; }
  int audio_scenario() const override { return scenario; }
  int media_engine_mode() const override { return engine_mode; }
  bool skip_processing() const override { return false; }
  bool delay_line_enabled() const override { return false; }

  std::map<std::string, bool> bools;
  std::map<std::string, int> ints;
  int app_mode = 0;
  int scenario = 0;
  int engine_mode = 1;
};

}  // namespace me_test
}  // namespace tavro
