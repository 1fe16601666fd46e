// The SDK surface functions that the recorder service calls besides the
// engine itself, answered by the scripted engine.
#include <atomic>

#include "ITavroService.h"
#include "rtc_sdk/src/base/error_descriptions.h"

namespace {

std::atomic<TavroSymbolLoader> g_symbolLoader(nullptr);


}  // namespace

namespace tavro {
namespace base {

const char* ITavroServiceEx::getSdkVersion(int* build) { return getTavroSdkVersion(build); }

// Says plainly that the scripted engine answers.
const char* ITavroServiceEx::getSourceVersion() { return "scripted"; }

}  // namespace base
}  // namespace tavro

extern "C" {

const char* getTavroSdkVersion(int* build) {
  if (build) *build = 972;
  return "3.0.6-scripted";
}

int setTavroSdkExternalSymbolLoader(TavroSymbolLoader loader) {
  g_symbolLoader.store(loader);
  return 0;
}

const char* getTavroSdkErrorDescription(int code) { return tavro::commons::sdk_error_description(code); }

}  // extern "C"
