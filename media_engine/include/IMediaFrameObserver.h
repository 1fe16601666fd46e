// Observers through which decoded and captured media leave the media engine.
// Frame records own nothing: every pointer refers to engine memory that is
// valid only for the duration of the call, and the observer may change the
// pixels or samples in place.
#ifndef TAVRO_MEDIA_ENGINE_IMEDIA_FRAME_OBSERVER_H
#define TAVRO_MEDIA_ENGINE_IMEDIA_FRAME_OBSERVER_H

#include <memory>

namespace tavro {
namespace media {

// No destructor in the interface: the engine never deletes an observer.
class IVideoFrameObserver {
 public:
  enum VIDEO_FRAME_TYPE {
    FRAME_TYPE_YUV420 = 0,  // planar YUV 4:2:0
  };

  struct VideoFrame {
    int type;  // VIDEO_FRAME_TYPE
    int width;
    int height;
    int yStride;
    int uStride;
    int vStride;
    unsigned char* yBuffer;
    unsigned char* uBuffer;
    unsigned char* vBuffer;
    int rotation;  // degrees: 0, 90, 180 or 270
    long long renderTimeMs;
    int avsyncType;  // 0 when none
    // 1: a picture the decoder held back for reordering and gave up only
    // when the stream ended; more may follow at once.
    int heldBack;
  };

  // A local capture picture before encoding; false drops the frame.
  virtual bool onCaptureVideoFrame(VideoFrame& videoFrame) = 0;
  // A decoded picture of user uid before rendering; false skips rendering.
  virtual bool onRenderVideoFrame(unsigned int uid, VideoFrame& videoFrame) = 0;
  // True from an observer that never changes a decoded picture: it may then
  // be shown the decoder's own planes instead of a copy.
  virtual bool readsRenderFramesOnly() const { return false; }
  // To an observer that reads only, a decoded picture whose planes stay
  // valid and unchanged for as long as `planes` is held: it may keep them
  // past the call instead of copying them.
  virtual bool onRenderVideoFrameHeld(unsigned int uid, VideoFrame& videoFrame,
                                      const std::shared_ptr<const void>& planes) {
    (void)planes;
    return onRenderVideoFrame(uid, videoFrame);
  }

 protected:
  ~IVideoFrameObserver() {}
};

class IAudioFrameObserver {
 public:
  enum AUDIO_FRAME_TYPE {
    FRAME_TYPE_PCM16 = 0,  // interleaved signed 16-bit PCM
  };

  struct AudioFrame {
    int type;  // AUDIO_FRAME_TYPE
    int samples;  // per channel
    int bytesPerSample;  // 2
    int channels;  // 1 or 2
    int samplesPerSec;
    void* buffer;  // samples * channels * bytesPerSample bytes
    long long renderTimeMs;  // 0 when the producer has none
    int avsyncType;  // 0 when none
  };

  // The locally recorded audio; true makes the engine take the record's
  // (possibly changed) samples, false keeps its own.
  virtual bool onRecordAudioFrame(AudioFrame& audioFrame) = 0;
  // The mixed playout of all users; result as for recording.
  virtual bool onPlaybackAudioFrame(AudioFrame& audioFrame) = 0;
  // Recorded and played-back audio mixed together; the result is not used.
  virtual bool onMixedAudioFrame(AudioFrame& audioFrame) = 0;
  // One 10 ms frame of a user's decoded audio before mixing; the result is
  // not used.
  virtual bool onPlaybackAudioFrameBeforeMixing(unsigned int uid, AudioFrame& audioFrame) = 0;

 protected:
  ~IAudioFrameObserver() {}
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_IMEDIA_FRAME_OBSERVER_H
