// The one object through which the media engine sends RTP and handles
// RTCP for one stream: it owns the RTP sender, the RTCP sender and the
// RTCP receiver, forwards to them, and decides the periodic RTCP
// bookkeeping, the size arithmetic, NACK pacing, the SSRC collision rule
// and the key-frame request method. A module made with a default module
// registers there as a child; a module with children spreads frames and
// settings over them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/utility/interface/module.h"

namespace TavroRTC {

class ModuleRtpRtcpImpl : public RtpRtcp, public Module, public RtcpReceiverOwner {
 public:
  enum KeyFrameRequestMethod { kKeyFrameReqFirRtp = 1, kKeyFrameReqPliRtcp = 2, kKeyFrameReqFirRtcp = 3 };

  explicit ModuleRtpRtcpImpl(const Config& config);
  ~ModuleRtpRtcpImpl() override;

  // Module.
  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // RTCP in.
  int32_t IncomingRtcpPacket(const uint8_t* packet, uint16_t length) override;

  // RtpRtcp.
  int32_t SetMaxTransferUnit(uint16_t size) override;
  uint16_t PacketOverHead() override { return packet_overhead_; }
  int32_t SetREMBStatus(bool enable) override;
  int32_t SetStartTimestamp(uint32_t timestamp) override;
  uint32_t StartTimestamp() override;
  int32_t SetGenericFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType,
                              int method) override;
  int32_t RegisterSendRtpHeaderExtension(int type, uint8_t id) override;
  int32_t DeregisterSendRtpHeaderExtension(int type) override;
  void SetVideoRotation(int quarterTurns) override;
  int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore) override;
  void SetPacedSenderStatus(bool on) override;
  void SetPacedSenderMode(int mode) override;
  void VideoSendRate(uint32_t* rate) override;
  int32_t SetREMBData(uint32_t bitrate, const std::vector<uint32_t>& ssrcs) override;
  int32_t RTT(uint32_t remoteSSRC, int64_t* rtt, int64_t* avgRTT, int64_t* minRTT,
              int64_t* maxRTT) override;
  void SetRemoteSSRC(uint32_t ssrc) override;

  // Sizes.
  int32_t SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead);
  uint16_t MaxPayloadLength() const;
  uint16_t MaxDataPayloadLength() const override;

  // Send settings.
  int32_t RegisterSendPayload(const char* name, int8_t payload_type, uint32_t frequency,
                              uint8_t channels, int32_t rate);
  // The video record's name, payload type, maximum bitrate and stream count.
  int32_t RegisterSendPayload(const VideoCodec& codec) override;
  int32_t RegisterSendVideoPayload(const char* name, int8_t payload_type, uint32_t max_bitrate,
                                   int simulcast_streams);
  int32_t DeRegisterSendPayload(int8_t payload_type);
  uint16_t SequenceNumber() const;
  int32_t SetSequenceNumber(uint16_t sequence_number);
  uint32_t SSRC() const override;
  int32_t SetSSRC(uint32_t ssrc);
  int32_t CSRCs(uint32_t* csrcs) const;
  int32_t SetCSRCs(const uint32_t* csrcs, uint8_t count) override;
  int32_t SetCSRCStatus(bool include);
  int32_t SetRTXSendStatus(int mode, bool set_ssrc, uint32_t ssrc);
  int32_t RTXSendStatus(int* mode, uint32_t* ssrc, int* payload_type) const;
  void SetRtxSendPayloadType(int payload_type);
  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  int32_t SetSendingMediaStatus(bool sending);
  bool SendingMedia() const;
  int32_t SetTargetSendBitrate(const std::vector<uint32_t>& stream_bitrates) override;
  int32_t SetFecParameters(const FecProtectionParams* delta_params,
                           const FecProtectionParams* key_params) override;
  int32_t GenericFECStatus(bool* enable, uint8_t* red, uint8_t* fec, int* method) const override;
  int32_t SetH264PacketizationMode(bool enable);
  int32_t SetKeyFrameRequestMethod(int method);
  int32_t RequestKeyFrame();
  int32_t SendRTCP(uint32_t rtcp_packet_type);
  int32_t SetRTCPStatus(RTCPMethod method) override;
  int32_t SendNACK(const uint16_t* nack_list, uint16_t size);
  bool StorePackets() const;
  uint32_t PacketCountSent() const;
  uint32_t ByteCountSent() const;
  void BitrateSent(uint32_t* total, uint32_t* video, uint32_t* fec, uint32_t* nack) const override;
  RTCPMethod RTCP() const;
  int32_t SetCNAME(const char* cname);
  int32_t CNAME(char cname[RTCPUtility::kRtcpCnameSize]);
  int32_t RemoteCNAME(uint32_t remote_ssrc, char cname[RTCPUtility::kRtcpCnameSize]) const;
  int32_t AddMixedCNAME(uint32_t ssrc, const char* cname);
  int32_t RemoveMixedCNAME(uint32_t ssrc);
  int32_t RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                    uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                    uint32_t* rtcp_timestamp) const;
  int32_t ResetRTT(uint32_t remote_ssrc);
  int32_t SetRtt(uint16_t rtt);
  int32_t SendRTCPReferencePictureSelection(uint64_t picture_id);
  int32_t SendRTCPSliceLossIndication(uint8_t picture_id);
  int32_t ResetSendDataCountersRTP();
  int32_t DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent) const;
  int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const;
  int32_t AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* report_block);
  int32_t RemoveRTCPReportBlock(uint32_t ssrc);
  int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                         uint16_t length);
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* metrics);
  bool REMB() const;
  bool IJ() const;
  int32_t SetIJStatus(bool enable);
  bool TMMBR() const;
  int32_t SetTMMBRStatus(bool enable);
  int32_t BoundingSet(bool* tmmbr_owner, TMMBRSet* bounding_set);
  int SelectiveRetransmissions() const;
  int SetSelectiveRetransmissions(uint8_t settings);
  int32_t SetCameraDelay(int32_t delay_ms);
  int32_t SetAudioPacketSize(uint16_t packet_size_samples);
  bool SendTelephoneEventActive(int8_t* telephone_event) const;
  int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level);
  int32_t SetSendREDPayloadType(int8_t payload_type);
  int32_t SendREDPayloadType(int8_t* payload_type) const;
  int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id);
  int32_t GetRTPAudioLevelIndicationStatus(bool* enable, uint8_t* id) const;
  int32_t SetAudioLevel(uint8_t level_d_bov);
  int8_t SendPayloadType() const;
  int CurrentSendFrequencyHz() const;
  RtpVideoCodecTypes VideoCodecType() const;
  void VideoBitrateSentLong(uint32_t* rate) const;
  bool StoredFlag() const { return stored_flag_; }
  void SetStoredFlag(bool flag) { stored_flag_ = flag; }

  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                           int64_t capture_time_ms, const uint8_t* payload_data,
                           uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                           const RTPVideoHeader* rtp_video_header, int32_t frame_number,
                           int stream_selector) override;
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) override;
  int TimeToSendPadding(int bytes) override;

  // RtcpReceiverOwner.
  uint32_t SendTimeOfSendReport(uint32_t lastSR) override;
  void SetTmmbn(const TMMBRSet* boundingSet) override;
  void OnRequestSendReport() override;
  void OnReceivedNACK(const std::list<uint16_t>& nackSequenceNumbers) override;

  // A child's constructor and destructor; the parent outlives its children.
  void RegisterChildModule(ModuleRtpRtcpImpl* module);
  void DeRegisterChildModule(ModuleRtpRtcpImpl* module);

  RTPSender* rtp_sender() { return &rtp_sender_; }
  RTCPSender* rtcp_sender() { return &rtcp_sender_; }
  RTCPReceiver* rtcp_receiver() { return &rtcp_receiver_; }

 private:
  void SetRtcpReceiverSsrcs(uint32_t main_ssrc);
  RTCPSender::FeedbackState GetFeedbackState();
  uint16_t AverageRtt() const;
  bool HasChildren() const;
  void ProcessOwnRtcp(int64_t now);
  // Under the child-list lock, with children.
  int32_t SendToChildren(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                         int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                         const RTPFragmentationHeader* fragmentation,
                         const RTPVideoHeader* rtp_video_header);

  RTPSender rtp_sender_;
  RTCPSender rtcp_sender_;
  RTCPReceiver rtcp_receiver_;
  Clock* const clock_;
  const int32_t id_;
  const bool audio_;
  bool collision_detected_ = false;
  int64_t last_process_time_;
  int64_t last_rtt_process_time_;
  uint16_t packet_overhead_ = 28;
  RemoteBitrateEstimator* const remote_bitrate_;
  RttObserver* const rtt_observer_;
  uint32_t nack_last_time_sent_full_ = 0;
  uint16_t nack_last_seq_number_sent_ = 0;
  bool simulcast_ = false;
  int key_frame_req_method_ = kKeyFrameReqFirRtp;
  bool stored_flag_ = false;
  ModuleRtpRtcpImpl* const default_module_;
  // The child list; registration takes it before the feedback lock.
  mutable std::mutex child_lock_;
  mutable std::mutex feedback_lock_;
  std::list<ModuleRtpRtcpImpl*> child_modules_;
};

}  // namespace TavroRTC
