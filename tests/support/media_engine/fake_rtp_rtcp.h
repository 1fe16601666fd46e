// The send RTP/RTCP module of the media engine's tests: every call is logged
// as "rtp:<name>" by the generated recorder; the send operations also keep
// what they were given and answer from settable state (SSRC, sending, FEC
// status, sent rates).
#pragma once

#include <cstdint>
#include <vector>

#include "media_engine/fake_rtp_rtcp_recorder.h"
#include "modules/video_coding/interface/video_codec.h"

namespace tavro {
namespace me_test {

class FakeRtpRtcp : public FakeRtpRtcpRecorder {
 public:
  explicit FakeRtpRtcp(EngineCallLog* log) : FakeRtpRtcpRecorder(log) {}

  int32_t RegisterSendPayload(const TavroRTC::VideoCodec& codec) override {
    payload_types.push_back(codec.plType);
    return FakeRtpRtcpRecorder::RegisterSendPayload(codec);
  }
  int32_t SetSendingStatus(bool on) override {
    const int32_t result = FakeRtpRtcpRecorder::SetSendingStatus(on);
    if (result == 0) sending = on;
    return result;
  }
  bool Sending() const override {
    FakeRtpRtcpRecorder::Sending();
    return sending;
  }
  int32_t SetTargetSendBitrate(const std::vector<uint32_t>& bitrates) override {
    target_bitrates.push_back(bitrates);
    return FakeRtpRtcpRecorder::SetTargetSendBitrate(bitrates);
  }
  uint32_t SSRC() const override {
    FakeRtpRtcpRecorder::SSRC();
    return ssrc;
  }
  int32_t SetCSRCs(const uint32_t* list, uint8_t count) override {
    csrcs.assign(list, list + count);
    return FakeRtpRtcpRecorder::SetCSRCs(list, count);
  }
  int32_t GenericFECStatus(bool* enable, uint8_t* red, uint8_t* fec, int* mode) const override {
    *enable = fec_enabled;
    *red = 116;
    *fec = 117;
    *mode = fec_mode;
    return FakeRtpRtcpRecorder::GenericFECStatus(enable, red, fec, mode);
  }
  void BitrateSent(uint32_t* total, uint32_t* video, uint32_t* fec, uint32_t* nack) const override {
    FakeRtpRtcpRecorder::BitrateSent(total, video, fec, nack);
    if (total != nullptr) *total = sent_video_bps + sent_fec_bps + sent_nack_bps;
    *video = sent_video_bps;
    *fec = sent_fec_bps;
    *nack = sent_nack_bps;
  }
  int32_t SendOutgoingData(TavroRTC::FrameType frameType, int8_t payloadType, uint32_t timestamp,
                           int64_t captureMs, const uint8_t* payload, uint32_t size,
                           const TavroRTC::RTPFragmentationHeader* fragmentation,
                           const TavroRTC::RTPVideoHeader* header, int32_t frameNumber,
                           int streamSelector) override {
    sent_frames.push_back({frameType, payloadType, timestamp, size, frameNumber, streamSelector});
    return FakeRtpRtcpRecorder::SendOutgoingData(frameType, payloadType, timestamp, captureMs,
                                                 payload, size, fragmentation, header, frameNumber,
                                                 streamSelector);
  }

  struct SentFrame {
    int frame_type;
    int8_t payload_type;
    uint32_t timestamp;
    uint32_t size;
    int32_t frame_number;
    int stream_selector;
  };
  uint32_t ssrc = 0;
  bool sending = false;
  bool fec_enabled = false;
  int fec_mode = 0;
  uint32_t sent_video_bps = 0, sent_fec_bps = 0, sent_nack_bps = 0;
  std::vector<int> payload_types;
  std::vector<std::vector<uint32_t>> target_bitrates;
  std::vector<uint32_t> csrcs;
  std::vector<SentFrame> sent_frames;
};

}  // namespace me_test
}  // namespace tavro
