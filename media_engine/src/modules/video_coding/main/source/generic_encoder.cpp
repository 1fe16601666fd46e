#include "modules/video_coding/main/source/generic_encoder.h"

#include "ICMFile.h"
#include "common_video/interface/i420_video_frame.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/video_coding/main/source/encoded_frame.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

VCMEncodedFrameCallback::VCMEncodedFrameCallback()
    : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

VCMEncodedFrameCallback::~VCMEncodedFrameCallback() = default;

int32_t VCMEncodedFrameCallback::SetTransportCallback(VCMPacketizationCallback* transport) {
  CriticalSectionScoped guard(lock_.get());
  sendCallback_ = transport;
  return 0;
}

void VCMEncodedFrameCallback::SetMediaOpt(VCMMediaOptimizationSink* mediaOpt) {
  CriticalSectionScoped guard(lock_.get());
  mediaOpt_ = mediaOpt;
}

void VCMEncodedFrameCallback::SetICMFile(ICMFile* file) {
  CriticalSectionScoped guard(lock_.get());
  file_ = file;
}

void VCMEncodedFrameCallback::SetCodecType(VideoCodecType codecType) {
  CriticalSectionScoped guard(lock_.get());
  codecType_ = codecType;
  payloadType_ = codecType == kVideoCodecVP8    ? kVFilePayloadVP8
                 : codecType == kVideoCodecH265 ? kVFilePayloadH265
                                                : kVFilePayloadH264;
}

void VCMEncodedFrameCallback::SetPayloadType(uint8_t payloadType) {
  CriticalSectionScoped guard(lock_.get());
  payloadType_ = payloadType;
}

uint8_t VCMEncodedFrameCallback::PayloadType() const {
  CriticalSectionScoped guard(lock_.get());
  return payloadType_;
}

void VCMEncodedFrameCallback::SetInternalSource(bool internalSource) {
  CriticalSectionScoped guard(lock_.get());
  internalSource_ = internalSource;
}

uint32_t VCMEncodedFrameCallback::EncodedBytes() const {
  CriticalSectionScoped guard(lock_.get());
  return encodedBytes_;
}

void VCMEncodedFrameCallback::UserDataSei(const uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  CriticalSectionScoped guard(lock_.get());
  char* buffer = nullptr;
  int size = 0;
  if (sendCallback_ && sendCallback_->EncodedSEI(&buffer, &size) == 0 && buffer && size > 0) {
    *data = reinterpret_cast<const uint8_t*>(buffer);
    *length = static_cast<uint32_t>(size);
  }
}

void VCMEncodedFrameCallback::FrameSei(const uint8_t** data, uint32_t* length, uint32_t timestamp,
                                       int32_t frameType, int32_t streamIndex) {
  *data = nullptr;
  *length = 0;
  CriticalSectionScoped guard(lock_.get());
  char* buffer = nullptr;
  int size = 0;
  // Each stream fetches its own metadata: the low stream need not be on.
  const int64_t timestampMs = timestamp / 90;
  const int type = VCMEncodedFrame::ConvertFrameType(static_cast<VideoFrameType>(frameType));
  if (sendCallback_ &&
      sendCallback_->QuerySEI(&buffer, &size, timestampMs, type, streamIndex, false) == 0 &&
      buffer && size > 0) {
    *data = reinterpret_cast<const uint8_t*>(buffer);
    *length = static_cast<uint32_t>(size);
  }
}

