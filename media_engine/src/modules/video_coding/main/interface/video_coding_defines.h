// Callback faces of the video coding module that the video engine
// implements and registers, and the encoder statistics record it reads.
#pragma once

#include <cstdint>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace TavroRTC {

class I420VideoFrame;
class RTPFragmentationHeader;
struct FecProtectionParams;
struct RTPVideoHeader;

// Registered with SetProtectionCallback: the FEC parameters the sender is to
// use; the callee reports the rates sent (bit/s).
class VCMProtectionCallback {
 public:
  virtual int ProtectionRequest(const FecProtectionParams* deltaParams,
                                const FecProtectionParams* keyParams, uint32_t* sentVideoRateBps,
                                uint32_t* sentNackRateBps, uint32_t* sentFecRateBps) = 0;

 protected:
  virtual ~VCMProtectionCallback() {}
};

// Registered with RegisterReceiveCallback: every decoded picture, on the
// thread that runs Decode.
class VCMReceiveCallback {
 public:
  virtual int32_t FrameToRender(uint32_t uid, I420VideoFrame& frame) = 0;
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t pictureId) {
    (void)pictureId;
    return 0;
  }
  virtual void ReceivedDecodedFrame(uint64_t pictureId) { (void)pictureId; }
  // Private SEI payload (type 101) of a received frame.
  virtual int32_t ReceivedSEI(const uint8_t* payload, int length, uint32_t uid,
                              uint32_t timestamp) = 0;

 protected:
  virtual ~VCMReceiveCallback() {}
};

// Registered with RegisterTransportCallback: every encoded frame.
class VCMPacketizationCallback {
 public:
  // frameType 3 is a key frame; streamIndex 0 the high stream.
  virtual int32_t SendData(int frameType, uint32_t timestamp, int64_t captureTimeMs,
                           const uint8_t* data, uint32_t length, int width, int height,
                           int rotation, uint32_t frameNumber, int qp, int streamIndex) = 0;
  // The sender's call, with the payload type (100 VP8, 107 H.264, 109 H.265),
  // the fragment table and the RTP video header (null without codec-specific
  // information); by default it goes on to SendData.
  virtual int32_t SendEncodedData(int frameType, uint8_t payloadType, uint32_t timestamp,
                                  int64_t captureTimeMs, const uint8_t* data, uint32_t length,
                                  const RTPFragmentationHeader* fragmentation,
                                  const RTPVideoHeader* videoHeader, uint32_t frameNumber,
                                  int streamIndex, int width, int height, int rotation) {
    (void)payloadType;
    (void)fragmentation;
    (void)videoHeader;
    return SendData(frameType, timestamp, captureTimeMs, data, length, width, height, rotation,
                    frameNumber, 0, streamIndex);
  }
  // The encoder's questions per frame: the bytes its key frames carry, and
  // the application's metadata for a frame (frameType as above). -1: none.
  virtual int EncodedSEI(char** buffer, int* length) {
    (void)buffer;
    (void)length;
    return -1;
  }
  virtual int QuerySEI(char** buffer, int* length, int64_t timestampMs, int frameType,
                       int streamIndex, bool shared) {
    (void)buffer;
    (void)length;
    (void)timestampMs;
    (void)frameType;
    (void)streamIndex;
    (void)shared;
    return -1;
  }

 protected:
  virtual ~VCMPacketizationCallback() {}
};

// GetEncoderStatistics: value[0] is the encode error count (reset when
// read); "enc n" of the video engine's statistics is value[n - 1].
struct VCMEncoderStatistics {
  static constexpr int kValues = 21;
  int32_t value[kValues];
};

// Content measures that may come with a picture to encode.
struct VideoContentMetrics {
  int32_t value[4];
};

// Key-frame and slice-loss requests of the receive side.
class VCMFrameTypeCallback {
 public:
  virtual int32_t RequestKeyFrame() { return -1; }
  // Negative on failure.
  virtual int32_t SliceLossIndicationRequest(uint64_t pictureId) = 0;

 protected:
  virtual ~VCMFrameTypeCallback() {}
};

// Retransmission requests: the missing sequence numbers.
class VCMPacketRequestCallback {
 public:
  virtual int32_t ResendPackets(const uint16_t* sequenceNumbers, uint16_t length) = 0;

 protected:
  virtual ~VCMPacketRequestCallback() {}
};

// The send side's bitrate and frame rate.
class VCMSendStatisticsCallback {
 public:
  virtual int32_t SendStatistics(uint32_t bitRate, uint32_t frameRate) = 0;

 protected:
  virtual ~VCMSendStatisticsCallback() {}
};

// A new frame rate and size the send side wants from the processing module.
class VCMQMSettingsCallback {
 public:
  virtual int32_t SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height) = 0;

 protected:
  virtual ~VCMQMSettingsCallback() {}
};

// Once per second from the receive side's Process.
class VCMReceiveStatisticsCallback {
 public:
  virtual int32_t OnReceiveStatisticsUpdate(uint32_t bitRate, uint32_t frameRate) = 0;

 protected:
  virtual ~VCMReceiveStatisticsCallback() {}
};

class VCMDecoderTimingCallback {
 public:
  virtual void OnDecoderTiming(int decodeMs, int maxDecodeMs, int currentDelayMs,
                               int targetDelayMs, int jitterBufferMs, int minPlayoutDelayMs,
                               int renderDelayMs) = 0;

 protected:
  virtual ~VCMDecoderTimingCallback() {}
};

class VCMRenderBufferSizeCallback {
 public:
  virtual void RenderBufferSizeMs(int bufferSizeMs) = 0;

 protected:
  virtual ~VCMRenderBufferSizeCallback() {}
};

// The video engine's per-user decode reports (SetStreamObserver); the send
// side uses the same object for encoded size changes.
class VCMStreamObserver : public VideoSizeChangeObserver {
 public:
  virtual void OnDecodeFailure(uint32_t uid, int count) = 0;
  virtual void OnDecodeResult(uint32_t uid, int32_t result, int32_t decodeTimeMs, int32_t sliceQp,
                              bool hardware) = 0;
  virtual void OnFrameCount(uint32_t uid, uint32_t arrived, uint32_t dropped) = 0;
  // A frame handed to the recorder as it was coded, in recording mode where
  // nothing is decoded: it stands for the user's decoded picture.
  virtual void OnFrameRecorded(uint32_t /*uid*/, int /*width*/, int /*height*/) {}

 protected:
  ~VCMStreamObserver() override {}
};

// Return codes of the video coding module.
constexpr int32_t kVCMOk = 0;
constexpr int32_t kVCMRequestSliNotSent = 1;
// Decode answers this when no frame was ready in time.
constexpr int32_t kVCMFrameNotReady = 3;
constexpr int32_t kVCMGeneralError = -1;
constexpr int32_t kVCMNackListTooLong = -3;
constexpr int32_t kVCMParameterError = -4;
constexpr int32_t kVCMDualDecodeFailed = -6;
// The send side: the encoder could not be initialised.
constexpr int32_t kVCMCodecError = -6;
constexpr int32_t kVCMUninitialized = -7;
constexpr int32_t kVCMNoCodecRegistered = -8;
constexpr int32_t kVCMJitterBufferError = -9;
constexpr int32_t kVCMNotSupported = -20;

}  // namespace TavroRTC
