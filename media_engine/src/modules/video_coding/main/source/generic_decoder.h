// The decoder holder of the video coding module and the callback that
// receives its pictures: render and decode-start times of the frames in
// flight travel through a timestamp map to the decoded pictures.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "modules/video_coding/main/source/timestamp_map.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class BcManager;
class Clock;
class VCMEncodedFrame;
class VCMTiming;

struct VCMFrameInformation {
  int64_t renderTimeMs = 0;
  int64_t decodeStartTimeMs = 0;
  int32_t frameType = 0;
  int32_t streamType = 0;
};

class VCMDecodeDoneCallback : public DecodedImageCallback {
 public:
  VCMDecodeDoneCallback(VCMTiming* timing, Clock* clock);
  ~VCMDecodeDoneCallback() override;

  void SetUserReceiveCallback(VCMReceiveCallback* receiveCallback);
  VCMReceiveCallback* UserReceiveCallback();

  int32_t Decoded(int32_t streamId, I420VideoFrame& decodedImage) override;
  int32_t DecodedFrom(int32_t streamId, I420VideoFrame& decodedImage,
                      uint32_t decodedFrom) override;
  int32_t ReceivedDecodedReferenceFrame(uint64_t pictureId) override;
  int32_t ReceivedDecodedFrame(uint64_t pictureId) override;
  uint64_t LastReceivedPictureID() const;

  int32_t Map(uint32_t timestamp, VCMFrameInformation* frameInfo);
  int32_t Pop(uint32_t timestamp);
  // While set, a picture whose information was already taken is delivered
  // with this one (the pictures a decoder gives up at a stream's end).
  void SetDrainInformation(const VCMFrameInformation* frameInfo);

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  Clock* clock_;
  VCMTiming* timing_;
  VCMReceiveCallback* receiveCallback_ = nullptr;
  VCMTimestampMap timestampMap_;
  uint64_t lastReceivedPictureID_ = 0;
  const VCMFrameInformation* drainInfo_ = nullptr;
};

class VCMGenericDecoder {
 public:
  // The codec database owns the decoder (unless it is external).
  VCMGenericDecoder(VideoDecoder* decoder, int32_t id = 0, bool isExternal = false);
  ~VCMGenericDecoder();
  VCMGenericDecoder(const VCMGenericDecoder&) = delete;
  VCMGenericDecoder& operator=(const VCMGenericDecoder&) = delete;

  int32_t InitDecode(const VideoCodec* settings, int32_t numberOfCores);
  // Decodes the frame as of nowMs; its information waits for the picture.
  int32_t Decode(const VCMEncodedFrame& frame, int64_t nowMs);
  int32_t RegisterDecodeCompleteCallback(VCMDecodeDoneCallback* callback);
  int32_t Release();
  // Delivers the pictures the decoder holds first, as Drain does.
  int32_t Reset();
  // The stream has ended: the pictures the decoder still holds are delivered,
  // as of the last frame it was given.
  void Drain();
  void SetId(int32_t id);
  void SetBcManager(BcManager* manager);
  bool External() const { return isExternal_; }
  // No hardware decoders exist here.
  bool IsHardware() const { return false; }
  VideoCodecType CodecType() const { return codecType_; }
  int32_t TakeDecodeTimeMs() { return decoder_->TakeDecodeTimeMs(); }
  VideoDecoder* Decoder() { return decoder_; }
  // A copy of the codec in its current state, or null.
  VideoDecoder* CopyCodec() { return decoder_->Copy(); }
  void SetOption(int32_t key, int32_t value) { decoder_->SetOption(key, value); }
  VCMDecodeDoneCallback* Callback() { return callback_; }

 private:
  static constexpr int kFrameInfoSlots = 32;
  int32_t id_;
  VCMDecodeDoneCallback* callback_ = nullptr;
  VCMFrameInformation frameInfos_[kFrameInfoSlots];
  int32_t nextFrameInfoIdx_ = 0;
  VCMFrameInformation lastFrameInfo_;
  bool decodedAny_ = false;
  VideoDecoder* decoder_;
  VideoCodecType codecType_ = kVideoCodecUnknown;
  bool isExternal_;
  BcManager* bcManager_ = nullptr;
};

}  // namespace TavroRTC