namespace {
// Builds the RTP video header of the codec-specific information and answers
// the payload type; false when no header goes with the frame.
bool VideoHeaderOf(const CodecSpecificInfo& info, const EncodedImage& image,
                   RTPVideoHeader* header, uint8_t* payloadType) {
  *header = RTPVideoHeader{};
  header->width = static_cast<uint16_t>(image.width);
  header->height = static_cast<uint16_t>(image.height);
  switch (info.codecType) {
    case kVideoCodecVP8: {
      *payloadType = kVFilePayloadVP8;
      header->codec = kRtpVideoVp8;
      RTPVideoHeaderVP8& v = header->codecHeader.VP8;
      v.nonReference = info.vp8.nonReference;
      v.pictureId = info.vp8.pictureId;
      v.tl0PicIdx = info.vp8.tl0PicIdx;
      v.temporalIdx = info.vp8.temporalIdx;
      v.layerSync = info.vp8.layerSync;
      v.keyIdx = info.vp8.keyIdx;
      // One size byte for the receivers' layout.
      const uint32_t w16 = image.width / 16, h16 = image.height / 16;
      v.partitionId = static_cast<int32_t>((w16 + h16 + (w16 % 256) / 2) % 256);
      return true;
    }
    case kVideoCodecH264:
    case kVideoCodecH265: {
      *payloadType = info.codecType == kVideoCodecH264 ? kVFilePayloadH264 : kVFilePayloadH265;
      header->codec = info.codecType == kVideoCodecH264 ? kRtpVideoH264 : kRtpVideoH265;
      header->codecHeader.H26x.frame_number = static_cast<uint32_t>(info.uniqueFrameIndex);
      header->codecHeader.H26x.unpacker_value = info.rewriterValue;
      return true;
    }
    default:
      *payloadType = kVFilePayloadH264;
      return false;
  }
}
}  // namespace

int32_t VCMEncodedFrameCallback::Encoded(const EncodedImage& image, const CodecSpecificInfo* info,
                                         const RTPFragmentationHeader* fragmentation,
                                         uint32_t frameNumber, int32_t streamIndex) {
  CriticalSectionScoped guard(lock_.get());
  if (frameNumber > 1000 && frameNumber < 1020) {
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "VCMEncodedFrameCallback::Encoded frame %u",
               frameNumber);
  }
  const FrameType frameType = VCMEncodedFrame::ConvertFrameType(image.frame_type);
  const bool mainStream = streamIndex == 0;
  if (file_ && mainStream) {
    VFrameInfo frameInfo{frameType == kVideoFrameKey ? 2 : 0,
                         static_cast<int>(frameNumber),
                         image.width,
                         image.height,
                         image.rotation,
                         1,
                         0};
    file_->onEncodeVideo(image.timestamp, payloadType_, image.buffer,
                         static_cast<unsigned int>(image.length), frameInfo);
  }
  if (mainStream && frameType == kVideoFrameKey) {
    Trace::Add(kTraceQuality, kTraceVideoCoding, -1, "Encode out keyFrame, frameNumber = %d",
               static_cast<int>(frameNumber));
  }
  if (sendCallback_ == nullptr) return kVideoCodecUninitialized;
  RTPVideoHeader header;
  const RTPVideoHeader* headerToSend = nullptr;
  uint8_t payloadType = payloadType_;
  if (info) {
    if (VideoHeaderOf(*info, image, &header, &payloadType)) headerToSend = &header;
  }
  const int32_t result = sendCallback_->SendEncodedData(
      frameType, payloadType, image.timestamp, image.render_time_ms, image.buffer,
      static_cast<uint32_t>(image.length), fragmentation, headerToSend, frameNumber, streamIndex,
      static_cast<int>(image.width), static_cast<int>(image.height), image.rotation);
  if (result < 0) return result;
  if (mainStream) {
    encodedBytes_ = static_cast<uint32_t>(image.length);
    if (mediaOpt_) {
      mediaOpt_->UpdateWithEncodedData(encodedBytes_, image.timestamp, frameType);
      if (internalSource_) return mediaOpt_->DropFrame() ? 1 : 0;
    }
  }
  return 0;
}

VCMEncoderHandle::VCMEncoderHandle(VideoEncoder* encoder, bool internalSource)
    : encoder_(encoder), internalSource_(internalSource) {}

VCMEncoderHandle::~VCMEncoderHandle() = default;

