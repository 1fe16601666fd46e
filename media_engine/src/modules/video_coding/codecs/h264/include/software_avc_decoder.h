// The video coding module's H.264/H.265 decoder over the C wrapper: delivers
// I420 frames to the decode-complete callback and reports every decoding
// result to the back-channel manager.
#pragma once

#include <cstdint>
#include <memory>

#include "common_video/interface/i420_video_frame.h"
#include "modules/video_coding/codecs/h264/include/avc_decoder.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace TavroRTC {

// The wrapper functions a decoder object is bound to. Without `hold` every
// picture is copied out of the wrapper's planes.
struct AvcDecoderFunctions {
  AvcDecoderHandle* (*init)(uint32_t fourcc);
  int32_t (*decode)(AvcDecoderHandle* handle, const uint8_t* data, int32_t size,
                    AvcDecodedPicture* picture);
  int32_t (*release)(AvcDecoderHandle* handle);
  std::shared_ptr<const void> (*hold)(AvcDecoderHandle* handle) = nullptr;
  // Without `drain` a stream's pictures held back for reordering stay inside.
  int32_t (*drain)(AvcDecoderHandle* handle, AvcDecodedPicture* picture) = nullptr;
  // Used instead of `decode` when given: each picture then comes out with
  // the time stamp of the unit that carried it, not of the unit whose call
  // gave it out.
  int32_t (*decodeAt)(AvcDecoderHandle* handle, const uint8_t* data, int32_t size, int64_t time,
                      AvcDecodedPicture* picture) = nullptr;
};

class SoftwareAvcDecoder : public VideoDecoder {
 public:
  // codecType 1 H.264, 2 H.265; bound to initAvcDecoder and its pair.
  explicit SoftwareAvcDecoder(int32_t codecType);
  SoftwareAvcDecoder(int32_t codecType, const AvcDecoderFunctions& functions);
  ~SoftwareAvcDecoder() override;
  SoftwareAvcDecoder(const SoftwareAvcDecoder&) = delete;
  SoftwareAvcDecoder& operator=(const SoftwareAvcDecoder&) = delete;

  // -4 for no settings; -1 (not initialised) when the decoder cannot be opened.
  int32_t InitDecode(const VideoCodec* codecSettings, int32_t numberOfCores) override;
  int32_t Decode(const EncodedImage& inputImage, bool missingFrames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codecSpecificInfo, int64_t renderTimeMs) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  // -7 when never initialised; else InitDecode's result with the kept settings.
  int32_t Reset() override;
  int32_t SetCodecConfigParameters(const uint8_t* buffer, int32_t size) override;
  int32_t SetUid(int32_t uid) override;
  void SetBackChannelManager(BcManager* manager) override;
  int32_t TakeDecodeTimeMs() override;
  // The stream has ended: delivers the pictures still held back for
  // reordering, in display order, each as of the last decoded frame but
  // with its own time stamp.
  int32_t Flush() override;

 private:
  // Hands lastPicture_, decoded from the frame of time stamp `decodedFrom`,
  // to the callback with its own time stamp, reporting it to the back
  // channel under reportedIndex when given; kVideoCodecMemory when it cannot
  // be made into a frame.
  int32_t Deliver(uint32_t decodedFrom, int32_t rotation, const int32_t* reportedIndex);

  I420VideoFrame decodedFrame_;
  bool initialised_ = false;
  DecodedImageCallback* callback_ = nullptr;
  AvcDecoderHandle* handle_ = nullptr;
  AvcDecoderHandle* (*initFunction_)(uint32_t);
  int32_t (*decodeFunction_)(AvcDecoderHandle*, const uint8_t*, int32_t, AvcDecodedPicture*);
  int32_t (*releaseFunction_)(AvcDecoderHandle*);
  std::shared_ptr<const void> (*holdFunction_)(AvcDecoderHandle*);
  int32_t (*drainFunction_)(AvcDecoderHandle*, AvcDecodedPicture*);
  int32_t (*decodeAtFunction_)(AvcDecoderHandle*, const uint8_t*, int32_t, int64_t,
                               AvcDecodedPicture*);
  uint32_t lastTimestamp_ = 0;
  int32_t lastRotation_ = 0;
  bool deliveredAny_ = false;
  AvcDecodedPicture lastPicture_{};
  int32_t uid_ = 0;
  BcManager* backChannel_ = nullptr;
  int32_t decodeTimeMs_ = 0;
  VideoCodec settings_{};
  int32_t codecType_;
};

}  // namespace TavroRTC
