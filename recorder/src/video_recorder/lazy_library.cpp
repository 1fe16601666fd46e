#include "lazy_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace tavro {
namespace lazy {

void* open(const char* stem, int major) {
  const std::string name = std::string("lib") + stem + ".so." + std::to_string(major);
  void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) std::fprintf(stderr, "Quintrel: cannot load %s: %s\n", name.c_str(), dlerror());
  return h;
}

void* symbol(void* handle, const char* stem, const char* name) {
  void* p = handle ? dlsym(handle, name) : nullptr;
  if (handle && !p) std::fprintf(stderr, "Quintrel: %s not found in lib%s\n", name, stem);
  return p;
}

}  // namespace lazy
}  // namespace tavro
