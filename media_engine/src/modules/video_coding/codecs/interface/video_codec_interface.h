// The video coding module's codec seams: the encoded image and its
// codec-specific record, the decode-complete callback and the decoder
// interface (virtual slots in the module's order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_coding/interface/video_codec.h"

namespace TavroRTC {

class BcManager;
class RTPFragmentationHeader;
}  // namespace TavroRTC
struct AvcEncoderConfig;
namespace TavroRTC {

enum VideoFrameType : int32_t {
  kKeyFrame = 0,
  kDeltaFrame = 1,
  kLongTermRefFrame = 6,
};

struct EncodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t timestamp = 0;  // RTP, 90 kHz
  int64_t render_time_ms = 0;
  VideoFrameType frame_type = kDeltaFrame;
  uint8_t* buffer = nullptr;
  size_t length = 0;
  size_t size = 0;
  bool complete_frame = false;
  int32_t rotation = 0;  // degrees, copied to and from the frame
};

struct CodecSpecificInfoVP8 {
  bool nonReference = false;
  int16_t pictureId = -1;
  int16_t tl0PicIdx = -1;
  uint8_t temporalIdx = 0xFF;  // 0xFF: none
  bool layerSync = false;
  int32_t keyIdx = -1;
  int8_t simulcastIdx = 0;
  // Feedback mode, on the way in: the receivers' loss and reference reports.
  bool hasReceivedSLI = false;
  uint8_t pictureIdSLI = 0;
  bool hasReceivedRPSI = false;
  uint64_t pictureIdRPSI = 0;
};

struct CodecSpecificInfo {
  VideoCodecType codecType = kVideoCodecUnknown;
  int32_t uniqueFrameIndex = -1;
  int32_t rewriterValue = 0;
  CodecSpecificInfoVP8 vp8;
};

// Receives every encoded frame of an encoder.
class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;
  virtual int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info,
                          const RTPFragmentationHeader* fragmentation, uint32_t frameNumber,
                          int32_t streamIndex) = 0;
  // The user-data block carried by the high stream's I frames; none by default.
  virtual void UserDataSei(const uint8_t** data, uint32_t* length) {
    *data = nullptr;
    *length = 0;
  }
  // The block carried by every frame of a stream; none by default.
  virtual void FrameSei(const uint8_t** data, uint32_t* length, uint32_t timestamp,
                        int32_t frameType, int32_t streamIndex) {
    (void)timestamp;
    (void)frameType;
    (void)streamIndex;
    *data = nullptr;
    *length = 0;
  }
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;
  virtual int32_t Decoded(int32_t uid, I420VideoFrame& decodedImage) = 0;
  // A picture that carries its own time stamp, decoded from the frame of
  // time stamp `decodedFrom` (they differ where the stream reorders).
  virtual int32_t DecodedFrom(int32_t uid, I420VideoFrame& decodedImage, uint32_t decodedFrom) {
    (void)decodedFrom;
    return Decoded(uid, decodedImage);
  }
  // Feedback mode: a golden or alt-ref update was decoded, and any frame was.
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t pictureId) {
    (void)pictureId;
    return -1;
  }
  virtual int32_t ReceivedDecodedFrame(uint64_t pictureId) {
    (void)pictureId;
    return -1;
  }
};

// Return codes of the video codecs.
constexpr int32_t kVideoCodecOk = 0;
constexpr int32_t kVideoCodecNoOutput = 1;
constexpr int32_t kVideoCodecError = -1;
constexpr int32_t kVideoCodecMemory = -3;
constexpr int32_t kVideoCodecErrParameter = -4;
constexpr int32_t kVideoCodecUninitialized = -7;

enum EncodeFrameType : int32_t {
  kEncodeKeyFrame = 0,
  kEncodeDeltaFrame = 1,
};

// Told by an encoder of each picture size it steps to and of its test input
// file starting over.
class VideoSizeChangeObserver {
 public:
  virtual ~VideoSizeChangeObserver() = default;
  virtual void OnEncodedSizeChanged(int width, int height) {
    (void)width;
    (void)height;
  }
  virtual void OnInputFileRestarted() {}
};

// A rate update for the encoder: the target and values handed through to
// the codec.
struct VideoRateUpdate {
  static constexpr int kMaxValues = 16;
  uint32_t targetBitrateKbps = 0;
  int32_t valueA = 0;
  int32_t valueB = 0;
  bool frameRateLimiter = false;
  int32_t streamCount = 1;
  int32_t count = 0;
  const int32_t* values = nullptr;
};

// What a quality controller hands the H.264 encoder before a frame.
struct VqcInfo {
  int32_t frameRate = 0;
  int32_t vbvSkipSwitch = 0;
  int32_t maxVbvSkips = 0;
  int32_t qpMax = 51;
};

// The H.264 encoder's per-frame information for its quality controller.
struct EncoderFrameInfo {
  int32_t qp = 0;
  int32_t contentChanged = 0;
  int32_t contentClass = 0;
  int32_t frameType = 0;
  int32_t skip = 0;
  float vbvRatio = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t targetBitrateKbps = 0;
  int32_t encodedSize = 0;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  int32_t averageScore = 0;
  int32_t goodShare = 0;  // per 10,000 frames
  int32_t badShare = 0;   // per 10,000 frames
};

