// Process-wide observer slots of the media engine front, as the scripted
// engine fills them (registered through the entry points of
// media_engine_api.h).
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_MEDIA_FRONT_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_MEDIA_FRONT_H

#include "ICMFile.h"
#include "IMediaFrameObserver.h"

namespace tavro {
namespace scripted {

tavro::media::IVideoFrameObserver* CurrentVideoFrameObserver();
tavro::media::IAudioFrameObserver* CurrentAudioFrameObserver();
TavroRTC::ICMFileObserver* CurrentFileObserver();

}  // namespace scripted
}  // namespace tavro

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_MEDIA_FRONT_H
