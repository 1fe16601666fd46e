// The audio device module as the tests hold it: terminated and released
// when the test lets it go.
#pragma once

#include <memory>

#include "modules/audio_device/audio_device_impl.h"

namespace TavroRTC {
namespace test {

struct ModuleRelease {
  void operator()(AudioDeviceModuleImpl* m) const {
    m->Terminate();
    m->Release();
  }
};
using ModulePtr = std::unique_ptr<AudioDeviceModuleImpl, ModuleRelease>;

}  // namespace test
}  // namespace TavroRTC
