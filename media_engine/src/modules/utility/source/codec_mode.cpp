#include "modules/utility/interface/codec_mode.h"

#include <atomic>

namespace TavroRTC {
namespace {

std::atomic<bool> g_evp_codec_mode{true};

}  // namespace

bool IsEvpCodecMode() { return g_evp_codec_mode.load(); }

void SetEvpCodecMode(bool evp) { g_evp_codec_mode.store(evp); }

}  // namespace TavroRTC
