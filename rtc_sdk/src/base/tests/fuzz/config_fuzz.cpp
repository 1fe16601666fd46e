// libFuzzer entry point of the registry's set and get requests.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "rtc_sdk/src/base/parameter_helper.h"

using namespace tavro::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ConfigEngine r;
  ParameterHelper<int> i(&r, "k.i", 0);
  ParameterHelper<unsigned> u(&r, "k.u", 0u);
  ParameterHelper<std::string> s(&r, "k.s");
  ParameterHelper<JsonWrapper> j(&r, "k.j");
  ParameterHelper3<int, std::string, int> t(&r, "k.t");
  ListParameterHelper<std::list<unsigned short>> l(&r, "k.l");
  TriggerParameterHelperWithExternalObserver<double> d(&r, "k.d");
  r.onSetParameters(nullptr, text, true, true, "");
  ParameterHelper<bool> late(&r, "k.b", false);  // takes a pending value, if any
  ListParameterHelper2<std::list<std::string>, std::string> prefix(&r, "k.p");
  r.registerHandler2("k.", &prefix);
  JsonWrapper answer;
  r.onGetParameters(text, answer);
  r.unregisterHandler2("k.");
  return 0;
}
