#include "rtc_sdk/src/main/media_engine_impl.h"

#include "rtc_sdk/src/chat_engine/media_engine_facade.h"

namespace tavro {
namespace media {

MediaEngineImpl::~MediaEngineImpl() {
  std::lock_guard<std::mutex> lock(source_lock_);
  // The media engine keeps the registered pointer: it must not outlive us.
  if (source_) rtc::RegisterVideoSource(nullptr);
  source_.reset();
}

int MediaEngineImpl::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  return rtc::RegisterAudioFrameObserver(observer);
}

int MediaEngineImpl::registerVideoFrameObserver(IVideoFrameObserver* observer) {
  return rtc::RegisterVideoFrameObserver(observer);
}

int MediaEngineImpl::registerVideoRenderFactory(IExternalVideoRenderFactory* factory) {
  return rtc::RegisterVideoRenderFactory(factory);
}

int MediaEngineImpl::pushAudioFrame(MEDIA_SOURCE_TYPE type, IAudioFrameObserver::AudioFrame* frame,
                                    bool) {
  return rtc::PushAudioFrame(type, frame, false);
}

int MediaEngineImpl::pushAudioFrame(IAudioFrameObserver::AudioFrame* frame) {
  return rtc::PushAudioFrame(frame);
}

int MediaEngineImpl::pullAudioFrame(IAudioFrameObserver::AudioFrame* frame) {
  return rtc::PullAudioFrame(frame);
}

int MediaEngineImpl::setExternalVideoSource(bool enable, bool) {
  std::lock_guard<std::mutex> lock(source_lock_);
  if (enable) {
    if (!source_) source_.reset(new VideoSourceEx());
    rtc::RegisterVideoSourceEx(source_.get());
  } else if (source_) {
    rtc::RegisterVideoSource(nullptr);
    source_.reset();
  }
  return 0;
}

int MediaEngineImpl::pushVideoFrame(ExternalVideoFrame* frame) {
  if (frame == nullptr || frame->buffer == nullptr) return -2;
  std::lock_guard<std::mutex> lock(source_lock_);
  if (!source_ || source_->deliver == nullptr) return -7;
  if (frame->type != ExternalVideoFrame::VIDEO_BUFFER_RAW_DATA) return -4;
  source_->deliver(source_->context, frame->buffer, frame->width, frame->height, frame->cropLeft,
                   frame->cropTop, frame->cropRight, frame->cropBottom, frame->rotation,
                   frame->timestamp, frame->format);
  return 0;
}

}  // namespace media
}  // namespace tavro
