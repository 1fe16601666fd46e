// The media engine's process-wide hook slots: three frame/file observers,
// the external render factory (its slot lives with the render path) and
// the video pre-processor. Each is a single
// slot: registering replaces, null clears, nothing registered is freed.
#pragma once

#include "media_engine_api.h"
#include "modules/video_render/include/video_render_hooks.h"

namespace tavro {
namespace media {

IVideoFrameObserver* currentVideoFrameObserver();
IAudioFrameObserver* currentAudioFrameObserver();
TavroRTC::ICMFileObserver* currentICMFileObserver();

// Calls the registered pre-processor on an I420 frame, under its lock (a
// registration waits for a running call); false when none is registered.
bool runVideoPreProcessor(unsigned char* y, unsigned char* u, unsigned char* v, int yStride,
                          int uStride, int vStride, int width, int height);

}  // namespace media
}  // namespace tavro
