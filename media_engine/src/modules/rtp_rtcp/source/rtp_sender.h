// The send half of one RTP/RTCP module: header state, payload types and
// extensions, the packet history, NACK and RTX resends, padding, the hand
// over to the paced sender and the transport, and the send counters.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/interface/rtp_transport.h"
#include "modules/rtp_rtcp/source/producer_fec.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace TavroRTC {

class BcManager;
class Clock;
class CriticalSectionWrapper;
class PacedSender;
class RateStatistics;
class RtpAudioFeedback;
class RTPSenderAudio;
class RTPSenderVideo;
class SSRCDatabase;

enum RtxMode { kRtxOff = 0, kRtxRetransmitted = 1, kRtxRedundant = 2 };

// What the audio and video parts see of their sender.
class RTPSenderInterface {
 public:
  virtual ~RTPSenderInterface() = default;
  virtual uint32_t SSRC() const = 0;
  virtual uint32_t Timestamp() const = 0;
  virtual int32_t BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker,
                                 uint32_t capture_timestamp, int64_t capture_time_ms,
                                 bool timestamp_provided, bool inc_sequence_number,
                                 int stream_selector) = 0;
  virtual uint16_t RTPHeaderLength() const = 0;
  virtual uint16_t AllocateSequenceNumbers(uint16_t count, int stream) = 0;
  virtual uint16_t IncrementSequenceNumber() = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual uint16_t MaxPayloadLength() const = 0;
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual uint16_t PacketOverHead() const = 0;
  virtual uint16_t ActualSendBitrateKbit() const = 0;
  virtual int32_t SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length,
                                int64_t capture_time_ms, StorageType storage, int priority,
                                const PacketInformation& info) = 0;
  virtual bool SendPacketToNetwork(const uint8_t* packet, uint16_t length,
                                   const PacketInformation& info) = 0;
  virtual bool SendMessageToNetwork(uint32_t target, const uint8_t* data, uint16_t length) = 0;
  virtual int32_t UpdatePacedBitrate(int target_kbps, int padding_kbps, int pad_up_kbps) = 0;
  virtual int32_t SetPacedRateMultiplier(float multiplier) = 0;
  virtual int32_t SetFrameIdExtension(uint32_t frame_id) = 0;
  virtual void ClearPacketHistory() = 0;
};

class RTPSender : public RTPSenderInterface {
 public:
  static constexpr uint16_t kDefaultMaxPayloadLength = 1372;
  static constexpr uint16_t kDefaultPacketOverhead = 28;
  static constexpr int kPacketBufferSize = 1400;

  // Every pointer is borrowed and may be null except the clock.
  RTPSender(int32_t id, bool audio, bool zero_start_timestamp, Clock* clock, Transport* transport,
            RtpAudioFeedback* audio_feedback, PacedSender* paced_sender, BcManager* bc_manager);
  ~RTPSender() override;
  RTPSender(const RTPSender&) = delete;
  RTPSender& operator=(const RTPSender&) = delete;

