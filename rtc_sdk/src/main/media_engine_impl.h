// The media engine interface of one RTC engine: observers and audio go to
// the media engine's entry points; one external video source takes the
// application's pictures.
#pragma once

#include <memory>
#include <mutex>

#include "IMediaEngine.h"

namespace tavro {
namespace media {

class MediaEngineImpl : public IMediaEngine {
 public:
  MediaEngineImpl() = default;
  // Leaves external-source mode before the source goes.
  virtual ~MediaEngineImpl();
  MediaEngineImpl(const MediaEngineImpl&) = delete;
  MediaEngineImpl& operator=(const MediaEngineImpl&) = delete;

  void release() override {}
  int registerAudioFrameObserver(IAudioFrameObserver* observer) override;
  int registerVideoFrameObserver(IVideoFrameObserver* observer) override;
  int registerVideoRenderFactory(IExternalVideoRenderFactory* factory) override;
  int pushAudioFrame(MEDIA_SOURCE_TYPE type, IAudioFrameObserver::AudioFrame* frame,
                     bool wrap) override;
  int pushAudioFrame(IAudioFrameObserver::AudioFrame* frame) override;
  int pullAudioFrame(IAudioFrameObserver::AudioFrame* frame) override;
  int setExternalVideoSource(bool enable, bool useTexture) override;
  int pushVideoFrame(ExternalVideoFrame* frame) override;

 private:
  std::unique_ptr<VideoSourceEx> source_;
  std::mutex source_lock_;
};

}  // namespace media
}  // namespace tavro
