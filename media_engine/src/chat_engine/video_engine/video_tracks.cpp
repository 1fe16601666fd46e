#include "chat_engine/video_engine/video_tracks.h"

namespace tavro {

bool VideoSendTrackImpl::UpdateCapturer(IVideoCaptureSource* source) {
  source_ = source;
  return true;
}

}  // namespace tavro
