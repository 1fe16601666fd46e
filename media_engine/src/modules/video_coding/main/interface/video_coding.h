// The media engine's per-stream video coding unit: one for the engine's own
// sent stream and one per remote user. The video engine drives it through
// these operations; VideoCodingModuleImpl implements them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/utility/interface/engine_config.h"
#include "modules/video_coding/interface/video_codec.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"

namespace TavroRTC {

class BcManager;
class ICMFile;
class I420VideoFrame;
class VideoDecoder;
class VideoEncoder;
class VCMProtectionCallback;
class VCMQMSettingsCallback;
class VCMSendStatisticsCallback;
struct CodecSpecificInfo;
struct TavroRtcRTPHeader;
struct VideoContentMetrics;

// Protection methods of SetVideoProtection (receive side; 4, 5, 8 and 9 on the send side).
enum VCMVideoProtection : int32_t {
  kProtectionNack = 0,
  kProtectionNackSender = 1,
  kProtectionNackReceiver = 2,
  kProtectionDualDecoder = 3,
  kProtectionFEC = 4,
  kProtectionNackFEC = 5,
  kProtectionKeyOnLoss = 6,
  kProtectionKeyOnKeyLoss = 7,
  kProtectionPeriodicKeyFrames = 8,
  kProtectionFecTwoFrames = 9,
};

class VideoCodingModule {
 public:
  // Null when the module cannot be made. An installed creator (tests)
  // answers instead of the real module.
  static VideoCodingModule* Create(const Config* config, int32_t id);
  static void Destroy(VideoCodingModule* module);
  using Creator = VideoCodingModule* (*)(const Config* config, int32_t id);
  static void SetCreator(Creator creator) { creator_ = creator; }

  // The codec list: 0 VP8, 1 H.264, 2 H.265. -4 for a null record, 0 for a
  // known entry, -1 otherwise.
  static uint8_t NumberOfCodecs();
  static int32_t Codec(const Config* config, uint8_t listId, VideoCodec* codec);
  static int32_t Codec(const Config* config, VideoCodecType codecType, VideoCodec* codec);
  static uint8_t NumberOfResolutions();
  // -1 for an index outside the table.
  static int32_t Resolution(uint8_t index, uint16_t* width, uint16_t* height);

  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual int32_t TimeUntilNextProcess() = 0;
  virtual int32_t Process() = 0;
  virtual ~VideoCodingModule() {}

