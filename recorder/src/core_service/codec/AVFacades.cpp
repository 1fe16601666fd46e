#include "core_service/codec/AVFacades.h"

#include "core_service/codec/AVDecoder.h"
#include "core_service/codec/AVEncoder.h"

namespace tavro {
namespace Corvel2 {

IAVDecoder::IAVDecoder() { node_ = new AVDecoder(); }

IAVCapturer::IAVCapturer(AVCapturerHandler* handler, const char* dir, const char* ext,
                         int interval) {
  node_ = new AVCapturer(handler, dir, ext, interval);
}

IAVEncoder::IAVEncoder(const VideoConfig& video, const AudioConfig& audio, int workers) {
  node_ = new AVEncoder(video, audio, workers);
}

int IAVEncoder::UpdateVideoConfig(const VideoConfig& config) {
  return node_ ? static_cast<AVEncoder*>(node_)->UpdateVideoConfig(config) : -1;
}

int IAVEncoder::UpdateAudioConfig(const AudioConfig& config) {
  return node_ ? static_cast<AVEncoder*>(node_)->UpdateAudioConfig(config) : -1;
}

void IAVEncoder::SetVideoUserData(const uint8_t* data, int32_t length) {
  if (node_) static_cast<AVEncoder*>(node_)->SetVideoUserData(data, length);
}

}  // namespace Corvel2
}  // namespace tavro
