#include "modules/video_coding/main/interface/video_coding.h"

namespace TavroRTC {

VideoCodingModule* VideoCodingModule::Create(const Config* config, int32_t id) {
  if (creator_) return creator_(config, id);
  return nullptr;
}

void VideoCodingModule::Destroy(VideoCodingModule* module) { delete module; }

}  // namespace TavroRTC
