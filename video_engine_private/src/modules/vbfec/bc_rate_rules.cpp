#include "modules/vbfec/bc_rate_rules.h"

#include <algorithm>

namespace TavroRTC {
namespace bc_rules {

int32_t RiseOnLowRtt(int32_t estimate, int64_t delay_growth) {
  if (delay_growth < 30) return estimate + estimate / 64 + 15;
  if (delay_growth < 50) return estimate + estimate / 128 + 9;
  if (delay_growth < 70) return estimate + estimate / 128 + 6;
  return estimate;
}

FecChoice FecFromLoss(double smoothed_loss, int32_t target_kbps, bool video_fec_mode) {
  FecChoice c;
  if (smoothed_loss <= 0.001) {
    c.level = 0;
    c.quality = 5;
  } else if (smoothed_loss <= 0.03) {
    c.level = 0;
    c.quality = 1;
  } else {
    c.quality = 0;
    c.level = smoothed_loss <= 0.15 ? 3 : smoothed_loss <= 0.25 ? 2 : 1;
  }
  if (!video_fec_mode) c.level = 0;
  int64_t send_bps = static_cast<int64_t>(target_kbps) * 1000;
  if (c.level > 0) {
    const int64_t share = static_cast<int64_t>(c.level) * target_kbps * 1000 / (c.level + 1);
    if (share > 64999) {
      send_bps = share;
    } else {
      c.level = 0;
    }
  }
  c.send_rate = static_cast<int32_t>(send_bps / 1000);
  return c;
}

void AudioRateStep(bool calm, int32_t aggregated_target_kbps, int32_t video_rate_kbps, bool force,
                   AudioState* state) {
  constexpr int32_t kMax = 150000;
  constexpr int32_t kFloor = 70000;
  if (calm) {
    if (aggregated_target_kbps <= 0) {
      state->bitrate = kFloor;
    } else if (state->bitrate >= kMax) {
      state->bitrate = -1;
    } else if (state->bitrate > 0) {
      state->bitrate = std::min(state->bitrate + 10000, kMax);
    }
    return;
  }
  if (aggregated_target_kbps <= 0 || video_rate_kbps <= 0) return;
  int32_t r = static_cast<int32_t>(0.35 * 1000 * std::min(video_rate_kbps, aggregated_target_kbps));
  r = std::min(r, kMax);
  if (state->bitrate == -1 || force) {
    state->below_minimum = true;
    r = std::min(r, kFloor);
  } else if (state->below_minimum) {
    r = std::min(r, kFloor);
  } else {
    r = std::max(r, kFloor);
  }
  if (state->bitrate > 0 && r > state->bitrate + 5000) {
    r = static_cast<int32_t>(0.9 * state->bitrate + 0.1 * r);
  }
  state->bitrate = std::min(r, kMax);
}

}  // namespace bc_rules
}  // namespace TavroRTC
