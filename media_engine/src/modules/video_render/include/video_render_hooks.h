// Process-wide settings the render path reads: the application's render
// factory, the keep-last-frame mode and the stream-switch flag. The front
// sets them; the render streams and modules only read.
#pragma once

#include "media_engine_api.h"

namespace tavro {
namespace media {

IExternalVideoRenderFactory* getVideoRenderFactory();
void setVideoRenderFactory(IExternalVideoRenderFactory* factory);

// Non-zero: a render stream keeps its last picture and shows the start image
// instead of a black one.
int getRenderLastFrameMode();
void setRenderLastFrameMode(int mode);

// While set, render streams do not trace the first picture of each stream.
bool getStreamSwitchFlag();
void setStreamSwitchFlag(bool on);

}  // namespace media
}  // namespace tavro