  // Send side.
  virtual int32_t InitializeSender() = 0;
  virtual int32_t RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores,
                                    uint32_t maxPayloadSize) = 0;
  virtual int32_t SendCodec(VideoCodec* currentSendCodec) const = 0;
  virtual VideoCodecType CurrentSendCodecType() const = 0;
  virtual int32_t AddExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType,
                                     bool internalSource) = 0;
  virtual int32_t EncoderPassThroughC(int32_t value) = 0;
  virtual int32_t SetEncoderRates(uint32_t bitrateKbps, uint32_t frameRate) = 0;
  virtual int32_t EncoderOptionA(int32_t value) = 0;
  virtual int32_t SetMaxBitrate(uint32_t bitrateBps) = 0;
  virtual int32_t EncoderOptionB(int32_t value) = 0;
  virtual int32_t EncoderTailValue() = 0;
  // The encoder's content: a shared screen or window (2048, 2049) or the
  // engine mode; kept for every encoder built later.
  virtual int32_t SetEncoderContentMode(int32_t mode) = 0;
  virtual int32_t Bitrate(uint32_t* bitrate) const = 0;
  virtual int32_t FrameRate(uint32_t* frameRate) const = 0;
  virtual int32_t SetNetworkConditions(uint32_t availableBandwidth, uint8_t lossRate,
                                       uint32_t rtt) = 0;
  virtual int32_t SetRtt(uint32_t rtt) = 0;
  virtual int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) = 0;
  virtual int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* sendStats) = 0;
  virtual int32_t RegisterQMCallback(VCMQMSettingsCallback* videoQMSettings) = 0;
  virtual int32_t SetProtectionCallback(VCMProtectionCallback* protection) = 0;
  virtual int32_t SetVideoProtection(VCMVideoProtection videoProtection, bool enable) = 0;
  // Queued for the encode thread; may be called from any thread.
  virtual int32_t AddVideoFrame(const I420VideoFrame& videoFrame,
                                const VideoContentMetrics* contentMetrics,
                                const CodecSpecificInfo* codecSpecificInfo) = 0;
  // As AddVideoFrame, but the queue may take the picture's bytes instead of
  // copying them: `videoFrame` then shows them read-only (a write copies).
  virtual int32_t HandOverVideoFrame(I420VideoFrame* videoFrame) {
    return videoFrame ? AddVideoFrame(*videoFrame, nullptr, nullptr) : -1;
  }
  virtual int32_t IntraFrameRequest(int streamIndex) = 0;
  virtual int32_t SetFrameDropping(bool enable) = 0;
  virtual int32_t QuerySentFrames(uint32_t* frameCount) const = 0;

  // Receive side.
  virtual int32_t InitializeReceiver() = 0;
  virtual int32_t AddReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                                  bool requireKeyFrame) = 0;
  virtual int32_t AddExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType,
                                     bool internalRenderTiming) = 0;
  virtual int32_t RegisterReceiveCallback(VCMReceiveCallback* receiveCallback) = 0;
  virtual int32_t RegisterReceiveStatisticsCallback(
      VCMReceiveStatisticsCallback* receiveStats) = 0;
  virtual int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoderTiming) = 0;
  virtual int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* frameTypeCallback) = 0;
  virtual int32_t SetNackRequestCallback(VCMPacketRequestCallback* callback) = 0;
  // Packet mode, classic: waits up to maxWaitMs; 3 when no frame was ready.
  virtual int32_t Decode(uint16_t maxWaitMs) = 0;
  virtual int32_t SetRenderBufferCallback(VCMRenderBufferSizeCallback* callback) = 0;
  virtual int32_t DecodeDualFrame(uint16_t maxWaitMs) = 0;
  virtual int32_t ResetDecoder() = 0;
  virtual int32_t ResetReceiveState() = 0;
  // Decodes at once, in order, every whole frame still held for its render
  // time: a stream that stops (mute, leave) keeps what it sent. Answers the
  // count.
  virtual int32_t DecodeHeldFrames() = 0;
  // Ends a decoding pass's wait for a frame at once, and every later one:
  // the module's decoding thread is being stopped and the module dropped.
  virtual void EndDecodeWaits() = 0;
  virtual int32_t CurrentReceiveCodec(VideoCodec* currentReceiveCodec) const = 0;
  virtual VideoCodecType CurrentReceiveCodecType() const = 0;
  // One received payload (packet mode) or one whole frame (whole-frame
  // mode, decoded at once); streamType 0 high, 1 low.
  virtual int32_t ReceivePayload(const uint8_t* payload, uint32_t payloadLength,
                                 const TavroRtcRTPHeader& rtpInfo, int32_t streamType) = 0;
  virtual int32_t SetMinPlayoutDelay(uint32_t minPlayoutDelayMs) = 0;
  virtual int32_t SetMaxPlayoutDelay(uint32_t maxPlayoutDelayMs) = 0;
  virtual int32_t SetRenderDelay(uint32_t timeMs) = 0;
  virtual int32_t TargetDelayMs() const = 0;
  virtual int32_t ReceivedFrameCount(uint32_t* deltaFrames, uint32_t* keyFrames) const = 0;
  virtual uint32_t DiscardedPacketCount() const = 0;
  virtual int32_t SetSenderNack(bool enable) = 0;
  virtual int32_t SetReferenceSelection(bool enable) = 0;
  virtual int32_t SetSenderFecOptions(int32_t lowThreshold, int32_t highThreshold) = 0;
  virtual int32_t SetKeyFramePeriod(uint32_t periodMs) = 0;
  virtual int32_t SetReceiverRobustnessMode(int32_t robustnessMode,
                                            int32_t decodeErrorMode) = 0;
  virtual void SetErrorMode(int32_t errorMode) = 0;
  virtual void SetNackSettings(size_t maxNackListSize, int maxPacketAgeToNack,
                               int maxIncompleteTimeMs) = 0;
  virtual int SetMinDelay(uint32_t desiredDelayMs) = 0;
  virtual int StartDebugRecording(const char* fileNameUtf8) = 0;
  virtual int StopDebugRecording() = 0;
  virtual void EnableAutoMuting() = 0;
  virtual void StopAutoMuting() = 0;
  virtual bool IsVideoSuspended() const = 0;
  virtual void SetStreamObserver(VCMStreamObserver* observer) = 0;
  // The recorder's per-user file object for both halves; null detaches it.
  virtual void SetICMFile(ICMFile* file) = 0;
  virtual int32_t StartReadingFromFile(const char* fileName) = 0;
  virtual int32_t StopReadingFromFile() = 0;
  virtual void EncoderHookA(int32_t value) = 0;
  virtual void SetBcManager(BcManager* manager) = 0;
  virtual void EncoderHookB(int32_t value) = 0;
  virtual void EncoderHookC(int32_t value) = 0;
  virtual void ClearBcManagerState() = 0;
  virtual int32_t GetEncoderStatistics(VCMEncoderStatistics* statistics) = 0;
  virtual void SetSendBcManager(BcManager* manager) = 0;
  // Packet mode, live: 3 when no frame was ready.
  virtual int32_t DecodeLiveFrame(uint16_t maxWaitMs) = 0;
  // After a DecodeLiveFrame without a frame: -1 when no frame was whole
  // within its wait, the ms until the oldest whole frame is due when it was
  // early, 0 otherwise (retry after a pause).
  virtual int64_t LiveFrameDueInMs() const { return 0; }
  virtual int32_t DecoderPassThrough(int32_t value) = 0;
  virtual int32_t EncoderPassThroughA(int32_t value) = 0;
  virtual void SetNetworkDelayHint(int32_t a, int32_t b) = 0;
  virtual void SetSenderFlag(uint8_t flag) = 0;
  virtual void SetIntraRequestMode(bool enable) = 0;
  // The stream's payload is not of the form its codec is read in: said once
  // in the log and to the user's file object.
  virtual void NoteUnreadablePayload() {}
  virtual void SetSkarFeedback(bool enable) = 0;
  virtual void SetFeskMode(bool enable) = 0;
  virtual int32_t SetFecLossThresholds(int32_t low, int32_t high) = 0;
  virtual void EnableReCreateFlag() = 0;
  // Whether the send encoder's quality control steers the frame rate (a
  // frame-rate change from outside is then refused); false without one.
  virtual bool QualityControlsFrameRate() = 0;
  // Text the encoder carries as SEI in the next encoded frames.
  virtual int32_t SetExtraSei(const uint8_t* data, uint32_t length) = 0;

 private:
  static inline Creator creator_ = nullptr;
};

}  // namespace TavroRTC
