// The audio modules' view of the engine over the "che." parameter
// collection: parameter reads only; the engine state values read as 0.
#pragma once

#include "chat_engine/parameter_access.h"

#include "modules/audio_processing/include/apm_engine_context.h"

namespace tavro {
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

class CollectionApmContext : public TavroRTC::ApmEngineContext {
 public:
  // The collection is not owned and must outlive the context.
  explicit CollectionApmContext(config::IParameterCollection* parameters)
      : parameters_(parameters) {}
  bool GetBoolParameter(const char* key, bool* value) const override;
  bool GetIntParameter(const char* key, int* value) const override;
  int application_mode() const override { return 0; }
  int audio_scenario() const override { return 0; }
  int media_engine_mode() const override { return 0; }
  bool skip_processing() const override { return false; }
  bool delay_line_enabled() const override { return false; }

 private:
  config::IParameterCollection* parameters_;
  // The mixer's and the processing module's keys are read every 10 ms.
  mutable ParameterReaderSet readers_;
};

}  // namespace media
}  // namespace tavro
