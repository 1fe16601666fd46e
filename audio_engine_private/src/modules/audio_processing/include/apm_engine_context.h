// What the module reads of its engine on every frame: parameters and a few
// engine state values. The engine implements it; a null context reads as
// every default.
#pragma once

namespace TavroRTC {

class ApmEngineContext {
 public:
  virtual ~ApmEngineContext() = default;
  // False when the parameter has no value.
  virtual bool GetBoolParameter(const char* key, bool* value) const = 0;
  virtual bool GetIntParameter(const char* key, int* value) const = 0;
  virtual int application_mode() const = 0;
  virtual int audio_scenario() const = 0;
  virtual int media_engine_mode() const = 0;
  virtual bool skip_processing() const = 0;
  virtual bool delay_line_enabled() const = 0;
};

}  // namespace TavroRTC