  // RTPSenderInterface.
  uint32_t SSRC() const override;
  uint32_t Timestamp() const override;
  int32_t BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker,
                         uint32_t capture_timestamp, int64_t capture_time_ms,
                         bool timestamp_provided, bool inc_sequence_number,
                         int stream_selector) override;
  uint16_t RTPHeaderLength() const override;
  uint16_t AllocateSequenceNumbers(uint16_t count, int stream) override;
  uint16_t IncrementSequenceNumber() override;
  uint16_t SequenceNumber() const override;
  uint16_t MaxPayloadLength() const override;
  uint16_t MaxDataPayloadLength() const override;
  uint16_t PacketOverHead() const override;
  uint16_t ActualSendBitrateKbit() const override;
  int32_t SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length,
                        int64_t capture_time_ms, StorageType storage, int priority,
                        const PacketInformation& info) override;
  bool SendPacketToNetwork(const uint8_t* packet, uint16_t length,
                           const PacketInformation& info) override;
  bool SendMessageToNetwork(uint32_t target, const uint8_t* data, uint16_t length) override;
  int32_t UpdatePacedBitrate(int target_kbps, int padding_kbps, int pad_up_kbps) override;
  int32_t SetPacedRateMultiplier(float multiplier) override;
  int32_t SetFrameIdExtension(uint32_t frame_id) override;
  void ClearPacketHistory() override;

  // Settings and read-outs used by the module.
  void SetTargetSendBitrate(uint32_t bits_per_second);
  uint32_t BitrateSent() const;
  uint32_t NackOverheadRate() const;
  uint32_t VideoBitrateSent() const;
  uint32_t VideoBitrateSentLong() const;
  uint32_t FecOverheadRate() const;
  int32_t SetTransmissionTimeOffset(int32_t offset);
  int32_t SetAbsoluteSendTime(uint32_t time);
  int32_t SetVideoRotation(int rotation);
  int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
  uint16_t RtpHeaderExtensionTotalLength() const;
  int8_t PayloadType() const;
  int SendPayloadFrequency() const;
  int32_t SetMaxPayloadLength(uint16_t length, uint16_t packet_overhead);
  void SetRTXStatus(int mode, bool set_ssrc, uint32_t ssrc);
  void RTXStatus(int* mode, uint32_t* ssrc, int* payload_type) const;
  void SetRtxPayloadType(int payload_type);
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;
  int SelectiveRetransmissions() const;
  int SetSelectiveRetransmissions(uint8_t settings);
  void ResetDataCounters();
  uint32_t Packets() const;
  uint32_t Bytes() const;
  // Sends that the transport refused.
  uint32_t SendFailures() const;
  void SetSendingMediaStatus(bool enabled);
  bool SendingMedia() const;
  void SetStartTimestamp(uint32_t timestamp, bool force);
  uint32_t StartTimestamp() const;
  void SetSendingStatus(bool sending);
  uint32_t GenerateNewSSRC();
  void SetSSRC(uint32_t ssrc);
  void SetCSRCStatus(bool include);
  void SetCSRCs(const uint32_t* csrcs, uint8_t count);
  int32_t CSRCs(uint32_t* csrcs) const;
  void SetSequenceNumber(uint16_t sequence_number);

  // The paced sender's release of a stored packet: true when done with it.
  bool TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms);
  int TimeToSendPadding(int bytes);
  // Bytes handed over (or queued), 0 for nothing to send, -1 on failure.
  int32_t ReSendPacket(uint16_t sequence_number, uint32_t min_resend_time_ms = 0);
  void OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers, uint16_t avg_rtt);
  int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                           int64_t capture_time_ms, const uint8_t* payload, uint32_t size,
                           const RTPFragmentationHeader* fragmentation, const void* codec_info,
                           const RTPVideoTypeHeader* rtp_type_header, int32_t frame_number,
                           int stream_selector);
  int32_t RegisterPayload(const char* name, int8_t payload_type, uint32_t frequency,
                          uint8_t channels, uint32_t rate);
  int32_t DeRegisterSendPayload(int8_t payload_type);
  int32_t CheckPayloadType(int8_t payload_type, RtpVideoCodecTypes* codec_type);
  void BuildRtxPacket(const uint8_t* buffer, uint16_t* length, uint8_t* buffer_rtx);
  int SendPadData(int8_t payload_type, uint32_t timestamp, int64_t capture_time_ms, int bytes,
                  StorageType store, bool force_full_size, bool only_pad_after_markerbit);
  bool SendPaddingAccordingToBitrate(int8_t payload_type, uint32_t capture_timestamp,
                                     int64_t capture_time_ms);
  int32_t CreateRTPHeader(uint8_t* header, int8_t payload_type, uint32_t ssrc, bool marker,
                          uint32_t timestamp, uint16_t sequence_number, const uint32_t* csrcs,
                          uint8_t num_csrcs) const;
  uint16_t BuildRTPHeaderExtension(uint8_t* data_buffer) const;
  static int BuildPaddingPacket(uint8_t* packet, int header_length, int bytes);

  // Audio forwarders (-1 on a video sender).
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  bool SendTelephoneEventActive(int8_t* telephone_event) const;
  int32_t SetAudioPacketSize(uint16_t packet_size_samples);
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
  int32_t AudioLevelIndicationStatus(bool* enable, uint8_t* id) const;
  int32_t SetAudioLevel(uint8_t level_d_bov);
  int32_t SetRED(int8_t payload_type);
  int32_t RED(int8_t* payload_type) const;

  // Video forwarders (-1 on an audio sender).
  RtpVideoCodecTypes VideoCodecType() const;
  uint32_t MaxConfiguredBitrateVideo() const;
  int32_t SendRTPIntraRequest();
  int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec,
                              int fec_method);
  int32_t GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec,
                           int* fec_method) const;
  int32_t SetH264PacketizationMode(bool enable);
  int32_t SetFecParameters(const FecProtectionParams* delta_params,
                           const FecProtectionParams* key_params);
  int32_t SetPacedSenderStatus(bool enable);
  int32_t SetPacedSenderMode(int mode);

  RTPSenderVideo* video() const { return video_.get(); }
  RTPSenderAudio* audio() const { return audio_.get(); }

 private:
  struct NackBurst {
    uint32_t time = 0;
    uint32_t bytes = 0;
  };
  bool ProcessNACKBitRate(uint32_t now);
  void UpdateNACKBitRate(uint32_t bytes, uint32_t now);
  void UpdateTransmissionTimeOffset(uint8_t* packet, uint16_t length, const RTPHeader& header,
                                    int64_t time_diff_ms) const;
  void UpdateAbsoluteSendTime(uint8_t* packet, uint16_t length, const RTPHeader& header,
                              int64_t now_ms) const;
  // The extension's element start inside the packet; -1 when absent.
  int ExtensionElementStart(const uint8_t* packet, uint16_t length, const RTPHeader& header,
                            RTPExtensionType type) const;
  uint16_t RTPHeaderLengthLocked() const;
  void RandomizeSequenceNumbers();

  const int32_t id_;
  const bool audio_configured_;
  const bool zero_start_timestamp_;
  Clock* const clock_;
  std::unique_ptr<RTPSenderAudio> audio_;
  std::unique_ptr<RTPSenderVideo> video_;
  PacedSender* const paced_sender_;
  std::unique_ptr<CriticalSectionWrapper> send_critsect_;
  Transport* const transport_;
  bool sending_media_ = true;
  uint16_t max_payload_length_ = kDefaultMaxPayloadLength;
  uint16_t target_send_bitrate_ = 0;
  uint16_t packet_over_head_ = kDefaultPacketOverhead;
  int8_t payload_type_ = -1;
  std::map<int8_t, std::unique_ptr<RtpUtility::Payload>> payload_type_map_;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  int32_t transmission_time_offset_ = 0;
  uint32_t absolute_send_time_ = 0;
  uint32_t rotation_ = 0;
  uint32_t frame_id_ = 0;
  NackBurst nack_bursts_[60];
  std::unique_ptr<RTPPacketHistory> packet_history_;
  std::unique_ptr<CriticalSectionWrapper> statistics_crit_;
  uint32_t packets_sent_ = 0;
  uint32_t payload_bytes_sent_ = 0;
  uint32_t send_failures_ = 0;
  bool start_timestamp_forced_ = false;
  uint32_t start_timestamp_ = 0;
  SSRCDatabase* ssrc_db_;
  bool sequence_number_forced_ = false;
  uint16_t sequence_number_ = 0;
  uint16_t sequence_number2_ = 0;
  uint16_t sequence_number_rtx_ = 0;
  bool ssrc_forced_ = false;
  uint32_t ssrc_ = 0;
  uint32_t timestamp_ = 0;
  int64_t capture_time_ms_ = 0;
  bool last_packet_marker_bit_ = false;
  uint8_t num_csrcs_ = 0;
  uint32_t csrcs_[kRtpCsrcSize] = {};
  bool include_csrcs_ = true;
  int rtx_ = kRtxOff;
  uint32_t ssrc_rtx_ = 0;
  int payload_type_rtx_ = -1;
  // Retransmissions the pacer holds while RTX is on; they leave as RTX copies.
  std::set<uint16_t> queued_rtx_;
  std::unique_ptr<RateStatistics> total_bitrate_;
  std::unique_ptr<RateStatistics> nack_bitrate_;
  BcManager* const bc_manager_;
};

}  // namespace TavroRTC
