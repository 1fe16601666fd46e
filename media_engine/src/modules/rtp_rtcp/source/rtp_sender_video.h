// The video half of the RTP sender: the generic, VP8, H.264 and H.265
// packetisations, ULPFEC (method 1) or the video FEC (method 2), the
// track-view path of whole video FEC packets, the intra request, the video
// and FEC rates, and the back channel's way out.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/producer_fec.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/vbfec/bc_manager.h"

namespace TavroRTC {

class Clock;
class CriticalSectionWrapper;
class FecEncoder;
class RateStatistics;
class RTPSenderInterface;

class RTPSenderVideo : public BcMessageSender {
 public:
  RTPSenderVideo(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender, BcManager* bc_manager);
  ~RTPSenderVideo() override;
  RTPSenderVideo(const RTPSenderVideo&) = delete;
  RTPSenderVideo& operator=(const RTPSenderVideo&) = delete;

  // The back channel's messages; the length whatever the transport said.
  virtual int32_t SendBackChannelMessage(uint32_t target, const uint8_t* data, uint16_t length);
  int32_t SendMessageToNetwork(uint32_t uid, const uint8_t* data, uint16_t length) override {
    return SendBackChannelMessage(uid, data, length);
  }

  int32_t SendVideo(RtpVideoCodecTypes codec_type, FrameType frame_type, int8_t payload_type,
                    uint32_t capture_timestamp, int64_t capture_time_ms, const uint8_t* payload,
                    uint32_t size, const RTPFragmentationHeader* fragmentation,
                    const void* codec_info, const RTPVideoTypeHeader* rtp_type_header,
                    int32_t frame_number, int stream_selector);
  int32_t RegisterVideoPayload(const char* name, int8_t payload_type, uint32_t max_bitrate,
                               RtpUtility::Payload** payload);
  void SetVideoCodecType(RtpVideoCodecTypes type);
  RtpVideoCodecTypes VideoCodecType() const;
  const void* CodecInformationVideo() const { return nullptr; }
  void SetMaxConfiguredBitrateVideo(uint32_t max_bitrate) { max_bitrate_ = max_bitrate; }
  uint32_t MaxConfiguredBitrateVideo() const { return max_bitrate_; }
  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec,
                              int fec_method);
  int32_t GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec,
                           int* fec_method) const;
  int32_t SetFecParameters(const FecProtectionParams* delta_params,
                           const FecProtectionParams* key_params);
  uint16_t FECPacketOverhead() const;
  int SelectiveRetransmissions() const;
  int SetSelectiveRetransmissions(uint8_t settings);
  void SetPacedPathStatus(bool enable) { paced_path_ = enable; }
  void SetH264PacketizationMode(bool enable) { h264_packetizer_ = enable; }
  uint32_t VideoBitrateSent() const;
  uint32_t VideoBitrateSentLong() const;
  uint32_t FecOverheadRate() const;
  int32_t SendRTPIntraRequest();

 private:
  struct FrameArgs {
    FrameType frame_type;
    int8_t payload_type;
    uint32_t capture_timestamp;
    int64_t capture_time_ms;
    const uint8_t* payload;
    uint32_t size;
    const RTPFragmentationHeader* fragmentation;
    const RTPVideoTypeHeader* type_header;
    int32_t frame_number;
    int stream_selector;
    int codec_tag;
  };
  int32_t TrackViewSendVideo(const FrameArgs& f);
  int32_t SendGeneric(const FrameArgs& f);
  int32_t SendVP8(const FrameArgs& f);
  int32_t SendH26x(const FrameArgs& f, RtpVideoCodecTypes kind);
  int32_t SendVideoPacket(uint8_t* packet, int payload_length, int header_length,
                          int64_t capture_time_ms, StorageType storage,
                          const PacketInformation& info);
  int32_t SendVideoPacketAsRed(uint8_t* packet, int payload_length, int header_length,
                               int64_t capture_time_ms, StorageType storage, bool protect,
                               const PacketInformation& info);
  // The frame's FEC method: 0 none, 1 ULPFEC, 2 video FEC.
  int FrameFecMethod(int stream_selector) const;
  const FecProtectionParams* FrameParams(bool key) const;
  void CountVideo(int bytes);
  void CountFec(int bytes);
  void TraceFecRate(const char* function);
  bool IntParameter(const char* key, int* value) const;
  bool BoolParameter(const char* key, bool fallback) const;

  const int32_t id_;
  RTPSenderInterface* const rtp_sender_;
  std::unique_ptr<CriticalSectionWrapper> send_crit_;
  std::unique_ptr<CriticalSectionWrapper> codec_crit_;
  RtpVideoCodecTypes video_type_ = kRtpVideoGeneric;
  uint32_t max_bitrate_ = 0;
  int32_t retransmission_settings_ = 2;
  ForwardErrorCorrection fec_;
  bool fec_enabled_ = false;
  int fec_method_ = 0;
  uint8_t payload_type_red_ = 255;
  uint8_t payload_type_fec_ = 255;
  FecProtectionParams delta_fec_params_;
  FecProtectionParams key_fec_params_;
  ProducerFec producer_fec_;
  std::unique_ptr<FecEncoder> fec_encoder_;
  std::unique_ptr<FecEncoder> fec_encoder2_;
  bool paced_path_ = false;
  bool h264_packetizer_ = false;
  std::unique_ptr<CriticalSectionWrapper> stats_crit_;
  Clock* const clock_;
  std::unique_ptr<RateStatistics> fec_bitrate_;
  std::unique_ptr<RateStatistics> video_bitrate_;
  std::unique_ptr<RateStatistics> video_bitrate_long_;
  BcManager* const bc_manager_;
  int64_t last_fec_trace_ms_ = 0;
  int64_t last_trackview_trace_ms_ = 0;
  uint8_t last_payload_type_ = 255;
};

}  // namespace TavroRTC
