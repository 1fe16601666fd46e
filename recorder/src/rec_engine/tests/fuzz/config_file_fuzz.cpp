// The configuration file is the customer's text: any bytes. Loading never
// crashes or throws; a key of another type than asked for reads as absent
// (0 or empty); a file that is not used answers nothing; the watermark list
// has one entry per element and is freed again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/config_manager.h"
#include "rec_engine/ferrowin.h"
#include "tests/support/fuzz/fuzz_folder.h"

namespace {

tavro::fuzz::Folder* g_folder = nullptr;

// Every key the engine and the argument vector ask the file for.
const char* const kKeys[] = {
    "Audio_Only_Record", "Audio_Sample_Rate", "Avsync_Type", "Chunk_Time_Span", "Enable_Fesk",
    "Log_Module", "Pcm_Sample_Rate", "Recording_Dir", "Secondary_Recorder", "audioUidList",
    "log_ver", "videoUidList", "watermark", "Recordng_Dir", ""};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = new tavro::fuzz::Folder("config_fuzz");
  std::atexit([] { delete g_folder; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = g_folder->write("cfg.json", data, size);
  static tavro::base::ConfigManager mgr;
  tavro::recording::Ferrowin cfg(mgr, path);
  cfg.init();
  for (const char* key : kKeys) {
    if (!cfg.hasUIntConfig(key) && cfg.getUIntConfig(key) != 0) std::abort();
    if (!cfg.hasIntConfig(key) && cfg.getIntConfig(key) != 0) std::abort();
    if (!cfg.hasStringConfig(key) && !cfg.getStringConfig(key).empty()) std::abort();
    const std::string text = cfg.getValueText(key);
    if (!cfg.loaded() && (cfg.hasUIntConfig(key) || cfg.hasStringConfig(key) || !text.empty())) {
      std::abort();
    }
  }
  const uint32_t n = cfg.getWatermarkConfigNumber();
  tavro::linuxsdk::WatermarkConfig* marks = cfg.getWatermarkConfig();
  if ((marks == nullptr) != (n == 0)) std::abort();
  if (marks != nullptr) cfg.putWatermarkConfig(marks);
  return 0;
}
