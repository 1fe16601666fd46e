// Where the sound-card-less devices get their 10 ms timer event. By default
// it is an EventWrapper with its periodic timer; a test installs a source
// whose event it signals by hand.
#pragma once

#include "system_wrappers/interface/event_wrapper.h"

namespace TavroRTC {

using AudioDeviceTimerEventFactory = EventWrapper* (*)(void* context);

// Null restores the default. Takes effect for devices created afterwards.
void SetAudioDeviceTimerEventFactory(AudioDeviceTimerEventFactory factory, void* context);
// A new timer event from the installed source (null on failure).
EventWrapper* CreateAudioDeviceTimerEvent();

}  // namespace TavroRTC
