// The video receive side: turns remote users' video packets into input for
// the video coding module. Standard mode (one per remote user): RTP header,
// receive statistics, payload-type aliases, RED with ULPFEC, RTX restore and
// the RTP receiver's depacketiser. EVP mode (the engine's own unpacker): one
// video FEC decoder per user, whose decode thread hands frames back here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "chat_engine/vie/unpacker_observer.h"
#include "chat_engine/vie/vie_packer.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/vbfec/fec_decoder.h"

namespace TavroRTC {

class BcManager;
class Clock;
class CriticalSectionWrapper;
class FecReceiver;
class ReceiveStatistics;
class RTPPayloadRegistry;
class RtpDump;
class RtpHeaderParser;

class ViEUnpackerImpl : public RtpData,
                        public RtpFeedback,
                        public RtpAudioFeedback,
                        public ViEUnpacker,
                        public FecFrameSink {
 public:
  static constexpr int kRestoreBufferBytes = 1500;
  // An EVP packet carries at least the FEC header and the RTP header.
  static constexpr int kMinEvpPacketBytes = 24;

  // One remote user's video FEC decoder (EVP mode).
  struct UserFecEntry {
    std::unique_ptr<FecDecoder> decoder;
    bool created = false;
    int32_t streamType = -1;  // 0 master, 1 small
    int32_t backChannelValue = 0;
  };

  // The fields of the latest packet's description that the unpacker uses.
  struct FrameDescription {
    uint32_t frameNumber = 0;
    uint16_t passValue16 = 0;
    uint8_t fecByte = 0;
    uint8_t fecMode = 0;  // 0..7
    int32_t passValue32 = 0;
    int32_t flagValue = 0;  // bit 2 of the flags, -1 for an interop packet
    uint8_t version = 0;
    bool interop = true;
  };

  // clock: null is the system clock; it also drives the FEC decoders.
  ViEUnpackerImpl(int32_t channel_id, BcManager* bc_manager, Clock* clock = nullptr);
  ~ViEUnpackerImpl() override;
  ViEUnpackerImpl(const ViEUnpackerImpl&) = delete;
  ViEUnpackerImpl& operator=(const ViEUnpackerImpl&) = delete;

  // Set-up and control. The observer pointer is an UnpackerObserver*.
  void SetPacketObserver(void* observer) override;
  void SetEngineObserver(void* observer) override;
  int32_t RegisterRtpHeaderExtension(int type, uint8_t id) override;
  // 0 when the RTP receiver took the codec's payload type, else -1.
  int32_t RegisterReceiveCodec(const VideoCodec& codec) override;
  int32_t StartReceive() override;
  int32_t StopReceive() override;
  void SetSendRtpModule(RtpRtcp* module) override;
  void SetReceiveMode(int mode) override;
  void SetDecodeOption(bool flag) override;
  int32_t ResetReceiveState() override { return 0; }
  ReceiveStatistics* GetReceiveStatistics() const { return receive_statistics_.get(); }
  // RTX of the sender's stream; its SSRC is the uid, as every header's.
  void SetRtxReceive(bool enable, uint32_t ssrc, int payload_type);
  uint32_t GetRemoteSsrc() const;
  int32_t GetCsrcs(uint32_t csrcs[kRtpCsrcSize]) const;

  // Per packet and per user.
  int32_t IncomingVideoPacket(uint32_t uid, const uint8_t* data, int length, int64_t nowMs,
                              void* decodeModule, int backChannelValue,
                              const tavro::media::IVideoListener::PacketInfo& packet) override;
  int32_t RequestRemoteKeyFrame(uint32_t uid) override;
  int32_t StartRTPDump(const char* fileName) override;
  int32_t StopRTPDump() override;
  void SetUserStreamType(uint32_t uid, int type) override { UpdateUserStreamType(uid, type); }
  // 0, -2 unknown uid, -3 no FEC decoder.
  int32_t UpdateUserStreamType(uint32_t uid, int type);
  void RemoveUser(uint32_t uid) override;
  bool StopUserDecoding(uint32_t uid) override { return StopUserFecDecoding(uid) != 0; }
  // 1 when the user or its decoder is missing, else the decoder's stop result.
  int StopUserFecDecoding(uint32_t uid);
  int GetFecRatioPercent(uint32_t uid) override;
  int GetFecDelayMs(uint32_t uid) override;
  void SetFecDelayMs(uint32_t uid, int ms) override { SetUserFecDelayMs(uid, ms); }
  int SetUserFecDelayMs(uint32_t uid, int ms);
  void SetUserBackChannelValue(uint32_t uid, int value) override;
  int32_t ReceiveBackChannelPacket(uint32_t uid, const uint8_t* data, int length,
                                   int value) override;
  // A completed frame of a user's FEC decoder; -1 without an observer.
  int DeliverFecFrame(uint32_t uid, const uint8_t* frame, int length,
                      const TavroRtcRTPHeader& header, int value);

  // Payload sink of the RTP receiver and of the ULPFEC receiver.
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t size,
                                const TavroRtcRTPHeader* header) override;
  void OnUnreadablePayload(const TavroRtcRTPHeader& header) override;
  bool OnRecoveredPacket(const uint8_t* packet, size_t length) override;

