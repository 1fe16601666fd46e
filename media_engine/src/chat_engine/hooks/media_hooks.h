// The media engine's process-wide hook slots: three frame/file observers,
// the external render factory and the video pre-processor. Each is a single
// slot: registering replaces, null clears, nothing registered is freed.
#pragma once

#include "media_engine_api.h"

namespace tavro {
namespace media {

IVideoFrameObserver* currentVideoFrameObserver();
IAudioFrameObserver* currentAudioFrameObserver();
TavroRTC::ICMFileObserver* currentICMFileObserver();
IExternalVideoRenderFactory* getVideoRenderFactory();

// Calls the registered pre-processor on an I420 frame, under its lock (a
// registration waits for a running call); false when none is registered.
bool runVideoPreProcessor(unsigned char* y, unsigned char* u, unsigned char* v, int yStride,
                          int uStride, int vStride, int width, int height);

}  // namespace media
}  // namespace tavro
