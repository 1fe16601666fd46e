// The repair run rebuilds an MP4 that cannot be opened from the TS file
// beside it, after a crash: the TS holds any bytes. The run finishes, leaves
// the TS as it was and writes nothing but the MP4 in the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "cloud_application_library/avcodec/avapp/remux/iremux_app.h"
#include "tests/support/fuzz/fuzz_folder.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

using namespace tavro::avcodec;

namespace {

tavro::fuzz::Folder* g_folder = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = new tavro::fuzz::Folder("repair_fuzz");
  std::atexit([] { delete g_folder; });
  av_log_set_level(AV_LOG_QUIET);
  av_max_alloc(64 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t damaged[] = {0, 0, 0, 8, 'f', 't', 'y', 'p'};
  g_folder->write("r.mp4", damaged, sizeof damaged);
  const std::string ts = g_folder->write("r.ts", data, size);
  RemuxAppConfig config;
  config.src_file_name = g_folder->path().c_str();
  IRemuxApp* remuxer = CreateRemuxer(config);
  remuxer->start();
  remuxer->stop();
  DestoryRemuxer(&remuxer);
  if (tavro::fuzz::Folder::read(ts) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  if (g_folder->clear() != 2) std::abort();  // r.mp4 and r.ts, nothing else
  return 0;
}
