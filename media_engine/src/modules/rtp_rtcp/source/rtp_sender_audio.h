// The audio half of the RTP sender: one packet per frame, the marker rule,
// RED with up to two blocks, the audio-level element and DTMF events sent
// out of band in place of audio.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace TavroRTC {

class Clock;
class CriticalSectionWrapper;
class RtpAudioFeedback;
class RTPSenderInterface;

// At most 20 queued digits, in arrival order.
class DtmfEventQueue {
 public:
  static constexpr int kMaxEvents = 20;
  DtmfEventQueue();
  virtual ~DtmfEventQueue();
  int16_t AddDtmf(uint8_t key, uint16_t length_ms, uint8_t level);
  int8_t NextDtmf(uint8_t* key, uint16_t* length_ms, uint8_t* level);
  bool DtmfPending();
  void ResetDtmf();

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  uint8_t count_ = 0;
  uint8_t keys_[kMaxEvents] = {};
  uint16_t lengths_[kMaxEvents] = {};
  uint8_t levels_[kMaxEvents] = {};
};

class RTPSenderAudio : public DtmfEventQueue {
 public:
  RTPSenderAudio(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender);
  ~RTPSenderAudio() override;
  RTPSenderAudio(const RTPSenderAudio&) = delete;
  RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

  int32_t SetAudioFeedback(RtpAudioFeedback* feedback);
  void SetAudioFrequency(uint32_t frequency);
  uint32_t AudioFrequency() const;
  int32_t SetAudioPacketSize(uint16_t packet_size_samples);
  int32_t RegisterAudioPayload(const char* name, int8_t payload_type, uint32_t frequency,
                               uint8_t channels, uint32_t rate, RtpUtility::Payload** payload);
  bool SendTelephoneEventActive(uint8_t* key) const;
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
  int32_t AudioLevelIndicationStatus(bool* enable, uint8_t* id) const;
  int32_t SetAudioLevel(uint8_t level_d_bov);
  int32_t SetRED(int8_t payload_type);
  int32_t RED(int8_t* payload_type) const;
  int32_t SendTelephoneEvent(uint8_t key, uint16_t length_ms, uint8_t level);
  int32_t SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                    const uint8_t* payload_data, uint16_t payload_size,
                    const RTPFragmentationHeader* fragmentation);

 private:
  bool MarkerBit(FrameType frame_type, int8_t payload_type);
  int32_t SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp, uint16_t duration,
                                   bool marker);

  const int32_t id_;
  Clock* const clock_;
  RTPSenderInterface* const rtp_sender_;
  std::unique_ptr<CriticalSectionWrapper> feedback_crit_;
  RtpAudioFeedback* audio_feedback_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> send_audio_crit_;
  uint32_t frequency_ = 8000;
  uint16_t packet_size_samples_ = 160;
  bool dtmf_event_is_on_ = false;
  bool dtmf_event_first_packet_sent_ = false;
  int8_t dtmf_payload_type_ = -1;
  uint32_t dtmf_timestamp_ = 0;
  uint8_t dtmf_key_ = 0;
  uint32_t dtmf_length_samples_ = 0;
  uint8_t dtmf_level_ = 0;
  int64_t dtmf_time_last_sent_ = 0;
  uint32_t dtmf_timestamp_last_sent_ = 0;
  int8_t red_payload_type_ = -1;
  bool inband_vad_active_ = false;
  int8_t cngnb_payload_type_ = -1;
  int8_t cngwb_payload_type_ = -1;
  int8_t cngswb_payload_type_ = -1;
  int8_t cngfb_payload_type_ = -1;
  int8_t last_payload_type_ = -1;
  bool include_audio_level_indication_ = false;
  uint8_t audio_level_indication_id_ = 0;
  uint8_t audio_level_dbov_ = 0;
};

}  // namespace TavroRTC
