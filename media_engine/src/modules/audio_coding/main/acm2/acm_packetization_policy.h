// The send path's loss- and bitrate-driven packing policy: how many 10 ms
// frames go into one packet, how many of them are sent again, and the
// redundancy level the chat engine asks for. The coding module owns one and
// guards it with its module lock.
#pragma once

#include <cstdint>

#include "codec_inst.h"

namespace TavroRTC {
namespace acm2 {

// What the policy reads and sets of the module's send side and engine.
class PacketizationPolicyHost {
 public:
  virtual ~PacketizationPolicyHost() = default;
  // False when no send codec is registered.
  virtual bool GetSendCodec(CodecInst* codec) const = 0;
  // Below 0 when the send codec cannot tell.
  virtual int GetSendRate() const = 0;
  virtual int SetSendBitrate(int rate) = 0;
  virtual int SetOpusMaxPayloadBytes(int bytes) = 0;
  // False when the parameter has no value.
  virtual bool ReadIntParameter(const char* key, int* value) const = 0;
  virtual bool ReadBoolParameter(const char* key, bool* value) const = 0;
  // The engine's comfort flag (a plain boolean of its parameters).
  virtual bool ComfortFlag() const = 0;
  virtual int64_t NowMs() const = 0;
};

class AcmPacketizationPolicy {
 public:
  AcmPacketizationPolicy(PacketizationPolicyHost* host, int32_t id) : host_(host), id_(id) {}

  // 0 (no change), -1, or a packing code: bits 4..7 frames per packet,
  // bits 0..2 redundant frames among them, bits 16..23 a payload type to
  // switch to.
  int AdaptPacketization(int ignored, int loss, int ignored2, int frames_per_packet,
                         int redundant_frames);
  // Flag 0x40000000 while the external loss holds the redundant state, plus
  // a level of 16, 33, 50 or 67; -1 for other send codecs.
  int RedundancyLevel(int ignored, int loss);

  void SetMultiFrameEnabled(bool on) { multi_frame_enabled_ = on; }
  bool MultiFrameEnabled() const { return multi_frame_enabled_; }
  void SetPolicyFlag(bool on) { policy_flag_ = on; }
  void SetPresetBitrate(int bps) { preset_bitrate_ = bps; }
  int PresetBitrate() const { return preset_bitrate_; }
  void SetMinimumTotalBitrate(int bps) { minimum_total_bitrate_ = bps; }
  void SetAudioFallback(bool on);
  bool AudioFallback() const { return audio_fallback_; }
  // Values above 100 are ignored.
  void SetExternalLossRate(int percent);
  int ExternalLossRate() const { return external_loss_rate_; }
  int ConstantQueryZero() const { return 0; }
  int ConstantQueryOne() const { return 1; }

  int smoothed_loss() const { return smoothed_loss_; }
  int policy_state() const { return policy_state_; }

 private:
  int MinimumCodecBitrate(int payload_type) const;

  PacketizationPolicyHost* host_;
  int32_t id_;
  int smoothed_loss_ = 0;
  int policy_state_ = 0;
  int64_t policy_deadline_ms_ = 0;
  bool codec_switched_ = false;
  bool multi_frame_enabled_ = true;
  bool policy_flag_ = false;
  int preset_bitrate_ = -1;
  int minimum_total_bitrate_ = -1;
  bool audio_fallback_ = false;
  int external_loss_rate_ = 0;
  const int floor_total_bitrate_ = 120000;
  const int min_opus_bitrate_ = 12000;
  const int min_aac_bitrate_ = 32000;
  const int min_zira_bitrate_ = 18000;
  const int payload_budget_bytes_ = 1200;
  const int max_frames_per_packet_ = 5;
};

}  // namespace acm2
}  // namespace TavroRTC
