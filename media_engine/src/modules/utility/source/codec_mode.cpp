#include "modules/utility/interface/codec_mode.h"

#include <atomic>

namespace TavroRTC {
namespace {

std::atomic<bool> g_evp_codec_mode{true};
std::atomic<int> g_media_engine_mode{1};
std::atomic<int> g_application_mode{0};
std::atomic<bool> g_live_role_codec_mode{false};

}  // namespace

bool IsEvpCodecMode() { return g_evp_codec_mode.load(); }

void SetEvpCodecMode(bool evp) { g_evp_codec_mode.store(evp); }

int MediaEngineModeValue() { return g_media_engine_mode.load(); }

void SetMediaEngineModeValue(int mode) { g_media_engine_mode.store(mode); }

int ProcessApplicationMode() { return g_application_mode.load(); }

void SetProcessApplicationMode(int mode) { g_application_mode.store(mode); }

bool IsLiveRoleCodecMode() { return g_live_role_codec_mode.load(); }

void SetLiveRoleCodecMode(bool on) { g_live_role_codec_mode.store(on); }

}  // namespace TavroRTC
