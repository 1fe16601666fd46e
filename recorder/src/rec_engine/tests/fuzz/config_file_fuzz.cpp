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

namespace {

std::string g_path;

// Every key the engine and the argument vector ask the file for.
const char* const kKeys[] = {
    "Audio_Only_Record", "Audio_Sample_Rate", "Avsync_Type", "Chunk_Time_Span", "Enable_Fesk",
    "Log_Module", "Pcm_Sample_Rate", "Recording_Dir", "Secondary_Recorder", "audioUidList",
    "log_ver", "videoUidList", "watermark", "Recordng_Dir", ""};

void remove_dir() {
  std::remove(g_path.c_str());
  ::rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char shm[] = "/dev/shm/config_fuzz_XXXXXX";
  char tmp[] = "/tmp/config_fuzz_XXXXXX";
  const char* dir = ::mkdtemp(shm);
  if (dir == nullptr) dir = ::mkdtemp(tmp);
  if (dir == nullptr) std::abort();
  g_path = std::string(dir) + "/cfg.json";
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static tavro::base::ConfigManager mgr;
  tavro::recording::Ferrowin cfg(mgr, g_path);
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
