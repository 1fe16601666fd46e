#include "acm_packetization_policy.h"

#include <algorithm>

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace acm2 {

namespace {

constexpr int kOverheadBps = 18000;
constexpr char kPolicyBitrateKey[] = "che.audio.codec.bitrate";
constexpr char kCodecChangeKey[] = "che.audio.uplink.allow_codec_change";

struct Packing {
  int frames;
  int redundant;
};

constexpr Packing kSearchTable[] = {
    {8, 7}, {7, 6}, {6, 5}, {5, 4}, {4, 3}, {8, 6}, {7, 5}, {3, 2}, {6, 4}, {8, 5}, {5, 3}, {7, 4},
    {2, 1}, {4, 2}, {6, 3}, {8, 4}, {7, 3}, {5, 2}, {8, 3}, {3, 1}, {6, 2}, {7, 2}, {4, 1}, {8, 2},
    {5, 1}, {6, 1}, {7, 1}, {8, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}};

constexpr Packing kTightenTable[] = {{5, 4}, {4, 3}, {3, 2}, {2, 1}};

bool IsOpus(int pt) { return pt >= 120 && pt <= 122; }
bool IsAac(int pt) { return pt >= 74 && pt <= 79; }
bool IsZira(int pt) { return pt == 85; }

}  // namespace

void AcmPacketizationPolicy::SetAudioFallback(bool on) {
  audio_fallback_ = on;
  Trace::Add(kTraceInfo, kTraceAudioCoding, id_, "SetAudioFallback %d", on ? 1 : 0);
}

void AcmPacketizationPolicy::SetExternalLossRate(int percent) {
  if (percent > 100) return;
  external_loss_rate_ = percent;
}

int AcmPacketizationPolicy::MinimumCodecBitrate(int payload_type) const {
  if (IsAac(payload_type)) return min_aac_bitrate_;
  if (IsZira(payload_type)) return min_zira_bitrate_;
  return min_opus_bitrate_;
}

int AcmPacketizationPolicy::AdaptPacketization(int /*ignored*/, int loss, int /*ignored2*/,
                                               int frames_per_packet, int redundant_frames) {
  if (audio_fallback_) return 0;
  CodecInst codec;
  if (!host_->GetSendCodec(&codec)) return 0;
  const int pt = codec.payload_type;
  if (!IsOpus(pt) && !IsAac(pt) && !IsZira(pt)) return 0;

  policy_state_ = 0;
  if (frames_per_packet <= redundant_frames || frames_per_packet <= 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Incorrect frameNum and frameInterleave!");
    return -1;
  }
  const int send_rate = host_->GetSendRate();
  if (send_rate < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Get send bitrate fail!");
    return -1;
  }

  int codec_bitrate = 0;
  const bool bitrate_set = host_->ReadIntParameter(kPolicyBitrateKey, &codec_bitrate) && codec_bitrate > 0;
  int preset = preset_bitrate_;
  if (preset < 0) {
    const int engine_total = bitrate_set ? codec_bitrate + kOverheadBps : -1;
    preset = std::max(floor_total_bitrate_, engine_total);
  }
  const int w = std::max(preset, minimum_total_bitrate_);

  const float old = static_cast<float>(smoothed_loss_);
  const float l = static_cast<float>(loss);
  smoothed_loss_ = static_cast<int>(l < old ? 0.9f * old + 0.1000000238f * l : 0.4f * old + 0.6f * l);

  int v = 1;
  int y = 0;
  if (smoothed_loss_ > 50) {
    v = 4, y = 3;
  } else if (smoothed_loss_ > 30) {
    v = 3, y = 2;
  } else if (smoothed_loss_ > 10) {
    v = 2, y = 1;
  }
  int x = (w - kOverheadBps) / v;
  int d = 1;
  if (bitrate_set) x = std::min(x, codec_bitrate);

  const int z = MinimumCodecBitrate(pt);
  bool allow_change = false;
  if (host_->ReadBoolParameter(kCodecChangeKey, &allow_change) && allow_change && IsAac(pt) &&
      !codec_switched_ && x < z && codec.channels == 1) {
    codec_switched_ = true;
    Trace::Add(kTraceInfo, kTraceAudioCoding, id_, "Change codec to %d!", 122);
    return 0x7A0010;
  }

  if (x < z) {
    if (v == 1) {
      x = z;
    } else {
      bool found = false;
      for (const Packing& p : kSearchTable) {
        const int candidate = ((p.frames - p.redundant) * w - kOverheadBps) / p.frames;
        if (candidate >= z && p.frames <= max_frames_per_packet_) {
          x = candidate;
          v = p.frames;
          y = p.redundant;
          d = p.frames - p.redundant;
          found = true;
          break;
        }
      }
      if (!found) {
        x = z;
        v = 1;
        y = 0;
      }
    }
  }

  const int t = (v * x + kOverheadBps) / d;
  if (smoothed_loss_ > 65 && w > t && v > 1) {
    bool found = false;
    for (const Packing& p : kTightenTable) {
      if (w >= (x * p.frames + kOverheadBps) / (p.frames - p.redundant) &&
          p.frames <= max_frames_per_packet_) {
        v = p.frames;
        y = p.redundant;
        found = true;
        break;
      }
    }
    if (!found) v = 1, y = 0;
  }

  const bool single = !multi_frame_enabled_ || (v == 1 && y == 0);
  if (single) {
    int value = 0;
    x = host_->ReadIntParameter(kPolicyBitrateKey, &value) ? value : 0;
    if (preset_bitrate_ > 0) x = std::min(x, preset_bitrate_ - kOverheadBps);
    v = 1;
    y = 0;
  }

  if (x != host_->GetSendRate()) host_->SetSendBitrate(x);
  host_->SetOpusMaxPayloadBytes(single ? payload_budget_bytes_
                                       : std::min(payload_budget_bytes_ / v, 255));
  if (y == redundant_frames && v == frames_per_packet) return 0;
  return (v << 4) + y;
}

int AcmPacketizationPolicy::RedundancyLevel(int /*ignored*/, int loss) {
  CodecInst codec;
  if (!host_->GetSendCodec(&codec)) return -1;
  const int pt = codec.payload_type;
  if (pt != 83 && pt != 85 && pt != 120) return -1;

  const float old = static_cast<float>(smoothed_loss_);
  smoothed_loss_ = static_cast<int>(loss < smoothed_loss_
                                        ? old * 0.9f + loss * 0.10000002384185791
                                        : old * 0.4f + loss * 0.5999999940395355);
  const int w = std::clamp(smoothed_loss_, 0, 100);
  const int a = external_loss_rate_;
  const int64_t now = host_->NowMs();
  if (policy_state_ == 0) {
    if (a > 9) {
      policy_state_ = 1;
      policy_deadline_ms_ = now + 20000;
    }
  } else if (a <= 7 && now > policy_deadline_ms_) {
    policy_state_ = 0;
  }
  const int flag = policy_state_ << 30;
  const int l = std::max(w, a);
  int level = 16;
  if (l > 50) {
    level = 67;
  } else if (l > 30) {
    level = host_->ComfortFlag() && l < 40 ? 33 : 50;
  } else if (l > 10) {
    level = 33;
  }
  return flag + level;
}

}  // namespace acm2
}  // namespace TavroRTC
