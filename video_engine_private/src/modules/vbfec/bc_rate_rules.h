// The back channel's rate rules that need no manager state: the estimate's
// rise on a low round trip, the FEC level from loss, and one step of the
// audio bitrate control. The manager applies them.
#pragma once

#include <cstdint>

namespace TavroRTC {
namespace bc_rules {

// The next estimate (kbit/s) on a low round trip with delay growth d (ms);
// unchanged from 70 ms of growth on.
int32_t RiseOnLowRtt(int32_t estimate, int64_t delay_growth);

struct FecChoice {
  int level = 0;        // 0..3
  int quality = 5;      // 5, 1 or 0
  int32_t send_rate = 0;  // kbit/s left for media
};
// From the smoothed loss and the target (kbit/s); without video FEC mode the
// level is 0, and a level keeps only while its media share exceeds 64999
// bit/s.
FecChoice FecFromLoss(double smoothed_loss, int32_t target_kbps, bool video_fec_mode);

struct AudioState {
  int32_t bitrate = -1;  // bit/s; -1 no limit
  bool below_minimum = false;
};
// One step of the audio control: calm is true without a recent ramp
// decrease and with the below-minimum flag clear (or the control off).
void AudioRateStep(bool calm, int32_t aggregated_target_kbps, int32_t video_rate_kbps, bool force,
                   AudioState* state);

}  // namespace bc_rules
}  // namespace TavroRTC
