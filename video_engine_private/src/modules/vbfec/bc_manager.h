// The video back channel between a sender and its receivers: what the video
// decoders and the video engine call. Every operation has a neutral default
// until the back channel itself is built over this class.
#pragma once

#include <cstdint>

namespace TavroRTC {

class RTPSenderVideo;

// Seven values: two current values, the interval averages of two rates (the
// first the send target bitrate), one further value, and in live mode an
// uplink freeze count and a running total.
struct BcStatistics {
  int32_t value[7];
};

class BcManager {
 public:
  virtual ~BcManager() = default;
  // result: -1 decoding error, 0 decoded; frameIndex from the codec-specific
  // record of the decoded frame.
  virtual void OnDecodingResult(int32_t uid, bool isIntra, int32_t result, int32_t frameIndex) {
    (void)uid;
    (void)isIntra;
    (void)result;
    (void)frameIndex;
  }
  // Per-frame reference check of the live decode path: state 0 passed, -1 a
  // reference missing; waitMs the jitter buffer's wait figure.
  virtual void OnDecodingResult2(uint32_t uid, uint32_t frameNumber, int32_t a, int32_t state,
                                 int32_t waitMs) {
    (void)uid;
    (void)frameNumber;
    (void)a;
    (void)state;
    (void)waitMs;
  }
  virtual void Reset() {}
  virtual void ClearFrameHistory() {}
  virtual void SetFeedbackOptions(bool enable, int a, int b) {
    (void)enable;
    (void)a;
    (void)b;
  }
  virtual void SetAudioRateControl(bool enable) { (void)enable; }
  // Level 0..4.
  virtual void SetBandwidthAgressiveLevel(int level) { (void)level; }
  virtual void SetMultiStreamMode(int mode) { (void)mode; }
  virtual void RequestIntraFrame(uint32_t uid, bool forceLow) {
    (void)uid;
    (void)forceLow;
  }
  virtual void RemoveRemoteUser(uint32_t uid) { (void)uid; }
  virtual int GetSendTargetBitRate() { return 0; }
  virtual void GetStatistics(BcStatistics& statistics) {
    for (int32_t& v : statistics.value) v = 0;
  }
  virtual void OnEncoderStatus(int stream, uint64_t value, bool flag) {
    (void)stream;
    (void)value;
    (void)flag;
  }
  virtual int ProcessIncomingMessage(uint32_t uid, const uint8_t* data, int length,
                                     bool fromLive, int type) {
    (void)uid;
    (void)data;
    (void)length;
    (void)fromLive;
    (void)type;
    return 0;
  }
  // A negative value leaves its field unchanged.
  virtual void SetActualSendBitrate(int a, int b) {
    (void)a;
    (void)b;
  }
  // -1: none.
  virtual int SetBroadcastMinBitrate(int kbps) {
    (void)kbps;
    return 0;
  }
  // 3 marks a locally requested key frame; 0 clears a pending request.
  virtual void SetKeyFrameRequest(int value) { (void)value; }
  virtual void SetRemoteUserSmallStream(uint32_t uid, int streamType) {
    (void)uid;
    (void)streamType;
  }
  virtual void SetRemoteUserState(uint32_t uid, int value) {
    (void)uid;
    (void)value;
  }
  // Null detaches.
  virtual void SetRtpSenderVideo(RTPSenderVideo* sender) { (void)sender; }
};

}  // namespace TavroRTC
