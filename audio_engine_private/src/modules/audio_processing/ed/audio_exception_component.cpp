#include "ed/audio_exception_component.h"

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

AudioExceptionComponent::~AudioExceptionComponent() { TAVRO_CHECK(mInitialized == false); }

}  // namespace TavroRTC
