#pragma once

#include <memory>
#include <set>

#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

class CriticalSectionWrapper;

class RTPReceiverStrategy {
 public:
  virtual ~RTPReceiverStrategy();

  // 0 on success, -1 on failure.
  virtual int32_t ParsePacket(TavroRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload,
                              bool is_red, uint8_t* payload, uint16_t payload_length,
                              int64_t timestamp_ms, bool is_first_packet) = 0;
  virtual TelephoneEventHandler* GetTelephoneEventHandler() = 0;
  virtual int GetPayloadTypeFrequency() const = 0;
  virtual int ProcessDeadOrAlive(uint16_t last_payload_length) const = 0;
  virtual bool ShouldReportCsrcChanges(uint8_t payload_type) const = 0;
  virtual int32_t OnNewPayloadTypeCreated(const char payload_name[kRtpPayloadNameSize],
                                          int8_t payload_type, uint32_t frequency) = 0;
  virtual int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                            const char payload_name[kRtpPayloadNameSize],
                                            const PayloadUnion& specific_payload) const = 0;
  virtual void CheckPayloadChanged(int8_t payload_type, PayloadUnion* specific_payload,
                                   bool* should_reset_statistics, bool* should_discard_changes);
  virtual int Energy(uint8_t array_of_energy[kRtpCsrcSize]) const;
  // Payloads refused as damaged.
  virtual uint64_t RefusedPayloads() const { return 0; }

  void GetLastMediaSpecificPayload(PayloadUnion* payload) const;
  void SetLastMediaSpecificPayload(const PayloadUnion& payload);

 protected:
  explicit RTPReceiverStrategy(RtpData* data_callback);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  PayloadUnion last_payload_;
  RtpData* data_callback_;
};

class RTPReceiverVideo : public RTPReceiverStrategy {
 public:
  explicit RTPReceiverVideo(RtpData* data_callback);

  int32_t ParsePacket(TavroRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload, bool is_red,
                      uint8_t* payload, uint16_t payload_length, int64_t timestamp_ms,
                      bool is_first_packet) override;
  TelephoneEventHandler* GetTelephoneEventHandler() override { return nullptr; }
  int GetPayloadTypeFrequency() const override { return 90000; }
  int ProcessDeadOrAlive(uint16_t) const override { return 0; }
  bool ShouldReportCsrcChanges(uint8_t) const override { return true; }
  int32_t OnNewPayloadTypeCreated(const char[kRtpPayloadNameSize], int8_t, uint32_t) override {
    return 0;
  }
  int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                    const char payload_name[kRtpPayloadNameSize],
                                    const PayloadUnion& specific_payload) const override;

  uint64_t RefusedPayloads() const override { return refused_vp8_.total(); }

  // Writes a plain RTP header for the record; returns its length.
  int32_t BuildRTPheader(const TavroRtcRTPHeader* rtp_header, uint8_t* data_buffer) const;

 private:
  int32_t ReceiveGenericCodec(TavroRtcRTPHeader* rtp_header, const uint8_t* payload, uint16_t length);
  int32_t ReceiveVp8Codec(TavroRtcRTPHeader* rtp_header, const uint8_t* payload, uint16_t length);
  int32_t ReceiveH26xCodec(TavroRtcRTPHeader* rtp_header, RtpVideoCodecTypes codec, uint8_t* payload,
                           uint16_t length);
  // A damaged copy can come with every packet.
  TraceDropLog refused_vp8_{nullptr, "refused VP8 payloads"};
};

class RTPReceiverAudio : public RTPReceiverStrategy, public TelephoneEventHandler {
 public:
  RTPReceiverAudio(int32_t id, RtpData* data_callback, RtpAudioFeedback* incoming_messages_callback);

  // TelephoneEventHandler.
  void SetTelephoneEventForwardToDecoder(bool forward_to_decoder) override;
  bool TelephoneEventForwardToDecoder() const override;
  bool TelephoneEventPayloadType(int8_t payload_type) const override;

  bool CNGPayloadType(int8_t payload_type, uint32_t* frequency, bool* cng_payload_type_has_changed);

  int32_t ParsePacket(TavroRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload, bool is_red,
                      uint8_t* payload, uint16_t payload_length, int64_t timestamp_ms,
                      bool is_first_packet) override;
  TelephoneEventHandler* GetTelephoneEventHandler() override { return this; }
  int GetPayloadTypeFrequency() const override;
  int ProcessDeadOrAlive(uint16_t last_payload_length) const override;
  bool ShouldReportCsrcChanges(uint8_t payload_type) const override;
  int32_t OnNewPayloadTypeCreated(const char payload_name[kRtpPayloadNameSize], int8_t payload_type,
                                  uint32_t frequency) override;
  int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                    const char payload_name[kRtpPayloadNameSize],
                                    const PayloadUnion& specific_payload) const override;
  void CheckPayloadChanged(int8_t payload_type, PayloadUnion* specific_payload,
                           bool* should_reset_statistics, bool* should_discard_changes) override;
  int Energy(uint8_t array_of_energy[kRtpCsrcSize]) const override;

 private:
  [[maybe_unused]] int32_t id_;
  uint32_t last_received_frequency_ = 8000;
  bool telephone_event_forward_to_decoder_ = false;
  int8_t telephone_event_payload_type_ = -1;
  std::set<uint8_t> telephone_events_;  // codes in progress, ascending
  int8_t cng_nb_payload_type_ = -1;
  int8_t cng_wb_payload_type_ = -1;
  int8_t cng_swb_payload_type_ = -1;
  int8_t cng_fb_payload_type_ = -1;
  int8_t cng_payload_type_ = -1;
  uint8_t num_energy_ = 0;
  uint8_t current_remote_energy_[kRtpCsrcSize] = {};
  [[maybe_unused]] RtpAudioFeedback* cb_audio_feedback_;
};

}  // namespace TavroRTC
