// Entry points of the media engine. They create the engine's top-level
// objects, answer version queries, validate video parameters and install the
// process-wide hooks through which frames leave or enter the engine. Every
// hook is a single slot: registering again replaces it, null clears it, and
// the engine never frees what is registered.
#ifndef TAVRO_MEDIA_ENGINE_MEDIA_ENGINE_API_H
#define TAVRO_MEDIA_ENGINE_MEDIA_ENGINE_API_H

#include "ICMFile.h"
#include "IMediaFrameObserver.h"

#if defined(__GNUC__)
#define TAVRO_MEDIA_API __attribute__((visibility("default")))
#else
#define TAVRO_MEDIA_API
#endif

namespace tavro {
namespace base {
class ConfigEngine;
}  // namespace base
namespace config {
class IParameterCollection;
}  // namespace config
namespace media {

class IChatEngine;

// A picture handed to an application renderer; valid only during the call
// unless copied. Planes: 0 Y, 1 U, 2 V.
class IExternalVideoRenderFrame {
 public:
  virtual void release() = 0;
  virtual unsigned char* buffer(int plane) = 0;
  // Creates the destination when *destination is null; the copy belongs to
  // the caller, who frees it with release().
  virtual int copyFrame(IExternalVideoRenderFrame** destination) = 0;
  virtual int convertFrame(int videoType, int sampleSize, unsigned char* buffer) = 0;
  virtual int allocated_size(int plane) const = 0;
  virtual int stride(int plane) const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual unsigned int timestamp() const = 0;
  virtual long long render_time_ms() const = 0;
  virtual bool IsZeroSize() const = 0;

 protected:
  ~IExternalVideoRenderFrame() {}
};

// The view events an application renderer reports back.
class IExternalVideoRenderCallback {
 public:
  virtual void OnViewSizeChanged(int width, int height) = 0;
  virtual void OnWindowReleased() = 0;

 protected:
  ~IExternalVideoRenderCallback() {}
};

class IExternalVideoRenderer {
 public:
  virtual void release() = 0;
  virtual int initialize() = 0;  // 0 = success
  virtual int renderFrame(IExternalVideoRenderFrame* frame, int rotation, bool mirrored) = 0;

 protected:
  ~IExternalVideoRenderer() {}
};

struct ExternalVideoRenderContext {
  IExternalVideoRenderCallback* renderCallback;
  void* view;
  int renderMode;  // the stream's second geometry integer, passed on as given
  int zOrder;
  float left;
  float top;
  float right;
  float bottom;
};

class IExternalVideoRenderFactory {
 public:
  virtual IExternalVideoRenderer* createRenderer(const ExternalVideoRenderContext& context) = 0;

 protected:
  ~IExternalVideoRenderFactory() {}
};

enum MEDIA_SOURCE_TYPE {
  AUDIO_PLAYOUT_SOURCE = 0,    // the legacy push buffer read by the playout mix
  AUDIO_RECORDING_SOURCE = 1,  // the external-capture push buffer
};

// Receives every trace line when installed on the trace service.
class ITraceCallback {
 public:
  virtual void Print(int level, const char* message, int length) = 0;

 protected:
  ~ITraceCallback() {}
};

class ITraceService {
 public:
  virtual void release() = 0;
  virtual int startLogService(const char* fileName, int maxFileSize, unsigned int levelFilter) = 0;
  virtual int startLogService(ITraceCallback* callback, unsigned int levelFilter) = 0;
  virtual int stopLogService() = 0;
  virtual int setLogFile(const char* fileName, int maxFileSize) = 0;
  virtual int setTraceCallback(ITraceCallback* callback) = 0;
  virtual int setLogFilter(unsigned int levelFilter) = 0;
  virtual int log(int level, int moduleId, int instanceId, const char* message) = 0;
  virtual int flushLogFile() = 0;
  virtual int getLogFileName(char* buffer) = 0;  // 1024 bytes
  virtual int setLogFileSize(int size) = 0;

 protected:
  ~ITraceService() {}
};

}  // namespace media
}  // namespace tavro

namespace TavroRTC {
class AudioDeviceMgr;
}  // namespace TavroRTC

// Frame entry of an external video source: (context, pixels, width, height,
// crop left, top, right, bottom, rotation in degrees, time stamp in ms,
// format code).
typedef int (*TavroVideoSourceDeliver)(void* context, const void* buffer, int width, int height,
                                       int cropLeft, int cropTop, int cropRight, int cropBottom,
                                       int rotation, long long timestampMs, int format);
