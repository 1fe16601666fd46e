// The receive half of one remote user's video coding module: whole frames
// decoded at once, or packets through the frame receivers and a decoding
// thread; every H.264/H.265 frame is checked for missing references, handed
// to the user's file object and decoded; key frames and retransmissions are
// asked for when decoding fails or packets are missing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "chat_engine/parameter_access.h"
#include "modules/utility/interface/engine_config.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/encoded_frame.h"
#include "modules/video_coding/main/source/generic_decoder.h"
#include "modules/video_coding/main/source/receiver.h"
#include "modules/video_coding/main/source/timing.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class BcManager;
class Clock;
class ICMFile;
class ParserH26X;

// Hands out the events of a module (the frame receivers make their own).
class EventFactory {
 public:
  virtual ~EventFactory() = default;
  virtual EventWrapper* CreateEvent() = 0;
};

namespace vcm {

// A period measured on the module's clock.
class ProcessTimer {
 public:
  ProcessTimer(Clock* clock, int64_t periodMs);
  int64_t TimeUntilProcess() const;
  void Processed();

 private:
  Clock* clock_;
  int64_t periodMs_;
  int64_t latestMs_;
};

class VideoReceiver {
 public:
  VideoReceiver(const Config* config, int32_t id, Clock* clock, EventFactory* eventFactory);
  ~VideoReceiver();
  VideoReceiver(const VideoReceiver&) = delete;
  VideoReceiver& operator=(const VideoReceiver&) = delete;

