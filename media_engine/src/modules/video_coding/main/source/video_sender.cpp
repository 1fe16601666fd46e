#include "modules/video_coding/main/source/video_sender.h"

#include <algorithm>

#include "common_video/interface/i420_video_frame.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/utility/interface/stats_collector.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace vcm {
namespace {

constexpr int32_t kEncInFrames = 2501;

// Writes the visible planes row by row; false on a short write.
bool WritePicture(const I420VideoFrame& picture, FILE* file) {
  const int w = picture.width();
  const int h = picture.height();
  const PlaneType planes[3] = {kYPlane, kUPlane, kVPlane};
  for (int p = 0; p < 3; ++p) {
    const int pw = p == 0 ? w : (w + 1) / 2;
    const int ph = p == 0 ? h : (h + 1) / 2;
    const uint8_t* row = picture.buffer(planes[p]);
    for (int y = 0; y < ph; ++y, row += picture.stride(planes[p])) {
      if (fwrite(row, 1, static_cast<size_t>(pw), file) != static_cast<size_t>(pw)) return false;
    }
  }
  return true;
}

void Count(DataRecorder* recorder, const char* name) {
  if (!DataRecorder::IsEnabled()) return;
  DataRecorder::Token token = recorder->Lock();
  recorder->AddToCounter(token, name, 1);
  recorder->Unlock(token);
}

}  // namespace

VideoSender::VideoSender(const Config* config, int32_t id, Clock* clock)
    : id_(id),
      processCrit_(CriticalSectionWrapper::CreateCriticalSection()),
      sendCrit_(CriticalSectionWrapper::CreateCriticalSection()),
      nextFrameTypes_(1, kVideoFrameDelta),
      mediaOpt_(clock),
      codecDataBase_(config, id),
      sendStatsTimer_(1000) {}

VideoSender::~VideoSender() {
  if (debugFile_) fclose(debugFile_);
}

int32_t VideoSender::InitializeSender() {
  CriticalSectionScoped send(sendCrit_.get());
  codecDataBase_.ClearSender();
  encoder_ = nullptr;
  encodedFrameCallback_.SetTransportCallback(nullptr);
  mediaOpt_.SetEncodingFigures(0, 0.0f, 0, 0, 0, 0, 0);
  mediaOpt_.Reset();
  return 0;
}

int32_t VideoSender::RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores,
                                       uint32_t maxPayloadSize) {
  CriticalSectionScoped send(sendCrit_.get());
  if (sendCodec == nullptr) return kVCMParameterError;
  encodedFrameCallback_.SetICMFile(file_);
  const bool ok = codecDataBase_.SetSendCodec(sendCodec, static_cast<int>(numberOfCores),
                                              static_cast<int>(maxPayloadSize),
                                              &encodedFrameCallback_);
  encoder_ = codecDataBase_.GetEncoder();
  if (!ok) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Failed to initialize encoder");
    return encoder_ ? kVCMCodecError : kVCMNotSupported;
  }
  if (encoder_ == nullptr) return kVCMNotSupported;
  encoder_->SetBcManager(bcManager_);
  if (maxBitrate_ > 0) encoder_->SetMaxBitrate(maxBitrate_);
  if (streamObserver_) encoder_->Encoder()->SetSizeChangeObserver(streamObserver_);
  if (contentMode_ >= 0) encoder_->Encoder()->SetContentMode(contentMode_);
  frameDropping_ = false;
  mediaOpt_.SetDropperEnabled(false);
  nextFrameTypes_.assign(std::max<size_t>(1, sendCodec->numberOfSimulcastStreams), kVideoFrameDelta);
  const int32_t layers =
      sendCodec->codecType == kVideoCodecVP8 ? sendCodec->codecSpecific.VP8.numberOfTemporalLayers : 1;
  mediaOpt_.SetEncodingFigures(sendCodec->maxBitrate * 1000, sendCodec->maxFramerate,
                               sendCodec->startBitrate * 1000, sendCodec->width, sendCodec->height,
                               layers, static_cast<int32_t>(maxPayloadSize));
  encodedFrameCallback_.SetMediaOpt(&mediaOpt_);
  mediaOpt_.Protection()->SetEncodingData(sendCodec->width, sendCodec->height, layers,
                                          static_cast<int32_t>(maxPayloadSize));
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
  maxBitrate_ = bitrateBps;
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

int32_t VideoSender::EncoderPassThrough(int32_t) {
  CriticalSectionScoped send(sendCrit_.get());
  return encoder_ ? 0 : kVCMUninitialized;
}

