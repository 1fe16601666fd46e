// The encoder holder of the video coding module and the callback that takes
// every encoded frame to the recorder's file object and the packetizer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class BcManager;
class ICMFile;

// What the encoded-frame callback reports to the sender's media optimisation.
class VCMMediaOptimizationSink {
 public:
  virtual ~VCMMediaOptimizationSink() = default;
  virtual void UpdateWithEncodedData(uint32_t length, uint32_t timestamp, FrameType frameType) = 0;
  virtual bool DropFrame() = 0;
};

class VCMEncodedFrameCallback : public EncodedImageCallback {
 public:
  VCMEncodedFrameCallback();
  ~VCMEncodedFrameCallback() override;

  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation, uint32_t frameNumber,
                  int32_t streamIndex) override;
  // Asked of the transport, which answers for the application.
  void UserDataSei(const uint8_t** data, uint32_t* length) override;
  void FrameSei(const uint8_t** data, uint32_t* length, uint32_t timestamp, int32_t frameType,
                int32_t streamIndex) override;

  int32_t SetTransportCallback(VCMPacketizationCallback* transport);
  void SetMediaOpt(VCMMediaOptimizationSink* mediaOpt);
  void SetICMFile(ICMFile* file);
  // 100 VP8, 109 H.265, 107 otherwise.
  void SetCodecType(VideoCodecType codecType);
  void SetPayloadType(uint8_t payloadType);
  uint8_t PayloadType() const;
  void SetInternalSource(bool internalSource);
  uint32_t EncodedBytes() const;

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  VCMPacketizationCallback* sendCallback_ = nullptr;
  VCMMediaOptimizationSink* mediaOpt_ = nullptr;
  uint32_t encodedBytes_ = 0;
  uint8_t payloadType_ = 107;
  VideoCodecType codecType_ = kVideoCodecUnknown;
  bool internalSource_ = false;
  ICMFile* file_ = nullptr;
};

class VCMEncoderHandle {
 public:
  VCMEncoderHandle(VideoEncoder* encoder, bool internalSource = false);
  ~VCMEncoderHandle();
  VCMEncoderHandle(const VCMEncoderHandle&) = delete;
  VCMEncoderHandle& operator=(const VCMEncoderHandle&) = delete;

  int32_t InitEncode(const VideoCodec* settings, int32_t numberOfCores, uint32_t maxPayloadSize);
  int32_t Encode(const I420VideoFrame& inputFrame, const CodecSpecificInfo* codecSpecificInfo,
                 const std::vector<FrameType>& frameTypes);
  int32_t RequestFrame(const std::vector<FrameType>& frameTypes);
  int32_t SetChannelParameters(int32_t packetLoss, int rtt);
  // bit/s; the encoder takes (bitrate + 500) / 1000 kbit/s.
  int32_t SetRates(uint32_t bitrate, uint32_t frameRate);
  // bit/s.
  int32_t SetMaxBitrate(uint32_t bitrate);
  int32_t SetPeriodicKeyFrames(bool enable);
  int32_t RegisterEncodeCallback(VCMEncodedFrameCallback* callback);
  int32_t Release();
  void SetBcManager(BcManager* manager);
  void ClearBcManagerState();
  int32_t BigStreamUniqueFrameIndex();
  void SetBigStreamUniqueFrameIndex(int32_t index);
  int32_t SmallStreamUniqueFrameIndex();
  void SetSmallStreamUniqueFrameIndex(int32_t index);

  uint32_t BitRate() const { return bitRate_; }
  uint32_t FrameRate() const { return frameRate_; }
  bool InternalSource() const { return internalSource_; }
  VideoCodecType CodecType() const { return codecType_; }
  VideoEncoder* Encoder() { return encoder_; }

 private:
  VideoEncoder* encoder_;
  VideoCodecType codecType_ = kVideoCodecUnknown;
  VCMEncodedFrameCallback* vcmEncodedFrameCallback_ = nullptr;
  uint32_t bitRate_ = 0;
  uint32_t frameRate_ = 0;
  bool internalSource_;
  int32_t width_ = 640;
  int32_t height_ = 360;
  uint8_t maxFramerate_ = 0;
  uint32_t maxBitrateKbps_ = 0;
  BcManager* bcManager_ = nullptr;
};

}  // namespace TavroRTC
