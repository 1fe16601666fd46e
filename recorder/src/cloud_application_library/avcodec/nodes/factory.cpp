#include "cloud_application_library/avcodec/nodes/factory.h"

#include <atomic>
#include <mutex>

#include "cloud_application_library/avcodec/nodes/format/ff_demuxer.h"
#include "cloud_application_library/avcodec/nodes/format/ff_muxer.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_log.h"
#include "cloud_application_library/avcodec/nodes/format/mem_muxer.h"
#include "cloud_application_library/avcodec/nodes/format/mp4v2_muxer.h"
#include "cloud_application_library/avcodec/nodes/format/simple_muxer.h"

namespace tavro {
namespace avcodec {

namespace {

std::mutex g_hook_mutex;
MuxerFactoryHook g_hook = nullptr;
void* g_hook_context = nullptr;

std::once_flag g_init_once;
std::atomic<int> g_init_runs{0};

}  // namespace

IMuxer* CreateMuxer(const MuxerConfig& config) {
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    if (g_hook != nullptr) return g_hook(config, g_hook_context);
  }
  switch (config.type) {
    case MUXER_MP4V2:
      return new Mp4v2Muxer(config);
    case MUXER_MEMORY:
      return new MemMuxer(config);
    case MUXER_RAW:
      return new SimpleMuxer(config);
    default:
      return new FFMuxer(config);
  }
}

void DestoryMuxer(IMuxer** muxer) {
  if (muxer == nullptr || *muxer == nullptr) return;
  delete *muxer;
  *muxer = nullptr;
}

IDemuxer* CreateDemuxer(const DemuxerConfig& config) { return new Demuxer(config); }

void DestoryDemuxer(IDemuxer** demuxer) {
  if (demuxer == nullptr || *demuxer == nullptr) return;
  delete *demuxer;
  *demuxer = nullptr;
}

int32_t GlobalInit() {
  // FFmpeg registers its formats and codecs itself now; what stays is sending
  // FFmpeg's own log lines to the library's printer.
  std::call_once(g_init_once, [] {
    InstallFFmpegLogForwarding();
    g_init_runs.fetch_add(1);
  });
  return 0;
}

int GlobalInitRunCount() { return g_init_runs.load(); }

MuxerFactoryHook SetMuxerFactoryHook(MuxerFactoryHook hook, void* context) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  MuxerFactoryHook previous = g_hook;
  g_hook = hook;
  g_hook_context = context;
  return previous;
}

}  // namespace avcodec
}  // namespace tavro