int32_t VCMEncoderHandle::InitEncode(const VideoCodec* settings, int32_t numberOfCores,
                                     uint32_t maxPayloadSize) {
  bitRate_ = settings->startBitrate * 1000;
  frameRate_ = settings->maxFramerate;
  codecType_ = settings->codecType;
  width_ = settings->width;
  height_ = settings->height;
  maxFramerate_ = settings->maxFramerate;
  if (vcmEncodedFrameCallback_) vcmEncodedFrameCallback_->SetCodecType(codecType_);
  return encoder_->InitEncode(settings, numberOfCores, maxPayloadSize);
}

int32_t VCMEncoderHandle::Encode(const I420VideoFrame& inputFrame,
                                 const CodecSpecificInfo* codecSpecificInfo,
                                 const std::vector<FrameType>& frameTypes) {
  std::vector<VideoFrameType> videoFrameTypes;
  VCMEncodedFrame::ConvertFrameTypes(frameTypes, &videoFrameTypes);
  return encoder_->Encode(inputFrame, codecSpecificInfo, &videoFrameTypes);
}

int32_t VCMEncoderHandle::RequestFrame(const std::vector<FrameType>& frameTypes) {
  I420VideoFrame image;
  std::vector<VideoFrameType> videoFrameTypes;
  VCMEncodedFrame::ConvertFrameTypes(frameTypes, &videoFrameTypes);
  return encoder_->Encode(image, nullptr, &videoFrameTypes);
}

int32_t VCMEncoderHandle::SetChannelParameters(int32_t packetLoss, int rtt) {
  return encoder_->SetChannelParameters(static_cast<uint32_t>(packetLoss), rtt);
}

int32_t VCMEncoderHandle::SetRates(uint32_t bitrate, uint32_t frameRate) {
  const int32_t result = encoder_->SetRates((bitrate + 500) / 1000, frameRate);
  if (result < 0) return result;
  bitRate_ = bitrate;
  frameRate_ = frameRate;
  return 0;
}

int32_t VCMEncoderHandle::SetMaxBitrate(uint32_t bitrate) {
  maxBitrateKbps_ = bitrate / 1000;
  if (bcManager_) {
    bcManager_->SetActualSendBitrate(static_cast<int>(maxBitrateKbps_),
                                     static_cast<int>(maxBitrateKbps_));
  }
  return encoder_->SetRates(maxBitrateKbps_, 0);
}

int32_t VCMEncoderHandle::SetPeriodicKeyFrames(bool enable) {
  return encoder_->SetPeriodicKeyFrames(enable);
}

int32_t VCMEncoderHandle::RegisterEncodeCallback(VCMEncodedFrameCallback* callback) {
  vcmEncodedFrameCallback_ = callback;
  callback->SetCodecType(codecType_);
  callback->SetInternalSource(internalSource_);
  return encoder_->RegisterEncodeCompleteCallback(callback);
}

int32_t VCMEncoderHandle::Release() { return encoder_->Release(); }

void VCMEncoderHandle::SetBcManager(BcManager* manager) {
  bcManager_ = manager;
  encoder_->SetBackChannelManager(manager);
}

void VCMEncoderHandle::ClearBcManagerState() {
  if (bcManager_) bcManager_->SetKeyFrameRequest(0);
}

int32_t VCMEncoderHandle::BigStreamUniqueFrameIndex() {
  return encoder_->BigStreamUniqueFrameIndex();
}
void VCMEncoderHandle::SetBigStreamUniqueFrameIndex(int32_t index) {
  encoder_->SetBigStreamUniqueFrameIndex(index);
}
int32_t VCMEncoderHandle::SmallStreamUniqueFrameIndex() {
  return encoder_->SmallStreamUniqueFrameIndex();
}
void VCMEncoderHandle::SetSmallStreamUniqueFrameIndex(int32_t index) {
  encoder_->SetSmallStreamUniqueFrameIndex(index);
}

}  // namespace TavroRTC
