#include "modules/video_coding/main/source/video_sender.h"

#include "common_video/interface/i420_video_frame.h"

namespace TavroRTC {
namespace vcm {

VideoSender::VideoSender(const Config* config, int32_t id, Clock*)
    : id_(id), sendCrit_(CriticalSectionWrapper::CreateCriticalSection()), codecDataBase_(config, id) {}

VideoSender::~VideoSender() = default;

int32_t VideoSender::InitializeSender() {
  CriticalSectionScoped send(sendCrit_.get());
  codecDataBase_.ClearSender();
  encoder_ = nullptr;
  encodedFrameCallback_.SetTransportCallback(nullptr);
  return 0;
}

int32_t VideoSender::RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores,
                                       uint32_t maxPayloadSize) {
  CriticalSectionScoped send(sendCrit_.get());
  if (sendCodec == nullptr) return kVCMParameterError;
  const bool ok = codecDataBase_.SetSendCodec(sendCodec, static_cast<int>(numberOfCores),
                                              static_cast<int>(maxPayloadSize),
                                              &encodedFrameCallback_);
  encoder_ = codecDataBase_.GetEncoder();
  if (!ok) return kVCMGeneralError;
  if (encoder_ && bcManager_) encoder_->SetBcManager(bcManager_);
  return 0;
}

int32_t VideoSender::SendCodec(VideoCodec* currentSendCodec) const {
  CriticalSectionScoped send(sendCrit_.get());
  if (currentSendCodec == nullptr) return kVCMParameterError;
  return codecDataBase_.SendCodec(currentSendCodec) ? 0 : -1;
}

VideoCodecType VideoSender::SendCodecType() {
  CriticalSectionScoped send(sendCrit_.get());
  return codecDataBase_.SendCodecKind();
}

int32_t VideoSender::AddExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType,
                                        bool internalSource) {
  CriticalSectionScoped send(sendCrit_.get());
  if (externalEncoder == nullptr) {
    bool wasSendCodec = false;
    const bool ok = codecDataBase_.DeregisterExternalEncoder(payloadType, &wasSendCodec);
    if (wasSendCodec) encoder_ = nullptr;
    return ok ? 0 : -1;
  }
  codecDataBase_.AddExternalEncoder(externalEncoder, payloadType, internalSource);
  return 0;
}

int32_t VideoSender::SetEncoderRates(uint32_t bitrateKbps, uint32_t frameRate) {
  CriticalSectionScoped send(sendCrit_.get());
  if (encoder_ == nullptr) return kVCMUninitialized;
  return encoder_->SetRates(bitrateKbps * 1000, frameRate);
}

int32_t VideoSender::SetMaxBitrate(uint32_t bitrateBps) {
  CriticalSectionScoped send(sendCrit_.get());
  if (encoder_ == nullptr) return kVCMUninitialized;
  return encoder_->SetMaxBitrate(bitrateBps);
}

int32_t VideoSender::Bitrate(uint32_t* bitrate) const {
  CriticalSectionScoped send(sendCrit_.get());
  if (bitrate == nullptr || encoder_ == nullptr) return kVCMUninitialized;
  *bitrate = encoder_->BitRate();
  return 0;
}

int32_t VideoSender::FrameRate(uint32_t* frameRate) const {
  CriticalSectionScoped send(sendCrit_.get());
  if (frameRate == nullptr || encoder_ == nullptr) return kVCMUninitialized;
  *frameRate = encoder_->FrameRate();
  return 0;
}

int32_t VideoSender::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  CriticalSectionScoped send(sendCrit_.get());
  return encodedFrameCallback_.SetTransportCallback(transport);
}

int32_t VideoSender::AddVideoFrame(const I420VideoFrame& videoFrame, const VideoContentMetrics*,
                                   const CodecSpecificInfo* codecSpecificInfo) {
  CriticalSectionScoped send(sendCrit_.get());
  if (encoder_ == nullptr) return kVCMUninitialized;
  const std::vector<FrameType> types{nextKeyFrame_ ? kVideoFrameKey : kVideoFrameDelta};
  const int32_t result = encoder_->Encode(videoFrame, codecSpecificInfo, types);
  if (result < 0) {
    ++encodeErrors_;
    return result;
  }
  nextKeyFrame_ = false;
  ++framesSent_;
  return 0;
}

int32_t VideoSender::IntraFrameRequest(int) {
  CriticalSectionScoped send(sendCrit_.get());
  nextKeyFrame_ = true;
  return 0;
}

int32_t VideoSender::QuerySentFrames(uint32_t* frameCount) const {
  CriticalSectionScoped send(sendCrit_.get());
  if (frameCount == nullptr) return kVCMParameterError;
  *frameCount = framesSent_;
  return 0;
}

void VideoSender::SetICMFile(ICMFile* file) { encodedFrameCallback_.SetICMFile(file); }

void VideoSender::SetStreamObserver(VCMStreamObserver*) {}

void VideoSender::SetBcManager(BcManager* manager) {
  CriticalSectionScoped send(sendCrit_.get());
  bcManager_ = manager;
  if (encoder_) encoder_->SetBcManager(manager);
}

void VideoSender::ClearBcManagerState() {
  CriticalSectionScoped send(sendCrit_.get());
  if (encoder_) encoder_->ClearBcManagerState();
}

int32_t VideoSender::GetEncoderStatistics(VCMEncoderStatistics* statistics) {
  if (statistics == nullptr) return kVCMParameterError;
  CriticalSectionScoped send(sendCrit_.get());
  for (int32_t& v : statistics->value) v = 0;
  statistics->value[0] = static_cast<int32_t>(encodeErrors_);
  encodeErrors_ = 0;
  statistics->value[12] = static_cast<int32_t>(framesSent_);
  return 0;
}

}  // namespace vcm
}  // namespace TavroRTC