// Counters of the H.264 encoder since its last statistics read.
struct AvcEncoderStatistics {
  int32_t framesOffered = 0;
  int32_t skippedFrames = 0;
  int32_t framesWithQp = 0;
  int32_t keyFrames = 0;
  int32_t totalEncodeMs = 0;
  int32_t minEncodeMs = 0;
  int32_t maxEncodeMs = 0;
  int32_t averageQp = 0;
  // Kept across reads.
  int32_t qualityFrames = 0;
  int32_t goodFrames = 0;
  int32_t badFrames = 0;
  int32_t scoreSum = 0;
};

// The rate record a caller hands the H.264 encoders.
struct EncoderRateParameters {
  int32_t kind = 0;  // 1 for the records the encoder wrapper builds itself
  int32_t targetBitrateKbps = 0;
  int32_t referenceBitrateKbps = -1;
  int32_t reserved1 = 0;
  int32_t longTermCount = 0;
  int32_t acknowledgeState = 0;  // non-zero: no fixed frame interval
  int32_t frameIntervalMs = 0;
  int32_t reserved2 = 0;
  int32_t streamCount = 0;  // more than 1 enables the low stream
  int32_t feedbackCount = 0;
  const int32_t* feedbackEntries = nullptr;  // frame indices acknowledged by receivers
};

// The encoder interface of the VP8 wrapper and the H.264/H.265 wrapper.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual int32_t InitEncode(const VideoCodec* codecSettings, int32_t numberOfCores,
                             uint32_t maxPayloadSize) = 0;
  // frameTypes: the requested VideoFrameType per stream (empty: encoder's choice).
  virtual int32_t Encode(const I420VideoFrame& inputImage, const CodecSpecificInfo* codecSpecificInfo,
                         const std::vector<VideoFrameType>* frameTypes) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t SetChannelParameters(uint32_t packetLoss, int rtt) = 0;
  virtual int32_t SetRates(uint32_t newBitRateKbit, uint32_t frameRate) = 0;
  virtual int32_t SetPeriodicKeyFrames(bool enable) { (void)enable; return -1; }
  virtual void SetBackChannelManager(BcManager* manager) { (void)manager; }
  // Unique frame indices of the big and the small stream (-1 when unknown).
  virtual int32_t BigStreamUniqueFrameIndex() { return -1; }
  virtual void SetBigStreamUniqueFrameIndex(int32_t index) { (void)index; }
  virtual int32_t SmallStreamUniqueFrameIndex() { return -1; }
  virtual void SetSmallStreamUniqueFrameIndex(int32_t index) { (void)index; }
  virtual void SetSizeChangeObserver(VideoSizeChangeObserver* observer) { (void)observer; }
  // A raw I420 file replacing the input pictures (tests); -1 when unsupported.
  virtual int32_t StartReadingFromFile(const char* path) {
    (void)path;
    return -1;
  }
  virtual int32_t StopReadingFromFile() { return -1; }
  // Fills `count` values of the period's counters from values[1] on
  // (values[0] is the caller's) and restarts them; -1 when not initialised.
  virtual int32_t GetEncoderStatistics(int32_t* values, int count) {
    (void)values;
    (void)count;
    return -1;
  }
  virtual int32_t SetRateUpdate(const VideoRateUpdate& update) {
    (void)update;
    return -1;
  }
  // The H.264 encoders' further operations; the defaults do nothing.
  virtual int32_t SetTargetBitrate(uint32_t kbps) { (void)kbps; return 0; }
  virtual int32_t SetFrameRate(uint32_t fps) { (void)fps; return 0; }
  virtual int32_t SetContentMode(int32_t mode) { (void)mode; return 0; }
  virtual int32_t SetExtraSei(const uint8_t* data, uint32_t length) {
    (void)data;
    (void)length;
    return 0;
  }
  virtual int32_t GetEncoderInfo(EncoderFrameInfo* info) { (void)info; return -1; }
  virtual int32_t SetVqcInfo(const VqcInfo& info) { (void)info; return 0; }
  virtual AvcEncoderConfig* GetConfig() { return nullptr; }
  virtual void SetEncoderHandle(void* handle) { (void)handle; }
  virtual int32_t GetEncoderStatistics(AvcEncoderStatistics* statistics) {
    (void)statistics;
    return -1;
  }
  virtual int32_t SetRateParameters(const EncoderRateParameters* params) {
    (void)params;
    return 0;
  }
  // True while the encoder's quality controller steers its frame rate, so a
  // rate set from outside would work against it.
  virtual bool QualityControlsFrameRate() { return false; }
  // Five values: ladder width and height, a tracked value, frame rate, codec type.
  virtual int32_t GetStreamQualityInfo(int32_t* out, int32_t stream) {
    (void)out;
    (void)stream;
    return -1;
  }
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  virtual int32_t InitDecode(const VideoCodec* codecSettings, int32_t numberOfCores) = 0;
  virtual int32_t Decode(const EncodedImage& inputImage, bool missingFrames,
                         const RTPFragmentationHeader* fragmentation,
                         const CodecSpecificInfo* codecSpecificInfo, int64_t renderTimeMs) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t SetCodecConfigParameters(const uint8_t* buffer, int32_t size) {
    (void)buffer;
    (void)size;
    return -1;
  }
  virtual VideoDecoder* Copy() { return nullptr; }
  virtual int32_t SetUid(int32_t uid) = 0;
  virtual void SetBackChannelManager(BcManager* manager) { (void)manager; }
  virtual void SetOption(int32_t key, int32_t value) {
    (void)key;
    (void)value;
  }
  virtual int32_t TakeDecodeTimeMs() { return 0; }
  virtual int32_t Flush() { return -1; }
};

}  // namespace TavroRTC
