// Test-built engine plug-in: records its load and unload, by its own file
// name, in the file TAVRO_TEST_PLUGIN_LOG names. LOAD_RESULT is its load
// answer; NO_ENTRY_POINTS builds one without them.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void note(const char* what) {
  const char* path = std::getenv("TAVRO_TEST_PLUGIN_LOG");
  Dl_info info;
  if (!path || !dladdr(reinterpret_cast<void*>(&note), &info) || !info.dli_fname) return;
  const char* slash = std::strrchr(info.dli_fname, '/');
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s\n", what, slash ? slash + 1 : info.dli_fname);
    std::fclose(f);
  }
}
}  // namespace

#ifndef NO_ENTRY_POINTS
extern "C" int loadTavroRtcEnginePlugin(void*) {
  note("load");
  return LOAD_RESULT;
}
extern "C" int unloadTavroRtcEnginePlugin(void*) {
  note("unload");
  return 0;
}
#else
extern "C" int somethingElse() { return 0; }
#endif
