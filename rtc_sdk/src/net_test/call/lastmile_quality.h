// The arithmetic of the two last-mile tests as pure functions: the quality
// rating they share, the sending pace for a rate and the loss estimates.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {
namespace rtc {

// 1 (best) to 5 (worst) from a loss percentage and a jitter in ms.
int lastmileQualityRating(int lossPercent, int jitterMs);

// The rating the application gets: 6 when the network is down (type -1 or
// 0), 0 while nothing was measured, else the rating above.
int lastmileQuality(int networkType, bool nothingMeasured, int lossPercent, int jitterMs);

struct LastmileTxOptions {
  uint32_t intervalMs = 0;
  uint32_t sizeBytes = 0;
};

// Probe pace for a rate in bit/s; rates above 5 Mbit/s are cut to it.
LastmileTxOptions lastmileTxOptionsByBps(uint32_t bps);

// Echo-test ping interval for a video bitrate in kbit/s.
uint32_t echoTestTxInterval(uint32_t kbps);
// Echo-test payload for that interval, held between 120 and 1400 bytes.
uint32_t echoTestPayloadSize(uint32_t intervalMs, uint32_t kbps);

// A long round trip lets a ramp step wait longer before it gives up.
uint32_t lastmileKeepLimit(uint32_t rttMs, uint32_t current);

// Loss of the ping-pong exchange in %: pings still in flight (rtt /
// interval) are not expected yet; 100 when nothing can be expected.
uint32_t lastmileDuallinkLoss(uint32_t pings, uint32_t rttMs, uint32_t pingIntervalMs, uint32_t pongs);
// Loss in % of a numbered downlink stream; 0 without numbers.
uint32_t lastmileDownlinkLoss(const std::vector<uint32_t>& seqs);
// The uplink's share of the round-trip loss; 100 when either is 100.
uint32_t lastmileUplinkLoss(uint32_t duallinkLoss, uint32_t downlinkLoss);

}  // namespace rtc
}  // namespace tavro
