#include "modules/utility/interface/codec_mode.h"

#include <atomic>

namespace TavroRTC {
namespace {

std::atomic<bool> g_evp_codec_mode{true};
std::atomic<int> g_media_engine_mode{1};

}  // namespace

bool IsEvpCodecMode() { return g_evp_codec_mode.load(); }

void SetEvpCodecMode(bool evp) { g_evp_codec_mode.store(evp); }

int MediaEngineModeValue() { return g_media_engine_mode.load(); }

void SetMediaEngineModeValue(int mode) { g_media_engine_mode.store(mode); }

}  // namespace TavroRTC
