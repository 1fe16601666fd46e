// Shared values of the bandwidth estimators.
#pragma once

#include <cstdint>

namespace TavroRTC {

enum BandwidthUsage { kBwNormal = 0, kBwUnderUsing = 1, kBwOverUsing = 2 };
enum RateControlState { kRcHold = 0, kRcIncrease = 1, kRcDecrease = 2 };
enum RateControlRegion { kRegionNearMax = 0, kRegionAboveMax = 1, kRegionMaxUnknown = 2 };

struct RateControlInput {
  RateControlInput(BandwidthUsage bw_state, uint32_t incoming_bitrate, double noise_var)
      : bw_state(bw_state), incoming_bitrate(incoming_bitrate), noise_var(noise_var) {}
  BandwidthUsage bw_state;
  uint32_t incoming_bitrate;
  double noise_var;
};

struct OveruseDetectorOptions {
  double initial_slope = 8.0 / 512.0;
  double initial_offset = 0;
  double initial_e[2][2] = {{100, 0}, {0, 1e-1}};
  double initial_process_noise[2] = {1e-10, 1e-2};
  double initial_avg_noise = 0.0;
  double initial_var_noise = 50;
  double initial_threshold = 25.0;
};

}  // namespace TavroRTC
