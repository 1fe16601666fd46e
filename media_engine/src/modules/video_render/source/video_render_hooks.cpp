#include "modules/video_render/include/video_render_hooks.h"

#include <atomic>

namespace tavro {
namespace media {
namespace {

std::atomic<IExternalVideoRenderFactory*> g_render_factory{nullptr};
// The participant table's default until the video engine configures it.
std::atomic<int> g_render_last_frame_mode{1};
std::atomic<bool> g_stream_switch_flag{false};

}  // namespace

IExternalVideoRenderFactory* getVideoRenderFactory() { return g_render_factory.load(); }
void setVideoRenderFactory(IExternalVideoRenderFactory* factory) { g_render_factory.store(factory); }
int getRenderLastFrameMode() { return g_render_last_frame_mode.load(); }
void setRenderLastFrameMode(int mode) { g_render_last_frame_mode.store(mode); }
bool getStreamSwitchFlag() { return g_stream_switch_flag.load(); }
void setStreamSwitchFlag(bool on) { g_stream_switch_flag.store(on); }

}  // namespace media
}  // namespace tavro
