// The media engine interface an application gets from the RTC engine's
// queryInterface (number 4): frame observers, pushed audio and an external
// video source fed with the application's own pictures.
#ifndef TAVRO_MEDIA_ENGINE_IMEDIA_ENGINE_H
#define TAVRO_MEDIA_ENGINE_IMEDIA_ENGINE_H

#include "IMediaFrameObserver.h"
#include "media_engine_api.h"

namespace tavro {
namespace media {

// A picture the application pushes. Only type 1 (raw pixels) is taken.
struct ExternalVideoFrame {
  enum VIDEO_BUFFER_TYPE { VIDEO_BUFFER_RAW_DATA = 1 };
  // The format codes the source pipeline converts from.
  enum VIDEO_PIXEL_FORMAT {
    VIDEO_PIXEL_I420 = 1,
    VIDEO_PIXEL_NV21 = 3,
    VIDEO_PIXEL_NV12 = 8,
  };

  int type;
  int format;
  void* buffer;
  int width;
  int height;
  int cropLeft;
  int cropTop;
  int cropRight;
  int cropBottom;
  int rotation;  // degrees: 0, 90, 180 or 270
  long long timestamp;  // ms
};

class IMediaEngine {
 public:
  // The engine owns the object: this does nothing.
  virtual void release() = 0;
  virtual int registerAudioFrameObserver(IAudioFrameObserver* observer) = 0;
  virtual int registerVideoFrameObserver(IVideoFrameObserver* observer) = 0;
  virtual int registerVideoRenderFactory(IExternalVideoRenderFactory* factory) = 0;
  virtual int pushAudioFrame(MEDIA_SOURCE_TYPE type, IAudioFrameObserver::AudioFrame* frame,
                             bool wrap) = 0;
  virtual int pushAudioFrame(IAudioFrameObserver::AudioFrame* frame) = 0;
  virtual int pullAudioFrame(IAudioFrameObserver::AudioFrame* frame) = 0;
  // Switches the engine to (or away from) the pushed pictures; 0.
  virtual int setExternalVideoSource(bool enable, bool useTexture) = 0;
  // 0; -2 without a frame or pixels; -4 for a type other than 1; -7 while
  // no external source is set.
  virtual int pushVideoFrame(ExternalVideoFrame* frame) = 0;

 protected:
  ~IMediaEngine() {}
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_IMEDIA_ENGINE_H