int32_t VideoSender::EncoderOptionB(int32_t value) {
  CriticalSectionScoped send(sendCrit_.get());
  if (encoder_ == nullptr) return kVCMUninitialized;
  lastOptionB_ = value;
  return 0;
}

int32_t VideoSender::SetContentMode(int32_t mode) {
  CriticalSectionScoped send(sendCrit_.get());
  contentMode_ = mode;
  if (encoder_ == nullptr) return kVCMUninitialized;
  return encoder_->Encoder()->SetContentMode(mode);
}

int32_t VideoSender::LastEncoderOptionB() const {
  CriticalSectionScoped send(sendCrit_.get());
  return lastOptionB_;
}

int32_t VideoSender::SetNetworkConditions(uint32_t, uint8_t lossRate, uint32_t rtt) {
  CriticalSectionScoped send(sendCrit_.get());
  if (encoder_ == nullptr) return kVCMUninitialized;
  const int32_t loss = encoder_->SetChannelParameters(lossRate, static_cast<int>(rtt));
  const int32_t rates = encoder_->SetRates(0, mediaOpt_.IncomingFrameRate());
  if (loss < 0) return loss;
  return rates < 0 ? rates : 0;
}

int32_t VideoSender::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  CriticalSectionScoped send(sendCrit_.get());
  encodedFrameCallback_.SetMediaOpt(&mediaOpt_);
  return encodedFrameCallback_.SetTransportCallback(transport);
}

int32_t VideoSender::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* sendStats) {
  CriticalSectionScoped process(processCrit_.get());
  sendStatsCallback_ = sendStats;
  return 0;
}

int32_t VideoSender::SetProtectionCallback(VCMProtectionCallback* protection) {
  CriticalSectionScoped send(sendCrit_.get());
  mediaOpt_.SetProtectionCallback(protection);
  return 0;
}

int32_t VideoSender::SetVideoProtection(VCMVideoProtection videoProtection, bool enable) {
  CriticalSectionScoped send(sendCrit_.get());
  switch (videoProtection) {
    case kProtectionFEC:
      mediaOpt_.SetProtection(true, false, 1);
      return 0;
    case kProtectionNackFEC:  // the flag does not matter on the send side
      mediaOpt_.SetProtection(true, true, 1);
      return 0;
    case kProtectionFecTwoFrames:
      mediaOpt_.SetProtection(true, false, 2);
      return 0;
    case kProtectionPeriodicKeyFrames:
      return codecDataBase_.EnablePeriodicKeyFrames(enable) ? 0 : -1;
    default:
      return 0;
  }
}

int32_t VideoSender::AddVideoFrame(const I420VideoFrame& videoFrame, const VideoContentMetrics*,
                                   const CodecSpecificInfo* codecSpecificInfo) {
  CriticalSectionScoped send(sendCrit_.get());
  if (encoder_ == nullptr) return kVCMUninitialized;
  if (nextFrameTypes_[0] == kFrameEmpty) return 0;
  if (mediaOpt_.DropFrame()) {
    Count(this, "iDropFrame");
    Trace::Add(kTraceStream, kTraceVideoCoding, id_, "Drop frame due to bitrate");
    return 0;
  }
  StatsCollector::Increment(kEncInFrames);
  const int32_t result = encoder_->Encode(videoFrame, codecSpecificInfo, nextFrameTypes_);
  if (result != 0) ++encodeErrors_;
  Count(this, result == 0 ? "iEncFrameOk" : "iEncFrameFail");
  if (debugFile_ && !WritePicture(videoFrame, debugFile_)) return -1;
  if (result < 0) {
    if (result == kSilentEncodeError) return 0;
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "Encode error: %d", result);
    return result;
  }
  std::fill(nextFrameTypes_.begin(), nextFrameTypes_.end(), kVideoFrameDelta);
  ++framesSent_;
  return 0;
}

int32_t VideoSender::IntraFrameRequest(int streamIndex) {
  CriticalSectionScoped send(sendCrit_.get());
  if (streamIndex < 0 || static_cast<size_t>(streamIndex) >= nextFrameTypes_.size()) return -1;
  nextFrameTypes_[streamIndex] = kVideoFrameKey;
  if (encoder_ && encoder_->InternalSource() && encoder_->RequestFrame(nextFrameTypes_) != 0) {
    nextFrameTypes_[streamIndex] = kVideoFrameDelta;
  }
  Count(this, "iIntraRequest");
  return 0;
}

int32_t VideoSender::SetFrameDropping(bool enable) {
  CriticalSectionScoped send(sendCrit_.get());
  if (IsEvpCodecMode()) return 0;
  frameDropping_ = enable;
  mediaOpt_.SetDropperEnabled(enable);
  return 0;
}

