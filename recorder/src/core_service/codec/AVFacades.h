// Facades through which the service builds its decoder, capturer and
// encoder nodes.
#pragma once

#include "core_service/codec/AVCapturer.h"
#include "core_service/codec/AVIO.h"

namespace tavro {
namespace Corvel2 {

class IAVDecoder : public IAVIO {
 public:
  IAVDecoder();
};

class IAVCapturer : public IAVIO {
 public:
  // The strings are copied; dir null means no files.
  IAVCapturer(AVCapturerHandler* handler, const char* dir, const char* ext, int interval);
};

class IAVEncoder : public IAVIO {
 public:
  // workers >= 1 gives the node a pool of workers named "AVEncoder".
  IAVEncoder(const VideoConfig& video, const AudioConfig& audio, int workers = 0);

  // -1 for settings the encoders cannot use, or once cleaned up.
  int UpdateVideoConfig(const VideoConfig& config);
  int UpdateAudioConfig(const AudioConfig& config);
  void SetVideoUserData(const uint8_t* data, int32_t length);
};

}  // namespace Corvel2
}  // namespace tavro
