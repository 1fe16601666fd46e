// The video engine's listener (implemented by the media engine adapter), its
// packet record, the same record for received and sent packets, and the
// statistics records handed over once per statistics period.
#ifndef TAVRO_MEDIA_ENGINE_IVIDEO_LISTENER_H
#define TAVRO_MEDIA_ENGINE_IVIDEO_LISTENER_H

#include <stdint.h>

namespace tavro {
namespace media {

enum VideoFeedbackPacketType {
  VIDEO_FEEDBACK_NONE = 0,
  VIDEO_FEEDBACK_RTCP = 1,
};

enum VideoStreamType {
  VIDEO_STREAM_HIGH = 0,
  VIDEO_STREAM_LOW = 1,
};

class IVideoListener {
 public:
  struct PacketInfo {
    const uint8_t* payload;    // not owned; valid for the call
    uint16_t length;
    uint32_t frameNumber;
    uint16_t packetizerWord1;  // set by the sender's packetizer
    uint16_t packetizerWord2;
    uint8_t packetizerByte;    // the high byte of wireWord on the wire
    uint8_t fecMethod;         // three bits on the wire
    uint32_t codecType;        // 1-3 VP8/H.264/H.265 standard; 4-6 the same as "evp"
    uint32_t frameKind;
    uint32_t streamType;       // 0 high, 1 low stream
    uint32_t senderFlags;
    uint32_t sendMode;         // 10 with the new H.264 packetizer, else 1
    uint16_t wireWord;         // 0 on the sending side
  };

  // One remote user's receive figures of a statistics period.
  struct RemoteVideoStat {
    uint32_t uid;
    int32_t renderReportMax;
    int32_t renderReports;
    int32_t bytesReceived;
    int32_t packetsReceived;
    int32_t renderWidth;
    int32_t renderHeight;
    int32_t maxFecRecoveryPercent;
    int32_t otherDecodeResults;
    int32_t failedFrames;
    int32_t isLowStream;
    int32_t renderedFrames;
    int32_t outputDrops;
    int32_t decodeValueA;
    int32_t periodMs;
    int32_t decodeValueB;
    int32_t maxRenderGap;
    int32_t lastRenderTime;
    uint32_t minFrameNumber;
    uint32_t maxFrameNumber;
    int32_t freeze600Count;
    int32_t freeze300Count;
    int32_t freeze500Count;
    int32_t freeze600Ms;
    int32_t freeze300Ms;
    int32_t freeze500Ms;
    uint8_t lastDecodeFlag;
    int32_t countedFrames;
    int32_t rendererType;
    uint8_t muted;
    int64_t lastRenderReportValue;
    int32_t decodeResult4Count;
    uint8_t reservedFlag;
    int32_t reservedValue;
    int32_t lastCodecType;
  };

  // The local send figures; "enc n" / "bc n" name the n-th value of the
  // encoder's and the back channel's statistics records.
  struct LocalVideoStat {
    int32_t highWidth;
    int32_t highHeight;
    uint32_t highLastFrameNumber;
    int32_t highBytesSent;
    int32_t highFrames;
    int32_t highQuantiser;
    int32_t highPacketsSent;
    int32_t highCodecType;
    int32_t lowWidth;
    int32_t lowHeight;
    uint32_t lowLastFrameNumber;
    int32_t lowBytesSent;
    int32_t lowFrames;
    int32_t lowQuantiser;
    int32_t lowPacketsSent;
    int32_t lowCodecType;
    int32_t bc1;
    int32_t bc2;
    int32_t sendTargetBitrate;  // bc 3
    int32_t targetFrameRate;
    int32_t rtpSendRate;
    int32_t enc9;
    int32_t enc10;
    int32_t enc11;
    int32_t captureFrameRate;
    int32_t captureRate;
    int32_t capturedPictures;
    int32_t enc12;
    int32_t framesEncoded;
    int32_t enc16;
    int32_t framesEncodedTotal;
    int32_t enc14;
    int32_t enc15;
    int32_t localRenderedFrames;
    int32_t periodMs;
    int32_t bc5;
    int32_t bc4;
    int32_t enc19;
    int32_t uplinkFreezeCount;  // bc 6
    int32_t bc7;
    int32_t captureErrorState;
    int32_t cameraKind;
    int32_t rendererType;
    int64_t localLastRenderValue;
    int32_t zero1;
    int32_t zero2;
    int32_t featureWord;
  };

  virtual int sendVideoPacket(const PacketInfo& info) = 0;
  virtual int sendVideoRtcpPacket(unsigned int uid, const void* data, unsigned short length,
                                  bool flag) = 0;
  virtual int sendVideoRtcpFeedbackPacket(VideoFeedbackPacketType type, unsigned int uid,
                                          const void* data, int length) = 0;
  virtual void onRemoteFirstFrameDrawed(int reserved, unsigned int uid, int width,
                                        int height) = 0;
  virtual void onLocalFirstFrameDrawed(int width, int height) = 0;
  virtual void onRemoteFirstFrameDecoded(unsigned int uid, int width, int height) = 0;
  virtual void onRemoteVideoInterrupted(unsigned int uid, unsigned int duration) = 0;
  virtual void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) = 0;
  virtual void onVideoProfile(int width, int height, int frameRate, int bitrate) = 0;
  virtual void switchVideoStream(unsigned int uid, int type) = 0;
  virtual void onBandWidthLevelChanged(int newLevel, int oldLevel) = 0;
  virtual void onCameraFocusAreaChanged(int x, int y, int width, int height) = 0;
  virtual void onCameraExposureAreaChanged(int x, int y, int width, int height) = 0;
  virtual void onVideoViewSizeChanged(int uid, int width, int height) {
    (void)uid;
    (void)width;
    (void)height;
  }
  virtual void onVideoFrameFrozen(unsigned int uid, bool frozen) = 0;
  virtual void onAppSetVideoStartBitRate(int bitrate) = 0;
  virtual int onEncodeVideoSEI(char** buffer, int* length) = 0;
  virtual void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) {
    (void)uid;
    (void)width;
    (void)height;
    (void)rotation;
  }
  virtual void onSendVideoPaced(bool paced) = 0;
  virtual void onBWELevel(int level) = 0;
  virtual int onVideoRexferStatus(bool enabled, int value) = 0;
  virtual void onStartCaptureSuccess() = 0;
  virtual int onSendSEI(char** buffer, int* length, long long timestampMs, int stream,
                        bool shared) = 0;
  virtual int onReceiveSEI(char* data, int size, unsigned int uid, long long timestampMs) = 0;
  virtual void onUpdateVideoCodecRequest(int index) = 0;

 protected:
  virtual ~IVideoListener() {}
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_IVIDEO_LISTENER_H
