#include "tests/support/call/fake_call_engine_context.h"

namespace tavro {
namespace rtc {
namespace fake_call {

int FakeCallEngineContext::applyCallParameters(commons::cjson::JsonWrapper& object, bool silent,
                                               const std::string& tag) {
  if (silent)
    silentSets.push_back(object.toString());
  else
    tags.push_back(tag + " " + object.toString());
  return registry.onSetParameters(this, object, false, silent, false, tag);
}

void FakeCallEngineContext::onApiCallExecuted(int err, const char* api, const char*) {
  if (suppressed_) return;
  events.push_back("onApiCallExecuted " + std::to_string(err) + " " + (api ? api : ""));
}

int FakeCallEngineContext::set(const std::string& text) {
  return registry.onSetParameters(this, text, false, false, "");
}

int FakeCallEngineContext::count(const std::string& part) const {
  int n = 0;
  for (const std::string& e : events)
    if (e.find(part) != std::string::npos) ++n;
  return n;
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
