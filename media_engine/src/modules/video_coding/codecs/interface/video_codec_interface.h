// The video coding module's codec seams: the encoded image and its
// codec-specific record, the decode-complete callback and the decoder
// interface (virtual slots in the module's order).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_coding/interface/video_codec.h"

namespace TavroRTC {

class BcManager;
class RTPFragmentationHeader;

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

struct CodecSpecificInfo {
  VideoCodecType codecType = kVideoCodecUnknown;
  int32_t uniqueFrameIndex = -1;
  int32_t rewriterValue = 0;
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;
  virtual int32_t Decoded(int32_t uid, I420VideoFrame& decodedImage) = 0;
};

// Return codes of the video codecs.
constexpr int32_t kVideoCodecOk = 0;
constexpr int32_t kVideoCodecNoOutput = 1;
constexpr int32_t kVideoCodecError = -1;
constexpr int32_t kVideoCodecMemory = -3;
constexpr int32_t kVideoCodecErrParameter = -4;
constexpr int32_t kVideoCodecUninitialized = -7;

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
