#include "chat_engine/video_engine/video_tracks.h"

#include "chat_engine/video_engine/video_engine.h"

namespace tavro {

bool VideoSendTrackImpl::UpdateCapturer(IVideoCaptureSource* source) {
  if (source == source_) return true;
  // The old adapter ends its source's run before the new one takes over.
  input_.reset();
  source_ = source;
  if (source_) input_.reset(new TavroVideoInput(source_, engine));
  return true;
}

}  // namespace tavro
