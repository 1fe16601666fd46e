// Graph node that encodes raw pictures and PCM of each user stream with
// that stream's own encoder; encoded media and control records pass through.
#pragma once

#include <memory>
#include <mutex>

#include "core_service/codec/AVIO.h"

namespace tavro {
namespace Corvel2 {

class AVEncoder : public AVIO {
 public:
  AVEncoder(const VideoConfig& video, const AudioConfig& audio, int workers = 0);
  ~AVEncoder() override;

  int process(StreamInfo* si, AVData* inData, AVData* outData) override;

  // -1 and nothing changed for settings the encoders cannot use.
  int UpdateVideoConfig(const VideoConfig& config);
  int UpdateAudioConfig(const AudioConfig& config);
  void SetVideoUserData(const uint8_t* data, int32_t length);

 private:
  std::shared_ptr<VideoConfig> videoConfig();
  std::shared_ptr<AudioConfig> audioConfig();

  std::shared_ptr<VideoConfig> video_config_;
  std::shared_ptr<AudioConfig> audio_config_;
  std::mutex config_mutex_;
};

}  // namespace Corvel2
}  // namespace tavro
