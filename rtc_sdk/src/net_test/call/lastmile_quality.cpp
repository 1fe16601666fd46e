#include "rtc_sdk/src/net_test/call/lastmile_quality.h"

#include <algorithm>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

int lastmileQualityRating(int lossPercent, int jitterMs) {
  if (lossPercent > 50) return 5;
  int grade = 1;
  if (lossPercent > 30)
    grade = 4;
  else if (lossPercent > 20)
    grade = 3;
  else if (lossPercent > 10)
    grade = 2;
  if (jitterMs > 2000) return 5;
  if (jitterMs > 1000) return std::max(grade, 4);
  if (jitterMs > 600) return std::max(grade, 3);
  return grade;
}

int lastmileQuality(int networkType, bool nothingMeasured, int lossPercent, int jitterMs) {
  if (networkType == -1 || networkType == 0) return 6;
  if (nothingMeasured) return 0;
  return lastmileQualityRating(lossPercent, jitterMs);
}

LastmileTxOptions lastmileTxOptionsByBps(uint32_t bps) {
  uint32_t perSecond;
  if (bps <= 400000) {
    perSecond = 50;
  } else if (bps <= 800000) {
    perSecond = 100;
  } else if (bps <= 1600000) {
    perSecond = 200;
  } else if (bps <= 3200000) {
    perSecond = 333;
  } else {
    if (bps > 5000000) {
      commons::log(commons::LOG_FILTER_WARN, "Lastmile test getTxOptionsByBps bps(%u) out of range", bps);
      bps = 5000000;
    }
    perSecond = 500;
  }
  LastmileTxOptions o;
  o.intervalMs = perSecond == 333 ? 3 : 1000 / perSecond;
  o.sizeBytes = bps / (perSecond * 8);
  return o;
}

uint32_t echoTestTxInterval(uint32_t kbps) {
  if (kbps < 480) return 20;
  if (kbps < 640) return 15;
  if (kbps < 960) return 10;
  if (kbps < 1920) return 5;
  if (kbps < 3200) return 3;
  if (kbps < 5600) return 2;
  return 1;
}

uint32_t echoTestPayloadSize(uint32_t intervalMs, uint32_t kbps) {
  const uint32_t size = intervalMs * kbps / 8;
  return std::min<uint32_t>(1400, std::max<uint32_t>(120, size));
}

uint32_t lastmileKeepLimit(uint32_t rttMs, uint32_t current) { return rttMs > 500 ? rttMs / 500 : current; }

uint32_t lastmileDuallinkLoss(uint32_t pings, uint32_t rttMs, uint32_t pingIntervalMs, uint32_t pongs) {
  if (pings == 0 || pingIntervalMs == 0) return 100;
  const uint32_t inFlight = rttMs / pingIntervalMs;
  if (inFlight >= pings) return 100;
  const uint32_t expected = pings - inFlight;
  return pongs < expected ? (expected - pongs) * 100 / expected : 0;
}

uint32_t lastmileDownlinkLoss(const std::vector<uint32_t>& seqs) {
  if (seqs.empty()) return 0;
  const uint32_t largest = *std::max_element(seqs.begin(), seqs.end());
  if (largest == 0) return 0;
  const int64_t missing = std::max<int64_t>(0, static_cast<int64_t>(largest) - static_cast<int64_t>(seqs.size()) + 1);
  const uint64_t loss = static_cast<uint64_t>(missing) * 100 / largest;
  return loss > 100 ? 0 : static_cast<uint32_t>(loss);
}

uint32_t lastmileUplinkLoss(uint32_t duallinkLoss, uint32_t downlinkLoss) {
  if (duallinkLoss >= 100 || downlinkLoss >= 100) return 100;
  if (downlinkLoss >= duallinkLoss) return 0;
  const float dual = static_cast<float>(duallinkLoss / 100.0);
  const float down = static_cast<float>(downlinkLoss / 100.0);
  const float loss = (1.0f - (1.0f - dual) / (1.0f - down)) * 100.0f;
  return loss > 100.0f ? 0 : static_cast<uint32_t>(loss);
}

}  // namespace rtc
}  // namespace tavro
