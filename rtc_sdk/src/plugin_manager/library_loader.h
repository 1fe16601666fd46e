// Opening shared libraries and resolving their symbols, with a process-wide
// external symbol loader that, once installed, answers every lookup instead
// of the dynamic loader.
#pragma once

namespace tavro {
namespace base {
namespace plugin {

// From a symbol name to its address, null when unknown.
typedef void* (*external_symbol_loader)(const char* name);

// Written during static initialisation, before other threads exist.
void setExternalSymbolLoader(external_symbol_loader loader);
external_symbol_loader externalSymbolLoader();

// Lazy binding; logs the outcome. Null on failure.
void* loadLibrary(const char* path);
int unloadLibrary(void* handle);
// Through the external loader when one is installed (the handle is then
// unused); otherwise in the given library; null without either.
void* getSymbolAddress(void* handle, const char* name);

}  // namespace plugin
}  // namespace base
}  // namespace tavro