  int32_t InitializeReceiver();
  int32_t AddReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                          bool requireKeyFrame);
  int32_t AddExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType,
                             bool internalRenderTiming);
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receiveCallback);
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* receiveStats);
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoderTiming);
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* frameTypeCallback);
  int32_t SetNackRequestCallback(VCMPacketRequestCallback* callback);
  int32_t SetRenderBufferCallback(VCMRenderBufferSizeCallback* callback);

  int32_t ReceivePayload(const uint8_t* payload, uint32_t payloadLength,
                         const TavroRtcRTPHeader& rtpInfo, int32_t streamType);
  int32_t Decode(uint16_t maxWaitMs);
  int32_t DecodeLiveFrame(uint16_t maxWaitMs);
  int64_t LiveFrameDueInMs() const { return liveFrameDueInMs_.load(); }
  int32_t DecodeDualFrame(uint16_t maxWaitMs);
  int32_t ResetDecoder();
  int32_t ResetReceiveState();
  int32_t DecodeHeldFrames();
  void EndDecodeWaits();

  int32_t CurrentReceiveCodec(VideoCodec* currentReceiveCodec) const;
  VideoCodecType CurrentReceiveCodecType() const;
  int32_t SetRtt(uint32_t rtt);
  int32_t SetMinPlayoutDelay(uint32_t minPlayoutDelayMs);
  int32_t SetMaxPlayoutDelay(uint32_t maxPlayoutDelayMs);
  int32_t SetRenderDelay(uint32_t timeMs);
  int32_t TargetDelayMs() const;
  int32_t ReceivedFrameCount(uint32_t* deltaFrames, uint32_t* keyFrames) const;
  uint32_t DiscardedPacketCount() const;
  void SetErrorMode(int32_t errorMode);
  void SetNackSettings(size_t maxNackListSize, int maxPacketAgeToNack, int maxIncompleteTimeMs);
  int SetMinDelay(uint32_t desiredDelayMs);
  int32_t SetVideoProtection(VCMVideoProtection videoProtection, bool enable);
  int32_t SetReceiverRobustnessMode(int32_t robustnessMode, int32_t decodeErrorMode);

  void SetSenderFlag(uint8_t flag) { senderFlag_ = flag; }
  void SetIntraRequestMode(bool enable) { intraRequestMode_ = enable; }
  // Once per stream: the log line and the user's file object.
  void NoteUnreadablePayload();
  void SetSkarFeedback(bool enable) { skarFeedback_ = enable; }
  void SetFeskMode(bool enable);
  void SetNetworkDelayHint(int32_t a, int32_t b);
  void SetBcManager(BcManager* manager);
  void EnableReCreateFlag();
  int32_t DecoderPassThrough(int32_t value);
  void SetStreamObserver(VCMStreamObserver* observer);
  void SetICMFile(ICMFile* file);

  // Spaced by "che.video.min_intra_request_interval"; after
  // kUnansweredKeyFrameMs without a key frame, logged once and spaced by
  // kUnansweredRetryMs until one comes.
  int32_t RequestKeyFrame();
  static constexpr int kUnansweredKeyFrameMs = 10000;
  static constexpr int kUnansweredRetryMs = 2000;
  int32_t RequestSLI(uint64_t pictureId);
  // size in: the room of the list; out: its length.
  int32_t BuildNackList(uint16_t* nackList, uint16_t* size);

  int32_t Process();
  int32_t TimeUntilNextProcess();

 private:
  class WholeFrame;

  // The decode step every path shares; packet-mode callers hold the receive lock.
  int32_t DecodeFrame(VCMEncodedFrame& frame);
  void UpdateParser(const VCMEncodedFrame& frame, bool shadow);
  VCMGenericDecoder* GetOrReCreateDecoder(uint8_t payloadType, VCMDecodeDoneCallback* callback);
  VCMGenericDecoder* ReCreateDecoder(uint8_t payloadType, VCMDecodeDoneCallback* callback);
  void IntraRequestRule(int32_t result, bool missingReference);
  int32_t HandleInsertResult(int32_t result);
  void CheckShadow(const VCMEncodedFrame& frame, int16_t waitMs);
  bool LiveMode() const;
  bool ParameterIsTrue(const char* key) const;

  const Config* config_;
  // Read per frame; the recorder turns it on and off during a session.
  tavro::media::ParameterReader recordingParameter_{"che.video.recording"};
  const int32_t id_;
  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> processCrit_;
  std::unique_ptr<CriticalSectionWrapper> receiveCrit_;
  // Held from taking a frame to decoding it (not while waiting for one), so
  // frames reach the decoder in order whichever thread decodes.
  std::mutex decodeOrder_;
  bool receiverInited_ = false;
  VCMTiming timing_;
  VCMTiming dualTiming_;
  VCMReceiver receiver_;
  VCMReceiver dualReceiver_;
  VCMDecodeDoneCallback decodedFrameCallback_;
  VCMDecodeDoneCallback dualDecodedFrameCallback_;
  VCMFrameTypeCallback* frameTypeCallback_ = nullptr;
  VCMReceiveStatisticsCallback* receiveStatsCallback_ = nullptr;
  VCMDecoderTimingCallback* decoderTimingCallback_ = nullptr;
  VCMPacketRequestCallback* packetRequestCallback_ = nullptr;
  VCMRenderBufferSizeCallback* renderBufferCallback_ = nullptr;
  VCMGenericDecoder* decoder_ = nullptr;
  VCMGenericDecoder* dualDecoder_ = nullptr;
  int32_t keyRequestMode_ = 0;  // 0 none, 1 on key-frame loss, 2 on any loss
  uint16_t maxNackListSize_ = 0;
  VCMCodecDataBase codecDataBase_;
  ProcessTimer receiveStatsTimer_;
  ProcessTimer retransmissionTimer_;
  ProcessTimer keyRequestTimer_;
  VCMStreamObserver* observer_ = nullptr;
  ICMFile* file_ = nullptr;
  int64_t lastDecodeFailureMs_ = -1;
  std::atomic<bool> unreadableTold_{false};
  bool bcSetOnDecoder_ = false;
  BcManager* bcManager_ = nullptr;
  std::unique_ptr<ParserH26X> _parser;
  std::unique_ptr<ParserH26X> _parser_shadow;
  std::atomic<bool> resetDecoderPending_{false};
  // Why the last DecodeLiveFrame found no frame (VCMReceiver::NextLiveFrame).
  std::atomic<int64_t> liveFrameDueInMs_{0};
  int32_t lastCodecType_ = 0;
  bool codecTypeSeen_ = false;
  int32_t lastStreamType_ = 0;
  int32_t lastStreamId_ = -1;
  // Set by the packet delivery side, read by the decoding thread.
  std::atomic<uint8_t> senderFlag_{0};
  std::atomic<bool> intraRequestMode_{false};
  std::atomic<bool> skarFeedback_{false};
  std::atomic<bool> feskMode_{false};
  std::atomic<int64_t> lastIntraRequestMs_{0};
  // The first key-frame request since the last key frame came; -1 none.
  void KeyFrameArrived();
  std::atomic<int64_t> unansweredSinceMs_{-1};
  std::atomic<bool> unansweredReported_{false};
  // A wait to tell the file object (ms), or -1; told under the receive lock.
  std::atomic<int> unansweredToTell_{-1};
  VCMEncodedFrame shadowFrame_;
  uint32_t lastCheckedFrameNumber_ = 0;
  std::atomic<bool> reCreateFlag_{false};
};

}  // namespace vcm
}  // namespace TavroRTC
