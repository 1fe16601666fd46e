#include "rtc_sdk/src/plugin_manager/library_loader.h"

#include <dlfcn.h>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace base {
namespace plugin {

namespace {
external_symbol_loader g_external_loader = nullptr;
}

void setExternalSymbolLoader(external_symbol_loader loader) { g_external_loader = loader; }

external_symbol_loader externalSymbolLoader() { return g_external_loader; }

void* loadLibrary(const char* path) {
  if (!path) return nullptr;
  // An empty name would open the program itself rather than a plug-in.
  if (!*path) {
    commons::log(commons::LOG_FILTER_INFO, "failed to load lib '%s', %s", path, "empty path");
    return nullptr;
  }
  void* handle = dlopen(path, RTLD_LAZY);
  if (handle) {
    commons::log(commons::LOG_FILTER_INFO, "loaded lib '%s'", path);
  } else {
    const char* why = dlerror();
    commons::log(commons::LOG_FILTER_INFO, "failed to load lib '%s', %s", path, why ? why : "");
  }
  return handle;
}

int unloadLibrary(void* handle) { return handle ? dlclose(handle) : 0; }

void* getSymbolAddress(void* handle, const char* name) {
  if (!name) return nullptr;
  if (g_external_loader) return g_external_loader(name);
  if (!handle) return nullptr;
  return dlsym(handle, name);
}

}  // namespace plugin
}  // namespace base
}  // namespace tavro
