// The video engine's public interface: 131 operations in slot order (the
// destructor pair counts as 1 and 2). Other components refer to them by
// these numbers, so the order is part of the interface.
#ifndef TAVRO_MEDIA_ENGINE_IVIDEO_ENGINE_H
#define TAVRO_MEDIA_ENGINE_IVIDEO_ENGINE_H

#include <stdint.h>

#include "IVideoListener.h"
#include "video_track_interface.h"

namespace TavroRTC {
class I420VideoFrame;
class TextureVideoFrame;
struct RTPHeader;
struct TavroRtcRTPHeader;
}  // namespace TavroRTC

namespace tavro {
using IVideoCaptureSource = VideoCapturerInterface;
namespace media {

// Visual quality figures of the send coding module.
struct VideoQualityStats {
  int32_t values[4];
};

// The send options the adapter reports at the start of video.
struct VideoSendOptions {
  uint8_t dynamicPacing;  // on only in live mode
  uint8_t fecEnabled;
  int32_t fecMethod;
};

class IVideoEngine {
 public:
  // A camera format as the engine reports it.
  struct CaptureCapability {
    int32_t width;
    int32_t height;
    int32_t max_frame_rate;
    int32_t raw_type;
    int32_t codec_type;
    int32_t expected_delay_ms;
    bool interlaced;
  };
  // How much a camera's pictures are turned, in degrees.
  enum RotateCapturedFrame {
    RotateCapturedFrame_0 = 0,
    RotateCapturedFrame_90 = 90,
    RotateCapturedFrame_180 = 180,
    RotateCapturedFrame_270 = 270
  };

