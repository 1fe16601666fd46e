// The video coding module: a facade over the send and receive halves with
// an encode thread ("VideoEncodeThread") fed through a queue of at most five
// pictures, the file-object setter of both halves and a profiling source.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "modules/utility/interface/data_recorder.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/video_receiver.h"
#include "modules/video_coding/main/source/video_sender.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavroRTC {

class Clock;

class VideoCodingModuleImpl : public VideoCodingModule, public DataRecorder {
 public:
  static constexpr size_t kMaxQueuedFrames = 5;

  VideoCodingModuleImpl(const Config* config, int32_t id, Clock* clock,
                        EventFactory* eventFactory, bool ownEventFactory);
  ~VideoCodingModuleImpl() override;

  int32_t ChangeUniqueId(int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t InitializeSender() override;
  int32_t RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores,
                            uint32_t maxPayloadSize) override;
  int32_t SendCodec(VideoCodec* currentSendCodec) const override;
  VideoCodecType CurrentSendCodecType() const override;
  int32_t AddExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType,
                             bool internalSource) override;
  int32_t EncoderPassThroughC(int32_t value) override {
    return sender_ ? sender_->EncoderPassThrough(value) : -1;
  }
  int32_t SetEncoderRates(uint32_t bitrateKbps, uint32_t frameRate) override;
  int32_t EncoderOptionA(int32_t value) override {
    return sender_ ? sender_->EncoderPassThrough(value) : -1;
  }
  int32_t SetMaxBitrate(uint32_t bitrateBps) override;
  int32_t EncoderOptionB(int32_t value) override {
    return sender_ ? sender_->EncoderOptionB(value) : -1;
  }
  int32_t EncoderTailValue() override { return 0; }
  int32_t SetEncoderContentMode(int32_t mode) override {
    return sender_ ? sender_->SetContentMode(mode) : -1;
  }
  int32_t Bitrate(uint32_t* bitrate) const override;
  int32_t FrameRate(uint32_t* frameRate) const override;
  int32_t SetNetworkConditions(uint32_t availableBandwidth, uint8_t lossRate,
                               uint32_t rtt) override {
    return sender_ ? sender_->SetNetworkConditions(availableBandwidth, lossRate, rtt) : -1;
  }
  int32_t SetRtt(uint32_t rtt) override;
  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) override;
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* sendStats) override {
    return sender_ ? sender_->RegisterSendStatisticsCallback(sendStats) : -1;
  }
  int32_t RegisterQMCallback(VCMQMSettingsCallback*) override { return sender_ ? 0 : -1; }
  int32_t SetProtectionCallback(VCMProtectionCallback* protection) override {
    return sender_ ? sender_->SetProtectionCallback(protection) : -1;
  }
  int32_t SetVideoProtection(VCMVideoProtection videoProtection, bool enable) override;
  int32_t AddVideoFrame(const I420VideoFrame& videoFrame, const VideoContentMetrics* contentMetrics,
                        const CodecSpecificInfo* codecSpecificInfo) override;
  int32_t HandOverVideoFrame(I420VideoFrame* videoFrame) override;
  int32_t IntraFrameRequest(int streamIndex) override;
  int32_t SetFrameDropping(bool enable) override {
    return sender_ ? sender_->SetFrameDropping(enable) : -1;
  }
  int32_t QuerySentFrames(uint32_t* frameCount) const override;

  int32_t InitializeReceiver() override;
  int32_t AddReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                          bool requireKeyFrame) override;
  int32_t AddExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType,
                             bool internalRenderTiming) override;
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receiveCallback) override;
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* receiveStats) override;
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoderTiming) override;
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* frameTypeCallback) override;
  int32_t SetNackRequestCallback(VCMPacketRequestCallback* callback) override;
  int32_t Decode(uint16_t maxWaitMs) override;
  int32_t SetRenderBufferCallback(VCMRenderBufferSizeCallback* callback) override;
  int32_t DecodeDualFrame(uint16_t maxWaitMs) override;
  int32_t ResetDecoder() override;
  int32_t ResetReceiveState() override;
  int32_t DecodeHeldFrames() override;
  void EndDecodeWaits() override;
  int32_t CurrentReceiveCodec(VideoCodec* currentReceiveCodec) const override;
  VideoCodecType CurrentReceiveCodecType() const override;
  int32_t ReceivePayload(const uint8_t* payload, uint32_t payloadLength,
                         const TavroRtcRTPHeader& rtpInfo, int32_t streamType) override;
  int32_t SetMinPlayoutDelay(uint32_t minPlayoutDelayMs) override;
  int32_t SetMaxPlayoutDelay(uint32_t maxPlayoutDelayMs) override;
  int32_t SetRenderDelay(uint32_t timeMs) override;
  int32_t TargetDelayMs() const override;
  int32_t ReceivedFrameCount(uint32_t* deltaFrames, uint32_t* keyFrames) const override;
  uint32_t DiscardedPacketCount() const override;
  int32_t SetSenderNack(bool) override { return sender_ ? 0 : -1; }
  int32_t SetReferenceSelection(bool) override { return kVCMNotSupported; }
  int32_t SetSenderFecOptions(int32_t, int32_t) override { return sender_ ? 0 : -1; }
  int32_t SetKeyFramePeriod(uint32_t) override { return kVCMNotSupported; }
  int32_t SetReceiverRobustnessMode(int32_t robustnessMode, int32_t decodeErrorMode) override;
  void SetErrorMode(int32_t errorMode) override;
  void SetNackSettings(size_t maxNackListSize, int maxPacketAgeToNack,
                       int maxIncompleteTimeMs) override;
  int SetMinDelay(uint32_t desiredDelayMs) override;
  int StartDebugRecording(const char* fileNameUtf8) override {
    return sender_ ? sender_->StartDebugRecording(fileNameUtf8) : 0;
  }
  int StopDebugRecording() override { return sender_ ? sender_->StopDebugRecording() : 0; }
  void EnableAutoMuting() override {
    if (sender_) sender_->EnableAutoMuting();
  }
  void StopAutoMuting() override {}
  bool IsVideoSuspended() const override { return false; }
  void SetStreamObserver(VCMStreamObserver* observer) override;
  void SetICMFile(ICMFile* file) override;
  int32_t StartReadingFromFile(const char* fileName) override {
    return sender_ ? sender_->StartReadingFromFile(fileName) : -1;
  }
  int32_t StopReadingFromFile() override {
    return sender_ ? sender_->StopReadingFromFile() : -1;
  }
  void EncoderHookA(int32_t) override {}
  void SetBcManager(BcManager* manager) override;
  void EncoderHookB(int32_t) override {}
  void EncoderHookC(int32_t) override {}
  void ClearBcManagerState() override;
  bool QualityControlsFrameRate() override { return sender_ && sender_->QualityControlsFrameRate(); }
  int32_t SetExtraSei(const uint8_t* data, uint32_t length) override {
    return sender_ ? sender_->SetExtraSei(data, length) : -1;
  }
  int32_t GetEncoderStatistics(VCMEncoderStatistics* statistics) override;
  void SetSendBcManager(BcManager* manager) override;
  int32_t DecodeLiveFrame(uint16_t maxWaitMs) override;
  int64_t LiveFrameDueInMs() const override;
  int32_t DecoderPassThrough(int32_t value) override;
  int32_t EncoderPassThroughA(int32_t value) override {
    return sender_ ? sender_->EncoderPassThrough(value) : -1;
  }
  void SetNetworkDelayHint(int32_t a, int32_t b) override;
  void SetSenderFlag(uint8_t flag) override;
  void SetIntraRequestMode(bool enable) override;
  void NoteUnreadablePayload() override;
  void SetSkarFeedback(bool enable) override;
  void SetFeskMode(bool enable) override;
  // The first value is the four-group threshold code.
  int32_t SetFecLossThresholds(int32_t code, int32_t) override {
    return sender_ ? sender_->SetFecLossThresholds(code) : 0;
  }
  void EnableReCreateFlag() override;

  std::string ToJson() override;
  vcm::VideoSender* Sender() { return sender_.get(); }

  // The number of pictures waiting for the encode thread.
  size_t QueuedFrames() const;
  // The pictures the encoder is done with, kept for reuse.
  size_t SpareFrames() const;

 private:
  struct QueuedFrame;

  int32_t StartEncodeThread();
  void StopEncodeThread();
  bool EncodeThreadProcess();
  std::shared_ptr<QueuedFrame> TakeSpareFrame();
  void Enqueue(std::shared_ptr<QueuedFrame> queued);

  std::unique_ptr<vcm::VideoSender> sender_;
  std::unique_ptr<vcm::VideoReceiver> receiver_;
  std::unique_ptr<EventFactory> ownEventFactory_;
  std::unique_ptr<ThreadWrapper> encodeThread_;
  std::unique_ptr<EventWrapper> frameEvent_;
  // A queued picture handed over by its caller is shown by that caller's
  // frame until it lets go: shared, and reused only once nobody shows it.
  std::deque<std::shared_ptr<QueuedFrame>> frameQueue_;
  // Pictures the encoder is done with, reused by the next ones.
  std::vector<std::shared_ptr<QueuedFrame>> spareFrames_;
  std::unique_ptr<CriticalSectionWrapper> queueCrit_;
};

}  // namespace TavroRTC
