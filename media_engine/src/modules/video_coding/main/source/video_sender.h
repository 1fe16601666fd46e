// The send half of the video coding module, as far as the module facade
// needs it: the send codec and its encoder, the encoded-frame callback with
// the recorder's file object and the packetizer, key-frame requests and the
// encoder's rates.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/utility/interface/data_recorder.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/generic_encoder.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class Clock;

namespace vcm {

class VideoSender : public DataRecorder {
 public:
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
  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport);
  int32_t AddVideoFrame(const I420VideoFrame& videoFrame, const VideoContentMetrics* contentMetrics,
                        const CodecSpecificInfo* codecSpecificInfo);
  int32_t IntraFrameRequest(int streamIndex);
  int32_t QuerySentFrames(uint32_t* frameCount) const;
  void SetICMFile(ICMFile* file);
  void SetStreamObserver(VCMStreamObserver* observer);
  void SetBcManager(BcManager* manager);
  void ClearBcManagerState();
  int32_t GetEncoderStatistics(VCMEncoderStatistics* statistics);
  int32_t Process() { return 0; }
  int32_t TimeUntilNextProcess() const { return 1000; }

 private:
  const int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> sendCrit_;
  VCMCodecDataBase codecDataBase_;
  VCMEncodedFrameCallback encodedFrameCallback_;
  VCMEncoderHandle* encoder_ = nullptr;
  BcManager* bcManager_ = nullptr;
  bool nextKeyFrame_ = false;
  uint32_t framesSent_ = 0;
  uint32_t encodeErrors_ = 0;
};

}  // namespace vcm
}  // namespace TavroRTC
