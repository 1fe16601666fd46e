// Recorded files are read back after crashes and disk faults: any bytes.
// The reader opens or refuses them, hands out packets whose bytes all lie in
// the packet, and seeks and measures without crashing.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cloud_application_library/avcodec/common/media_packet.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "tests/support/fuzz/fuzz_folder.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

using namespace tavro::avcodec;

namespace {
tavro::fuzz::Folder* g_folder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = new tavro::fuzz::Folder("demux_fuzz");
  std::atexit([] { delete g_folder; });
  av_log_set_level(AV_LOG_QUIET);
  av_max_alloc(64 << 20);  // a header cannot make FFmpeg allocate gigabytes
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the name, so both the MP4 and the TS readers run.
  if (size == 0) return 0;
  const std::string path = g_folder->write(data[0] & 1 ? "in.ts" : "in.mp4", data + 1, size - 1);
  DemuxerConfig config;
  config.file_path = path.c_str();
  IDemuxer* d = CreateDemuxer(config);
  if (d == nullptr) return 0;
  if (d->isOpen()) {
    const int32_t vi = d->videoStreamIndex();
    const int32_t ai = d->audioStreamIndex();
    d->durationMs(vi);
    d->durationMs(ai);
    unsigned sum = 0;
    for (int round = 0; round < 2; ++round) {
      MediaPacket* p = nullptr;
      for (int n = 0; n < 2000 && d->readPacket(&p) == 0; ++n) {
        if (p == nullptr) continue;
        for (uint64_t i = 0; i < p->size; ++i) sum += p->data[i];  // every byte readable
        DestoryMediaPacket(&p);
      }
      d->seek(0, vi);
    }
    if (sum == 1) std::fputc(' ', stderr);  // keep the reads
  }
  DestoryDemuxer(&d);
  return 0;
}