  virtual ~IVideoEngine() {}                                                      // 1, 2
  virtual int Init() = 0;                                                         // 3
  virtual int terminate() = 0;                                                    // 4
  virtual int receiveNetPacket(unsigned int uid, const IVideoListener::PacketInfo& packet) = 0;  // 5
  virtual int receiveBackChannelPacket(unsigned int uid, const uint8_t* data, int length,
                                       bool live) = 0;                            // 6
  // type: the receiver's feedback kind (1-6).
  virtual int receiveVideoFeedbackPacket(int type, unsigned int uid, const uint8_t* data,
                                         int length) = 0;                         // 7
  virtual int periodicStatistics() = 0;                                           // 8
  virtual int setVideoListener(IVideoListener* listener) = 0;                     // 9
  virtual int clearVideoListener() = 0;                                           // 10
  virtual int checkRemoteStreams() = 0;                                           // 11
  virtual int startCapture() = 0;                                                 // 12
  virtual int stopCapture() = 0;                                                  // 13
  virtual bool isCapturing() = 0;                                                 // 14
  virtual bool isCapturingNoWait() = 0;                                           // 15
  virtual int reserved16() = 0;                                                   // 16
  virtual int startRemoteRender(unsigned int uid) = 0;                            // 17
  virtual int stopRemoteRender() = 0;                                             // 18
  virtual bool isRemoteRendering() = 0;                                           // 19
  virtual int startLocalRender() = 0;                                             // 20
  virtual int stopLocalRender() = 0;                                              // 21
  virtual int numOfCodecs() = 0;                                                  // 22
  virtual int getCodecInfo(int index, char* name, int nameLength, int* payloadType) = 0;  // 23
  virtual int numOfCodecSizes() = 0;                                              // 24
  virtual int getCodecSizeInfo(int index, char* text, int textLength) = 0;        // 25
  virtual int getVisualQualityStats(VideoQualityStats* stats) = 0;                // 26
  virtual int setCodec(int index) = 0;                                            // 27
  virtual int setCodecResolution(int width, int height) = 0;                      // 28
  virtual int setCodecHardware(bool hardware) = 0;                                // 29
  virtual int setMaxVideoBitrate(unsigned int bps) = 0;                           // 30
  virtual int getSendTargetBitRate() = 0;                                         // 31
  virtual int RequestEncodeKeyFrame() = 0;                                        // 32
  virtual int setVideoParameters(int width, int height, int frameRate, int minFrameRate,
                                 int bitrate, int orientationMode, int degradation,
                                 int minBitrate) = 0;                             // 33
  virtual int updateVideoBitrate(int maxBitrate, int minBitrate) = 0;             // 34
  virtual int setCodecRates(int kbps, int frameRate) = 0;                         // 35
  virtual int requestRemoteKeyFrame(unsigned int uid, int streamType) = 0;        // 36
  virtual int numOfCaptureDevices() = 0;                                          // 37
  virtual int GetDeviceName(int index, char* name, int nameLength, char* uniqueId,
                            int uniqueIdLength) = 0;                              // 38
  virtual int startScreenCaptureScreen(const char* json) = 0;                     // 39
  virtual int startScreenCaptureWindow(const char* json) = 0;                     // 40
  virtual int setScreenCaptureContentHint(int hint) = 0;                          // 41
  virtual int changeScreenCaptureParameters(const char* json) = 0;                // 42
  virtual int changeScreenCaptureRegion(const char* json) = 0;                    // 43
  virtual int stopScreenCapture() = 0;                                            // 44
  virtual int setCaptureDevice(int index) = 0;                                    // 45
  virtual int setCaptureDevice(const char* uniqueId) = 0;                         // 46
  // A remote user asks for our high (0) or low (1) stream; -1 for an unknown user.
  virtual int requestLowStream(unsigned int uid, int streamType) = 0;             // 47
  virtual int setRemoteVideoStreamType(unsigned int uid, int streamType) = 0;     // 48
  virtual int setApplicationMinimumDelay(unsigned int uid, int delayMs) = 0;      // 49
  virtual int setActualSendBitrate(int a, int b) = 0;                             // 50
  virtual int notifyNetworkType(unsigned int uid, int networkType) = 0;           // 51
  virtual int getAvSyncFigures(unsigned int uid, int* values, int count) = 0;     // 52
  virtual void setPeerVideoMuteStatus(unsigned int uid, bool muted) = 0;          // 53
  virtual VideoSendTrack* CreateVideoSendTrack() = 0;                             // 54
  // Null when the track cannot be made.
  virtual VideoReceiveTrack* CreateVideoReceiveTrack(unsigned int uid) = 0;       // 55
  virtual int DestroyVideoReceiveTrack(unsigned int uid) = 0;                     // 56
  // 0 camera, 1 screen, 2 external push; the engine keeps them.
  virtual VideoCapturerInterface* CreateTavroDefaultCapture(int captureType) = 0; // 57
  virtual void reserved58() = 0;                                                  // 58
  // A new built-in renderer each call; back through ReleaseDefaultRender.
  virtual VideoRendererInterface* CreateTavroDefaultRender(unsigned int uid, void* view) = 0;  // 59
  virtual void destroyAdapter(void* adapter) = 0;                                 // 60
  virtual int attachCaptureSource(IVideoCaptureSource* source) = 0;               // 61
  virtual int setVideoWatermark(const char* pngPath, int x, int y, int width, int height) = 0;  // 62
  virtual int getSendOptions(VideoSendOptions* options) = 0;                      // 63
  virtual int updateCodec(int index, int width, int height) = 0;                  // 64
  virtual int stopRemoteRenderWithUid(unsigned int uid) = 0;                      // 65
  virtual bool isLocalRendering() = 0;                                            // 66
  virtual int onVideoRexferStatus(bool enabled, int a, int b, int c, int d) = 0;  // 67
  virtual int setRenderMode(unsigned int uid, int mode) = 0;                      // 68
  virtual int setViewOrientation(unsigned int uid, int orientation) = 0;          // 69
  virtual int validateVideoParameters(int* width, int* height, int* frameRate,
                                      int* bitrate) = 0;                          // 70
  virtual int queueSetCodec(int index, uint16_t width, uint16_t height) = 0;      // 71
  virtual int updateCodecRequest(int index) = 0;                                  // 72
  virtual int setSendFecLevel(int level) = 0;                                     // 73
  virtual const char* stateJson() = 0;                                            // 74
  virtual void OnDeviceStateChanged(const char* deviceId, int state) = 0;         // 75
  virtual void DeliverFrame(int captureId, TavroRTC::I420VideoFrame* frame, int csrcCount,
                            const uint32_t* csrcs) = 0;                           // 76
  virtual void DeliverTexture(int captureId, TavroRTC::TextureVideoFrame* frame,
                              int csrcCount, const uint32_t* csrcs) = 0;          // 77
  virtual bool OnCaptureFrameHook(TavroRTC::I420VideoFrame* frame) = 0;           // 78
  virtual void DelayChanged(int captureId, int delayMs) = 0;                      // 79
  virtual int GetPreferedFrameSettings(int* width, int* height, int* frameRate) = 0;  // 80
  virtual void ProviderDestroyed(int captureId) = 0;                              // 81
  virtual int setCaptureFollowsCodec(bool follow) = 0;                            // 82
  virtual int ResetVideoReceiver(unsigned int uid) = 0;                           // 83
  virtual int SendEncodedFrame(int frameType, uint32_t timestamp, int64_t captureTimeMs,
                               const uint8_t* data, uint32_t length, int width, int height,
                               int rotation, uint32_t frameNumber, int qp,
                               int streamIndex) = 0;                              // 84
  virtual int EncodedSEI(char** buffer, int* length) = 0;                         // 85
  virtual int QuerySEI(char** buffer, int* length, int64_t timestampMs, int frameType,
                       int streamIndex, bool shared) = 0;                         // 86
  virtual int ReceivedSEI(char* data, int size, unsigned int uid, int64_t timestampMs) = 0;  // 87
  virtual int SendStatistics(uint32_t bitrate, uint32_t frameRate) = 0;           // 88
  virtual int RequestKeyFrame(unsigned int uid, int streamType) = 0;              // 89
  virtual int SliceLossIndicationRequest(uint64_t pictureId) = 0;                 // 90
  virtual int FrameToRender(unsigned int uid, TavroRTC::I420VideoFrame& frame) = 0;  // 91
  virtual int ReceivedDecodedReferenceFrame(uint64_t pictureId) = 0;              // 92
  virtual void ReceivedDecodedFrame(uint64_t pictureId) = 0;                      // 93
  virtual int ReceiveStatistics(uint32_t bitrate, uint32_t frameRate) = 0;        // 94
  virtual void DecoderTiming(int decodeMs, int maxDecodeMs, int currentDelayMs,
                             int targetDelayMs, int jitterBufferMs, int minPlayoutMs,
                             int renderDelayMs) = 0;                              // 95
  virtual int reserved96() = 0;                                                   // 96
  virtual int OnSendPacket(const IVideoListener::PacketInfo& packet) = 0;         // 97
  virtual int SendRtcp(unsigned int uid, const uint8_t* packet, int length) = 0;  // 98
  virtual int IncomingPayload(const uint8_t* payload, int length,
                              const TavroRTC::RTPHeader& header) = 0;             // 99
  virtual int SetUserBackChannel(unsigned int uid, int value) = 0;                // 100
  virtual int reserved101() = 0;                                                  // 101
  virtual int OnReceivePayload(unsigned int uid, const uint8_t* payload, int length,
                               const TavroRTC::TavroRtcRTPHeader& header) = 0;    // 102
  virtual int OnEngineObserver(unsigned int uid, int event, int value) = 0;       // 103
  virtual int reserved104() = 0;                                                  // 104
  virtual void OnFirstFrame(unsigned int uid, int width, int height) = 0;         // 105
  virtual void OnFrameRendered(unsigned int uid, int width, int height, int value4,
                               int64_t value5) = 0;                               // 106
  virtual void OnStatisticsReport(unsigned int uid, int value) = 0;               // 107
  virtual void OnViewSizeChanged(unsigned int uid, int width, int height) = 0;    // 108
  virtual void OnLocalViewSizeChanged(int width, int height) = 0;                 // 109
  virtual void OnFrameDropped(unsigned int uid) = 0;                              // 110
  virtual void reserved111() = 0;                                                 // 111
  virtual void OnVideoFrozen(unsigned int uid, bool frozen, int a, int b, int c) = 0;  // 112
  virtual void OnBandwidthLevel(int level) = 0;                                   // 113
  virtual int onRequestVideoFrameResize(int width, int height) = 0;               // 114
  virtual void OnAvSyncFlag() = 0;                                                // 115
  virtual void OnDecodeFailure(unsigned int uid) = 0;                             // 116
  virtual void OnDecodeReport(unsigned int uid, int result, int value3, int value4,
                              uint8_t flag) = 0;                                  // 117
  virtual void OnFrameCount(unsigned int uid, int counted, int failed) = 0;       // 118
  virtual int setQosLog(bool on, int periodMs) = 0;                               // 119
  virtual int startVideoFile(const char* fileName) = 0;                           // 120
  virtual int stopVideoFile() = 0;                                                // 121
  virtual int setCodecSEI(const char* text, int length) = 0;                      // 122
  virtual int CurrentVideoDelay(unsigned int uid) = 0;                            // 123
  virtual int SetVideoMinimumDelay(unsigned int uid, int delayMs, bool fromAvSync) = 0;  // 124
  virtual int SetUserMaximumPlayoutDelay(unsigned int uid, int delayMs) = 0;      // 125
  virtual int RemoteUids(unsigned int* uids, int* count) = 0;                     // 126
  // Normalised capture coordinates; the listener gets view pixels.
  virtual void OnCameraFocusChanged(float x, float y, float width, float height) = 0;     // 127
  virtual void OnCameraExposureChanged(float x, float y, float width, float height) = 0;  // 128
  virtual IVideoCapturer* CreateVideoCapturer(IVideoCaptureSource* source) = 0;   // 129
  virtual IVideoRenderer* CreateVideoRenderer(IVideoRendererSink* renderer) = 0;  // 130
  virtual void OnCaptureError(int error) = 0;                                     // 131

  // After the numbered table: what the chat engine object calls besides it.
  virtual void notifyWebPeerJoined(bool joined) = 0;
  virtual void notifyPeerCount(int count) = 0;
  virtual int stopCall() = 0;
  // Periodic key frames instead of intra requests.
  virtual void disableIntraRequest() = 0;
  // The client-role switch of an engine mode ("che.engine_mode"), run on the
  // engine's task thread and waited for.
  virtual int applyEngineMode(int mode, bool videoEnabled) = 0;
  // Built-in objects handed back by the media I/O side: a capture source
  // stays the engine's; a renderer is destroyed (null ignored).
  virtual void ReleaseDefaultCapture(VideoCapturerInterface* capturer) = 0;
  virtual void ReleaseDefaultRender(VideoRendererInterface* renderer) = 0;
  // Starts the user's remote render when the engine renders remote video; 0.
  virtual int StartRemoteRender(unsigned int uid) = 0;
  // The built-in source of the current capture device kind to the send
  // track; -1 when that kind has no source here.
  virtual int attachCaptureSource() = 0;

  // The engine's text form for the profiler.
  const char* toString() { return stateJson(); }
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_IVIDEO_ENGINE_H