typedef int (*TavroVideoSourceAux)(void* context);
// Extended mode: receives the scaled I420 copy of each frame.
typedef void (*TavroVideoSourceProcess)(unsigned char* yPlane, unsigned char* uPlane,
                                        unsigned char* vPlane, int yStride, int uvStride,
                                        int width, int height, int rotation,
                                        long long timestampMs);

// External video source, created by the RTC engine interface. The engine
// fills deliver, aux and context when the source is registered.
class VideoSource {
 public:
  VideoSource() : deliver(nullptr), aux(nullptr), context(nullptr), process(nullptr) {}
  virtual ~VideoSource() {}

  TavroVideoSourceDeliver deliver;
  TavroVideoSourceAux aux;
  void* context;
  TavroVideoSourceProcess process;
};

class VideoSourceEx : public VideoSource {
 public:
  virtual const char* className() { return "VideoSourceEx"; }
};

// Called once per captured frame with the registered context, the writable
// I420 planes, their strides, the width and the height.
typedef void (*TavroVideoPreProcessor)(void* context, unsigned char* yPlane,
                                       unsigned char* uPlane, unsigned char* vPlane, int yStride,
                                       int uStride, int vStride, int width, int height);

extern "C" {

TAVRO_MEDIA_API tavro::config::IParameterCollection* createParameterCollection(
    tavro::base::ConfigEngine* configEngine);
TAVRO_MEDIA_API tavro::media::IChatEngine* createChatEngine(
    tavro::config::IParameterCollection* parameters, void* reserved1, void* reserved2);
TAVRO_MEDIA_API tavro::media::ITraceService* createTraceService();
TAVRO_MEDIA_API const char* findChatEngineProfile(const char* deviceName);
TAVRO_MEDIA_API const char* getChatEngineVersionEx(int* build);
TAVRO_MEDIA_API const char* getChatEngineVersion();
TAVRO_MEDIA_API const char* getChatEngineSourceVersion();

// Corrects width, height, frame rate and bitrate (bit/s; 0 or -1 lets the
// engine choose) in place and returns the mask of the corrections made:
// 0x01/0x02 width cut to the maximum / raised to the minimum, 0x04/0x08 the
// same for height, 0x10 frame rate cut to 60, 0x20 frame rate 0 raised to 1,
// 0x40/0x80 bitrate cut to the upper / raised to the lower limit.
// parameters may be null.
TAVRO_MEDIA_API int validateVideoParameters(int* width, int* height, int* frameRate,
                                            int* bitrate, bool isCommunication,
                                            tavro::config::IParameterCollection* parameters);

TAVRO_MEDIA_API void registerVideoSource(VideoSource* source);
TAVRO_MEDIA_API void registerVideoSourceEx(VideoSource* source);
TAVRO_MEDIA_API int pushEncodedVideoImage();
TAVRO_MEDIA_API int Set264SPSPPS(const unsigned char* data, int length);
TAVRO_MEDIA_API int registerVideoFrameObserver(tavro::media::IVideoFrameObserver* observer);
TAVRO_MEDIA_API int registerAudioFrameObserver(tavro::media::IAudioFrameObserver* observer);
TAVRO_MEDIA_API int RegisterICMFileObserver(TavroRTC::ICMFileObserver* observer);
TAVRO_MEDIA_API int registerVideoRenderFactory(tavro::media::IExternalVideoRenderFactory* factory);
TAVRO_MEDIA_API void registerVideoPreProcessor(TavroVideoPreProcessor callback, void* context);
TAVRO_MEDIA_API void userManagerPendingView(void* reserved, void* window, unsigned int uid);
TAVRO_MEDIA_API void userManagerBindUserView(unsigned int uid, void* window, int mode,
                                             void* context);
TAVRO_MEDIA_API void userManagerClearRemoteUserViews();
TAVRO_MEDIA_API void userManagerClearUserViews(void* reserved);
TAVRO_MEDIA_API int pushAudioFrame(tavro::media::IAudioFrameObserver::AudioFrame* frame);
TAVRO_MEDIA_API int pushAudioFrameDeprecated(tavro::media::MEDIA_SOURCE_TYPE type,
                                             tavro::media::IAudioFrameObserver::AudioFrame* frame,
                                             bool wrap);
TAVRO_MEDIA_API int pullAudioFrame(tavro::media::IAudioFrameObserver::AudioFrame* frame);

}  // extern "C"

// Ordinary linkage.
TAVRO_MEDIA_API TavroRTC::AudioDeviceMgr* createAudioDeviceMgr(
    tavro::config::IParameterCollection* parameters);

#endif  // TAVRO_MEDIA_ENGINE_MEDIA_ENGINE_API_H