int32_t VideoSender::QuerySentFrames(uint32_t* frameCount) const {
  CriticalSectionScoped send(sendCrit_.get());
  if (frameCount == nullptr) return kVCMParameterError;
  *frameCount = framesSent_;
  return 0;
}

int VideoSender::StartDebugRecording(const char* fileNameUtf8) {
  CriticalSectionScoped send(sendCrit_.get());
  if (fileNameUtf8 == nullptr) return -1;
  FILE* file = fopen(fileNameUtf8, "wb");
  if (file == nullptr) return -1;
  if (debugFile_) fclose(debugFile_);
  debugFile_ = file;
  return 0;
}

int VideoSender::StopDebugRecording() {
  CriticalSectionScoped send(sendCrit_.get());
  if (debugFile_) fclose(debugFile_);
  debugFile_ = nullptr;
  return 0;
}

void VideoSender::EnableAutoMuting() {
  CriticalSectionScoped send(sendCrit_.get());
  VideoCodec codec;
  // Without a send codec the caller has made a mistake; nothing more happens.
  if (!codecDataBase_.SendCodec(&codec)) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "EnableAutoMuting without a send codec");
  }
}

int32_t VideoSender::StartReadingFromFile(const char* fileName) {
  VideoEncoder* encoder = nullptr;
  {
    CriticalSectionScoped send(sendCrit_.get());
    if (encoder_ == nullptr) return kVCMUninitialized;
    encoder = encoder_->Encoder();
  }
  return encoder->StartReadingFromFile(fileName);
}

int32_t VideoSender::StopReadingFromFile() {
  VideoEncoder* encoder = nullptr;
  {
    CriticalSectionScoped send(sendCrit_.get());
    if (encoder_ == nullptr) return kVCMUninitialized;
    encoder = encoder_->Encoder();
  }
  return encoder->StopReadingFromFile();
}

void VideoSender::SetICMFile(ICMFile* file) {
  CriticalSectionScoped send(sendCrit_.get());
  file_ = file;
  encodedFrameCallback_.SetICMFile(file);
}

void VideoSender::SetStreamObserver(VCMStreamObserver* observer) {
  CriticalSectionScoped send(sendCrit_.get());
  streamObserver_ = observer;
  if (encoder_) encoder_->Encoder()->SetSizeChangeObserver(observer);
}

void VideoSender::SetBcManager(BcManager* manager) {
  CriticalSectionScoped send(sendCrit_.get());
  bcManager_ = manager;
  if (encoder_) encoder_->SetBcManager(manager);
}

bool VideoSender::QualityControlsFrameRate() {
  CriticalSectionScoped send(sendCrit_.get());
  return encoder_ && encoder_->Encoder()->QualityControlsFrameRate();
}

int32_t VideoSender::SetExtraSei(const uint8_t* data, uint32_t length) {
  CriticalSectionScoped send(sendCrit_.get());
  if (!encoder_) return kVCMUninitialized;
  return encoder_->Encoder()->SetExtraSei(data, length);
}

void VideoSender::ClearBcManagerState() {
  CriticalSectionScoped send(sendCrit_.get());
  if (encoder_) encoder_->ClearBcManagerState();
}

int32_t VideoSender::GetEncoderStatistics(VCMEncoderStatistics* statistics) {
  if (statistics == nullptr) return -1;
  CriticalSectionScoped send(sendCrit_.get());
  if (encoder_ == nullptr) return kVCMUninitialized;
  for (int32_t& v : statistics->value) v = 0;
  statistics->value[0] = encodeErrors_;
  encodeErrors_ = 0;
  encoder_->Encoder()->GetEncoderStatistics(statistics->value, VCMEncoderStatistics::kValues);
  return 0;
}

int32_t VideoSender::SetFecLossThresholds(int32_t code) {
  return mediaOpt_.Protection()->SetFecLossThresholds(code) ? 1 : 0;
}

int32_t VideoSender::Process() {
  CriticalSectionScoped process(processCrit_.get());
  if (sendStatsTimer_.TimeUntilDue() == 0) sendStatsTimer_.MarkProcessed();
  return 0;
}

int32_t VideoSender::TimeUntilNextProcess() const {
  return static_cast<int32_t>(sendStatsTimer_.TimeUntilDue());
}

std::vector<FrameType> VideoSender::NextFrameTypes() const {
  CriticalSectionScoped send(sendCrit_.get());
  return nextFrameTypes_;
}

}  // namespace vcm
}  // namespace TavroRTC
