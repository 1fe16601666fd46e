// The fake call context's side of the engine API operations: it is the
// registry's default handler, keeping every parameter that no slot of its
// own takes (as "key=value" texts, in order) and answering get requests from
// the values set; and it holds the call manager of the current call.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/config_engine.h"
#include "tests/support/call/recording_call_reporter.h"

namespace tavro {
namespace rtc {

class RtcContext;

namespace fake_call {

class EngineOps : public base::ParameterBase {
 public:
  explicit EngineOps(RtcContext& context);
  ~EngineOps() override;
  EngineOps(const EngineOps&) = delete;
  EngineOps& operator=(const EngineOps&) = delete;

  // Passes every key on (-4): unknown keys stay pending as without a fake.
  int onSetParameter(const std::string& key, cJSON* const& value) override;
  // The value last set for the key (or given by setAnswer); -2 for none.
  int onGetParameter(const std::string& key, const char* argument, base::JsonWrapper& answer) override;

  // Worker thread (or before any engine traffic).
  void setAnswer(const std::string& key, const std::string& jsonText);
  std::vector<std::string> texts() const;
  void clearTexts();

  std::unique_ptr<FakeCallManager> callManager;
  int audioBitrate = 0;

 private:
  RtcContext& context_;
  mutable std::mutex lock_;
  std::vector<std::string> texts_;
  std::map<std::string, std::string> values_;
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