  // RTP feedback.
  int32_t OnInitializeDecoder(int32_t id, int8_t payload_type,
                              const char payload_name[kRtpPayloadNameSize], int frequency,
                              uint8_t channels, uint32_t rate) override;
  void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) override;
  void OnIncomingCSRCChanged(int32_t, uint32_t, bool) override {}
  void ResetStatistics(uint32_t ssrc) override;

  // Not used by the video receive side.
  void OnPlayTelephoneEvent(int32_t, uint8_t, uint16_t, uint8_t) override {}

  // Frame sink of the FEC decoders (their decode threads).
  void HandleFecFrame(uint32_t uid, const uint8_t* frame, int length,
                      const TavroRtcRTPHeader& header, int stream_mode) override {
    DeliverFecFrame(uid, frame, length, header, stream_mode);
  }

  // For tests and the engine's status: the user's decoder, or null.
  FecDecoder* UserFecDecoder(uint32_t uid);
  bool HasStandardFecDecoder() const { return standard_fec_decoder_ != nullptr; }

 private:
  bool ReceivePacket(const uint8_t* packet, int length, RTPHeader header, bool in_order,
                     int64_t arrival_ms);
  bool ReceiveEncapsulated(const uint8_t* packet, int length, const RTPHeader& header);
  bool IsRetransmitted(const RTPHeader& header, bool in_order) const;
  bool InOrder(const RTPHeader& header) const;
  int EnsureUserFecDecoder(uint32_t uid, void* decodeModule, int value);
  void CreateUserFecDecoder(uint32_t uid, UserFecEntry* entry);
  UnpackerObserver* observer() const;

  std::unique_ptr<CriticalSectionWrapper> receive_lock_;
  const int32_t channel_id_;
  Clock* const clock_;
  std::unique_ptr<RtpHeaderParser> header_parser_;
  std::unique_ptr<RTPPayloadRegistry> payload_registry_;
  std::unique_ptr<RtpReceiver> rtp_receiver_;
  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  std::unique_ptr<FecReceiver> fec_receiver_;
  RtpRtcp* send_module_ = nullptr;
  bool receiving_ = false;
  uint8_t restored_packet_[kRestoreBufferBytes];
  bool restored_packet_in_use_ = false;
  UnpackerObserver* observer_ = nullptr;
  void* engine_observer_ = nullptr;
  std::map<uint32_t, UserFecEntry> user_fec_;
  std::unique_ptr<CriticalSectionWrapper> user_lock_;
  // Under the user lock, as every packet is.
  RtpDump* rtp_dump_ = nullptr;
  uint8_t receive_mode_ = 0;
  FrameDescription frame_;
  BcManager* const bc_manager_;
  uint32_t current_sender_ = 0;
  uint16_t base_sequence_ = 0;
  uint32_t last_web_ssrc_ = 0;
  std::unique_ptr<FecDecoder> standard_fec_decoder_;
  int32_t last_stream_id_ = -1;
  bool decode_option_ = false;
  // Set while the ULPFEC receiver hands back packets: a RED packet inside
  // one would re-enter that receiver's delivery.
  int in_fec_delivery_ = 0;
};

}  // namespace TavroRTC
