#include "chat_engine/video_engine/video_tracks.h"

#include "chat_engine/video_engine/video_engine.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {

namespace {
const TavroRTC::TraceModule kTrackModule = static_cast<TavroRTC::TraceModule>(2);
}  // namespace

VideoSendTrackImpl::~VideoSendTrackImpl() {
  // The engine is going away with its track: no capture restarts here.
  SetCapturer(nullptr);
  output_.reset();
}

bool VideoSendTrackImpl::SetCapturer(IVideoCaptureSource* source) {
  if (source == source_) return true;
  // The old adapter ends its source's run before the new one takes over.
  input_.reset();
  source_ = source;
  if (source_) input_.reset(engine ? engine->makeVideoInput(source_) : new TavroVideoInput(source_, nullptr));
  if (input_ && output_) input_->setPreviewSink(output_.get());
  return true;
}

bool VideoSendTrackImpl::UpdateCapturer(VideoCapturerInterface* capturer) {
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, kTrackModule, 0, "VideoSendTrackImpl::%s capturer=%p",
                       "UpdateCapturer", static_cast<void*>(capturer));
  if (capturer == source_) {
    TavroRTC::Trace::Add(TavroRTC::kTraceWarning, kTrackModule, 0,
                         "VideoSendTrackImpl::%s, Ignore updating the same capturer", "UpdateCapturer");
    return true;
  }
  if (!engine) return SetCapturer(capturer);
  const bool started = engine->captureRequested();
  if (engine->isCapturing()) {
    engine->stopLocalRender();
    engine->stopCapture();
  }
  engine->attachCaptureSource(capturer);
  if (started) engine->startCapture();
  return true;
}

bool VideoSendTrackImpl::UpdateRenderer(VideoRendererInterface* renderer) {
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, kTrackModule, 0, "VideoSendTrackImpl::%s, renderer=%p",
                       "UpdateRenderer", static_cast<void*>(renderer));
  if (renderer == this->renderer()) {
    TavroRTC::Trace::Add(TavroRTC::kTraceWarning, kTrackModule, 0,
                         "VideoSendTrackImpl::%s, Ignore updating the same renderer", "UpdateRenderer");
    return true;
  }
  if (engine && engine->isLocalRendering()) engine->stopLocalRender();
  std::unique_ptr<TavroVideoOutput> next(renderer ? new TavroVideoOutput(renderer) : nullptr);
  if (input_) input_->setPreviewSink(next.get());
  output_ = std::move(next);
  if (engine && engine->isCapturing()) engine->startLocalRender();
  return true;
}

VideoRendererInterface* VideoReceiveTrackImpl::renderer() const {
  std::lock_guard<std::mutex> lock(lock_);
  return output_ ? output_->renderer() : nullptr;
}

bool VideoReceiveTrackImpl::UpdateRenderer(VideoRendererInterface* renderer) {
  TavroRTC::Trace::Add(TavroRTC::kTraceStateInfo, kTrackModule, 0,
                       "VideoReceiveTrackImpl::%s, track_id=%d, renderer=%p", "UpdateRenderer",
                       static_cast<int>(trackId), static_cast<void*>(renderer));
  if (renderer == this->renderer()) {
    TavroRTC::Trace::Add(TavroRTC::kTraceWarning, kTrackModule, 0,
                         "VideoReceiveTrackImpl::%s, Ignore updating the same renderer", "UpdateRenderer");
    return true;
  }
  rendering_flag_ = 0;
  const bool restart = rendering();
  if (restart && engine) engine->stopRemoteRenderWithUid(trackId);
  {
    std::lock_guard<std::mutex> lock(lock_);
    output_.reset(renderer ? new TavroVideoOutput(renderer) : nullptr);
  }
  if (!renderer) return true;
  if (restart && engine) engine->startRemoteRender(trackId);
  rendering_flag_ = 1;
  return true;
}

}  // namespace tavro
