// The send half of the video coding module: the send codec and its encoder,
// the media optimiser's drop decision before each encode, the frame types
// the next encode must produce (key frames on request), the encoded-frame
// callback towards the packetizer and the recorder's file object, and the
// counters of drops and encode results.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "modules/utility/interface/data_recorder.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/encoded_frame.h"
#include "modules/video_coding/main/source/generic_encoder.h"
#include "modules/video_coding/main/source/media_optimization.h"
#include "modules/video_processing/main/source/periodic_timer.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class Clock;

namespace vcm {

class VideoSender : public DataRecorder {
 public:
  // The encoder's answer that counts as an error yet is not reported.
  static constexpr int32_t kSilentEncodeError = -622;

  VideoSender(const Config* config, int32_t id, Clock* clock);
  ~VideoSender() override;

  int32_t InitializeSender();
  int32_t RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores,
                            uint32_t maxPayloadSize);
  int32_t SendCodec(VideoCodec* currentSendCodec) const;
  VideoCodecType SendCodecType();
  int32_t AddExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType,
                             bool internalSource);
  int32_t SetEncoderRates(uint32_t bitrateKbps, uint32_t frameRate);
  int32_t SetMaxBitrate(uint32_t bitrateBps);
  int32_t Bitrate(uint32_t* bitrate) const;
  int32_t FrameRate(uint32_t* frameRate) const;
  // The encoder's unnamed entries: -7 without an encoder.
  int32_t EncoderPassThrough(int32_t value);
  // The second of them also keeps its value.
  int32_t EncoderOptionB(int32_t value);
  int32_t LastEncoderOptionB() const;
  // -7 without an encoder; the mode is kept for the next one either way.
  int32_t SetContentMode(int32_t mode);
  int32_t SetNetworkConditions(uint32_t targetBitrate, uint8_t lossRate, uint32_t rtt);
  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport);
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* sendStats);
  int32_t RegisterQMCallback(VCMQMSettingsCallback*) { return 0; }
  int32_t SetProtectionCallback(VCMProtectionCallback* protection);
  int32_t SetVideoProtection(VCMVideoProtection videoProtection, bool enable);
  int32_t AddVideoFrame(const I420VideoFrame& videoFrame, const VideoContentMetrics* contentMetrics,
                        const CodecSpecificInfo* codecSpecificInfo);
  int32_t IntraFrameRequest(int streamIndex);
  int32_t SetFrameDropping(bool enable);
  int32_t QuerySentFrames(uint32_t* frameCount) const;
  int32_t SetSenderNack(int32_t mode) { return mode == 2 ? kVCMNotSupported : 0; }
  int StartDebugRecording(const char* fileNameUtf8);
  int StopDebugRecording();
  void EnableAutoMuting();
  int32_t StartReadingFromFile(const char* fileName);
  int32_t StopReadingFromFile();
  // Reaches the encoded-frame callback at once, under its lock.
  void SetICMFile(ICMFile* file);
  void SetStreamObserver(VCMStreamObserver* observer);
  void SetBcManager(BcManager* manager);
  void ClearBcManagerState();
  int32_t GetEncoderStatistics(VCMEncoderStatistics* statistics);
  // False without an encoder.
  bool QualityControlsFrameRate();
  // -7 without an encoder.
  int32_t SetExtraSei(const uint8_t* data, uint32_t length);
  // 1 accepted, 0 rejected; 1 without a protection method.
  int32_t SetFecLossThresholds(int32_t code);
  int32_t Process();
  int32_t TimeUntilNextProcess() const;

  // For tests and the module: the frame types of the next encode.
  std::vector<FrameType> NextFrameTypes() const;
  media_optimization::MediaOptimizer* MediaOpt() { return &mediaOpt_; }

 private:
  const int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> processCrit_;
  std::unique_ptr<CriticalSectionWrapper> sendCrit_;
  VCMEncoderHandle* encoder_ = nullptr;
  VCMEncodedFrameCallback encodedFrameCallback_;
  std::vector<FrameType> nextFrameTypes_;
  media_optimization::MediaOptimizer mediaOpt_;
  VCMSendStatisticsCallback* sendStatsCallback_ = nullptr;
  FILE* debugFile_ = nullptr;
  VCMCodecDataBase codecDataBase_;
  bool frameDropping_ = true;
  PeriodicTimer sendStatsTimer_;
  int32_t encodeErrors_ = 0;
  uint32_t maxBitrate_ = 0;
  int32_t lastOptionB_ = 0;
  // -1 until the engine names one.
  int32_t contentMode_ = -1;
  ICMFile* file_ = nullptr;
  BcManager* bcManager_ = nullptr;
  VCMStreamObserver* streamObserver_ = nullptr;
  uint32_t framesSent_ = 0;
};

}  // namespace vcm
}  // namespace TavroRTC
