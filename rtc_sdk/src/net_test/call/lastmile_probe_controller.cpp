#include "rtc_sdk/src/net_test/call/lastmile_probe_controller.h"

#include <algorithm>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/net_test/call/lastmile_quality.h"

namespace tavro {
namespace rtc {

using commons::log;

namespace {
constexpr uint32_t kMaxBps = 5000000;
constexpr int kLastStep = 6;
}  // namespace

LastmileTestController::LastmileTestController(base::IRtcClock& clock,
                                               ILastmileProbeTransport& transport,
                                               ILastmileProbeHost& host,
                                               sigslot::signal3<bool, int, int>* networkChanged,
                                               bool uplink, bool downlink,
                                               uint32_t expectedUplinkBps,
                                               uint32_t expectedDownlinkBps)
    : clock_(clock),
      host_(host),
      uplink_(uplink),
      downlink_(downlink),
      expectedUplinkBps_(expectedUplinkBps),
      expectedDownlinkBps_(expectedDownlinkBps),
      ramp_{{20, 250}, {20, 500}, {20, 1000}, {10, 1000}, {5, 1000}, {3, 1202}, {2, 1400}},
      client_(clock, *this, transport) {
  if (networkChanged) networkChanged->connect(this, &LastmileTestController::onNetworkChanged);
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: LastmileTestController uldetect(%u | %u) dldetect(%u | %u)",
      uplink ? 1u : 0u, expectedUplinkBps, downlink ? 1u : 0u, expectedDownlinkBps);
  setTimeout(2000);
}

LastmileTestController::~LastmileTestController() {
  timer_.reset();
  client_.stopDetection();
}

void LastmileTestController::setTimeout(uint32_t ms) {
  silence_ = true;
  rearm(ms);
}

void LastmileTestController::rearm(uint32_t ms) {
  timer_ = clock_.createTimer([this] { onTimer(); }, ms, true);
}

void LastmileTestController::onDetectionReady() {
  if (finished_) return;
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: onDetectionReady");
  phase_ = kPhasePingPong;
  uint32_t interval = 0, size = 0;
  getTxOptionsByBps(expectedUplinkBps_, interval, size);
  pingInterval_ = static_cast<uint16_t>(interval);
  if (startPinpongTest(interval, static_cast<uint16_t>(size)) != 0) {
    reportLatmileQuality();
    fail();
    return;
  }
  setTimeout(2000);
}

int LastmileTestController::startPinpongTest(uint32_t intervalMs, uint16_t size) {
  const int r = client_.startPingPongDetection(intervalMs, size);
  if (r != 0) log(commons::LOG_FILTER_ERROR, "Failed start pingpong test with %d", r);
  return r;
}

int LastmileTestController::startDownlinkBwe(uint32_t durationMs) {
  const uint32_t bps = getCurDetectBps();
  log(commons::LOG_FILTER_INFO, "startDownlinkBwe bps = %u, duration = %u", bps, durationMs);
  uint32_t kbps = bps / 1000;
  if (phase_ == kPhasePingPong) {
    kbps = expectedDownlinkBps_ / 1000;
    if (kbps == 0) kbps = 50;
  }
  const int r = client_.startDownlinkDetection(kbps, durationMs);
  if (r != 0) {
    log(commons::LOG_FILTER_ERROR, "Failed startDownlinkBwe with %d", r);
    return r;
  }
  setTimeout(7000);
  return 0;
}

int LastmileTestController::startUplinkBwe(uint32_t uplinkSetting) {
  uint32_t interval = 0, size = 0;
  if (!getTxOptions(interval, size)) {
    log(commons::LOG_FILTER_ERROR, "startUplinkBwe with wrong rampup phase.");
    return -1;
  }
  const int r = client_.startUplinkDetection(uplinkSetting, interval, static_cast<uint16_t>(size));
  if (r != 0) {
    log(commons::LOG_FILTER_ERROR, "Failed startUplinkBwe with %d", r);
    return r;
  }
  lastUplinkSampleMs_ = clock_.steadyMs();
  setTimeout(7000);
  return 0;
}

void LastmileTestController::stopCurTestPhase() { client_.stopDetection(); }

void LastmileTestController::fail() {
  state_ = kFailed;
  finishTesting();
}

void LastmileTestController::onTimer() {
  if (finished_) return;
  switch (phase_) {
    case kDetectNone:
      duallinkLossrate_ = 100;
      reportLatmileQuality();
      fail();
      return;
    case kPhasePingPong: {
      if (silence_) {
        duallinkLossrate_ = 100;
        reportLatmileQuality();
        fail();
        return;
      }
      const WORKING_STATUS status = client_.status();
      if (status == kPingPong) {
        stopCurTestPhase();
        calcAndUpdateRtt();
        calcAndUpdateJitter();
        calcAndUpdateDuallinkLossrate();
        reportLatmileQuality();
        rampupPhase_ = 0;
        if (startDownlinkBwe(2000) != 0) {
          reportLatmileQuality();
          fail();
        }
      } else if (status == kDownlinkDetecting) {
        stopCurTestPhase();
        calcAndUpdateDownlinkLossrate();
        calcAndUpdateUplinkLossrate();
        if (uplink_) {
          phase_ = kPhaseUplink;
          rampupPhase_ = 0;
          keepCounter_ = 0;
          if (startUplinkBwe(50) != 0) {
            reportLatmileQuality();
            fail();
          }
        } else {
          afterUplink();
        }
      }
      return;
    }
    case kPhaseUplink: {
      if (silence_) {
        state_ = kFinishedWithoutBandwidth;
        finishTesting();
        return;
      }
      // Statistics that stop for 7000 ms end the ramp as silence does.
      if (uplinkRecvBps_.empty() && clock_.steadyMs() - lastUplinkSampleMs_ >= 7000) {
        state_ = kFinishedWithoutBandwidth;
        finishTesting();
        return;
      }
      const int r = checkUplinkBweFinished();
      if (r == 2) {
        rampupPhase_ = std::min(rampupPhase_ + 1, kLastStep);
        if (startUplinkBwe(50) != 0) {
          reportLatmileQuality();
          fail();
        }
      } else if (r == 0) {
        stopCurTestPhase();
        log(commons::LOG_FILTER_DEBUG, "lastmile probe: uplink bwe finished");
        afterUplink();
      } else if (r != 1) {
        log(commons::LOG_FILTER_ERROR, "Lastmile detect wrong checkUplinkBweFinished return value");
      }
      return;
    }
    case kPhaseDownlink: {
      if (silence_) {
        state_ = kFinishedWithoutBandwidth;
        finishTesting();
        return;
      }
      calcAndUpdateDownlinkRecvBps();
      if (phase3Ticks_ % 10 == 0) {
        const int r = checkDownlinkBweFinished();
        int start = 0;
        if (r == 2) {
          rampupPhase_ = std::min(rampupPhase_ + 1, kLastStep);
          start = startDownlinkBwe(1000);
        } else if (r == 1) {
          start = startDownlinkBwe(1000);
        } else if (r == 0) {
          stopCurTestPhase();
          log(commons::LOG_FILTER_DEBUG, "lastmile probe: downlink bwe finished");
          state_ = kFinished;
          finishTesting();
          return;
        } else {
          log(commons::LOG_FILTER_ERROR, "Lastmile detect wrong checkDownlinkBweFinished return value");
        }
        if (start != 0) {
          reportLatmileQuality();
          fail();
          return;
        }
      }
      ++phase3Ticks_;
      return;
    }
  }
}

void LastmileTestController::afterUplink() {
  if (!downlink_) {
    state_ = kFinished;
    finishTesting();
    return;
  }
  phase_ = kPhaseDownlink;
  rampupPhase_ = 0;
  keepCounter_ = 0;
  windowStartMs_ = clock_.steadyMs();
  if (startDownlinkBwe(1000) != 0) {
    reportLatmileQuality();
    fail();
  }
}

void LastmileTestController::onDetectionPong(uint32_t, uint64_t pingTs, uint64_t serverTs, uint16_t) {
  if (phase_ == kDetectNone) {
    log(commons::LOG_FILTER_ERROR, "Recv DetectionPong in kDetectNone phase");
    return;
  }
  if (pingPongs_.empty()) {
    silence_ = false;
    rearm(2000);
  }
  pingPongs_.push_back({pingTs, serverTs, clock_.steadyMs()});
}

void LastmileTestController::onDetectionData(uint32_t seq, uint16_t length) {
  if (phase_ == kDetectNone) {
    log(commons::LOG_FILTER_ERROR, "Recv DetectionData in kDetectNone phase");
    return;
  }
  if (phase_ == kPhasePingPong) {
    if (downlinkSeqs_.empty()) {
      silence_ = false;
      rearm(2000);
    }
    downlinkSeqs_.push_back(seq);
  } else if (phase_ == kPhaseDownlink) {
    if (windowBytes_ == 0) {
      silence_ = false;
      windowStartMs_ = clock_.steadyMs();
      rearm(100);
    }
    ++windowPackets_;
    windowBytes_ += length;
  }
}

void LastmileTestController::onDetectionStat(uint32_t, uint32_t, uint32_t, uint32_t value2) {
  if (phase_ == kDetectNone) {
    log(commons::LOG_FILTER_ERROR, "Recv DetectionStat in kDetectNone phase");
    return;
  }
  if (value2 == 0) return;
  if (uplinkRecvBps_.empty()) {
    silence_ = false;
    rearm(500);
  }
  uplinkRecvBps_.push_back(value2 * 1000);
  lastUplinkSampleMs_ = clock_.steadyMs();
}

void LastmileTestController::onDetectionResponse(DetectionMode mode, DetectionResult result,
                                                 const std::map<unsigned char, unsigned int>*) {
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: onDetectionResponse mode %d, result %d", mode, result);
  if (finished_) return;
  switch (result) {
    case kDetectionRunning:
      return;
    case kDetectionCode1:
    case kDetectionOther:
      state_ = kFailed;
      finishTesting();
      return;
    case kDetectionCode2:
    case kDetectionCode4:
      state_ = kFinishedWithoutBandwidth;
      finishTesting();
      return;
  }
  log(commons::LOG_FILTER_ERROR, "lastmile probe test unkonwn response = %u", static_cast<unsigned>(result));
}

void LastmileTestController::onNetworkChanged(bool ipLayerChanged, int, int) {
  log(commons::LOG_FILTER_INFO, "onNetworkChanged ipLayerChanged = %s", ipLayerChanged ? "true" : "false");
  if (ipLayerChanged && !finished_) fail();
}

bool LastmileTestController::getTxOptions(uint32_t& interval, uint32_t& size) const {
  if (rampupPhase_ < 0 || rampupPhase_ > kLastStep) {
    log(commons::LOG_FILTER_ERROR, "Lastmile test getTxOptions rampupPhase(%u) out of range",
        static_cast<unsigned>(rampupPhase_));
    interval = size = 0;
    return false;
  }
  interval = ramp_[rampupPhase_].first;
  size = ramp_[rampupPhase_].second;
  return true;
}

bool LastmileTestController::getTxOptionsByBps(const uint32_t& bps, uint32_t& interval, uint32_t& size) {
  const LastmileTxOptions o = lastmileTxOptionsByBps(bps);
  interval = o.intervalMs;
  size = o.sizeBytes;
  return true;
}

uint32_t LastmileTestController::getCurDetectBps() const {
  if (rampupPhase_ < 0 || rampupPhase_ > kLastStep) {
    log(commons::LOG_FILTER_ERROR, "Lastmile test getCurDetectBps rampupPhase_(%u) out of range",
        static_cast<unsigned>(rampupPhase_));
    return kMaxBps;
  }
  const auto& step = ramp_[rampupPhase_];
  return step.second * 8 * (1000 / step.first);
}

void LastmileTestController::getMeanAndMeanDeviation(const std::vector<uint32_t>& values, uint32_t& mean,
                                                     uint32_t& meanDeviation) {
  mean = meanDeviation = 0;
  if (!values.empty()) {
    uint64_t sum = 0;
    for (uint32_t v : values) sum += v;
    mean = static_cast<uint32_t>(sum / values.size());
    uint64_t dev = 0;
    for (uint32_t v : values) dev += v > mean ? v - mean : mean - v;
    meanDeviation = static_cast<uint32_t>(dev / values.size());
  }
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: mean = %u, meanDeviation = %u", mean, meanDeviation);
}

void LastmileTestController::calcAndUpdateRtt() {
  if (pingPongs_.empty()) {
    log(commons::LOG_FILTER_WARN, "Lastmile test try to calculate RTT by empty ts-list. Do nothing.");
    return;
  }
  uint64_t sum = 0;
  for (const auto& p : pingPongs_) sum += static_cast<uint16_t>(p.receiveTs - p.pingTs);
  rtt_ = static_cast<uint32_t>(sum / pingPongs_.size());
  keepLimit_ = static_cast<uint16_t>(lastmileKeepLimit(rtt_, keepLimit_));
  log(commons::LOG_FILTER_DEBUG, "lastmile_probe: mean Rtt = %u", rtt_);
}

void LastmileTestController::calcAndUpdateJitter() {
  if (pingPongs_.empty()) {
    log(commons::LOG_FILTER_WARN, "Lastmile test try to calculate jitter by empty ts-list. Do nothing.");
    return;
  }
  const uint64_t a0 = pingPongs_[0].pingTs;
  const uint64_t b0 = pingPongs_[0].serverTs;
  std::vector<uint64_t> up, down;
  for (const auto& p : pingPongs_) {
    const uint64_t x = static_cast<uint16_t>(p.pingTs - a0);
    const uint64_t y = static_cast<uint16_t>(p.serverTs - b0);
    up.push_back(p.serverTs - x);
    down.push_back(p.receiveTs - y);
  }
  std::sort(up.begin(), up.end());
  std::sort(down.begin(), down.end());
  const size_t index = static_cast<size_t>(0.95f * static_cast<float>(pingPongs_.size()));
  const size_t at = std::min(index, up.size() - 1);
  uplinkJitter_ = static_cast<uint16_t>(up[at] - up[0]);
  downlinkJitter_ = static_cast<uint16_t>(down[at] - down[0]);
}

void LastmileTestController::calcAndUpdateDuallinkLossrate() {
  const uint32_t pings = client_.pingCount();
  if (pings == 0) log(commons::LOG_FILTER_ERROR, "lastmile_probe: pingCount is 0");
  duallinkLossrate_ = lastmileDuallinkLoss(pings, rtt_, pingInterval_, static_cast<uint32_t>(pingPongs_.size()));
}

void LastmileTestController::calcAndUpdateDownlinkLossrate() {
  if (downlinkSeqs_.empty()) {
    log(commons::LOG_FILTER_WARN, "lastmile_probe: try to calc downlink lossrate by empty req-list. Do nothing.");
    return;
  }
  if (*std::max_element(downlinkSeqs_.begin(), downlinkSeqs_.end()) == 0) {
    log(commons::LOG_FILTER_WARN, "lastmile_probe: calcAndUpdateDownlinkLossrate get max seq 0. Do nothing.");
    return;
  }
  downlinkLossrate_ = lastmileDownlinkLoss(downlinkSeqs_);
  log(commons::LOG_FILTER_DEBUG, "lastmile_probe: downlink lossrate = %u", downlinkLossrate_);
}

void LastmileTestController::calcAndUpdateUplinkLossrate() {
  uplinkLossrate_ = lastmileUplinkLoss(duallinkLossrate_, downlinkLossrate_);
}

void LastmileTestController::calcAndUpdateDownlinkRecvBps() {
  const uint64_t now = clock_.steadyMs();
  if (windowStartMs_ >= now) {
    log(commons::LOG_FILTER_ERROR, "Wrong time start/end(%llu/%llu)",
        static_cast<unsigned long long>(windowStartMs_), static_cast<unsigned long long>(now));
    windowBytes_ = 0;
    return;
  }
  const uint64_t elapsed = now - windowStartMs_;
  const uint32_t bits = windowBytes_ * 8;
  const uint32_t bps = static_cast<uint32_t>(static_cast<double>(bits) * 1000.0 / static_cast<double>(elapsed));
  if (bps != 0) downlinkRecvBps_.push_back(bps);
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: pktnum(%u), bytes(%u), time interval(%llu)", windowPackets_,
      windowBytes_, static_cast<unsigned long long>(elapsed));
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: downlink bps = %u", bps);
  windowBytes_ = 0;
  windowPackets_ = 0;
}

int LastmileTestController::checkUplinkBweFinished() {
  if (uplinkRecvBps_.empty()) return 1;
  std::vector<uint32_t> samples;
  samples.swap(uplinkRecvBps_);
  for (uint32_t s : samples) log(commons::LOG_FILTER_DEBUG, "lastmile probe: uplink voetRecvkbps %u", s);
  const uint32_t send = getCurDetectBps();
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: uplink curSendBps = %u", send);
  uint32_t mean = 0, deviation = 0;
  getMeanAndMeanDeviation(samples, mean, deviation);
  if (mean >= expectedUplinkBps_) {
    uplinkBandwidth_ = expectedUplinkBps_;
    return 0;
  }
  if (mean >= kMaxBps) {
    uplinkBandwidth_ = kMaxBps;
    return 0;
  }
  if (uplinkPrevRecv_ == 0) {
    uplinkPrevSend_ = send;
    uplinkPrevRecv_ = mean;
    return 2;
  }
  if (mean == 0) return 1;
  const float recvRatio = static_cast<float>(mean) / static_cast<float>(uplinkPrevRecv_);
  const float sendRatio = static_cast<float>(send) / static_cast<float>(uplinkPrevSend_);
  const float factor = recvRatio / sendRatio;
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: uplink presend/prerecv = %u/%u, send/recv = %u/%u, factor %f = %f/%f",
      uplinkPrevSend_, uplinkPrevRecv_, send, mean, factor, recvRatio, sendRatio);
  if (factor > 0.3f && rampupPhase_ < kLastStep) {
    log(commons::LOG_FILTER_DEBUG, "lastmile probe: uplink bwe rising");
    uplinkPrevSend_ = send;
    uplinkPrevRecv_ = mean;
    keepCounter_ = 0;
    return 2;
  }
  if (factor > 0.3f) {
    if (keepCounter_ < keepLimit_) {
      uplinkBandwidth_ = std::max(uplinkBandwidth_, mean);
      ++keepCounter_;
      return 1;
    }
    uplinkBandwidth_ = mean;
    return 0;
  }
  if (keepCounter_ < keepLimit_) {
    log(commons::LOG_FILTER_DEBUG, "lastmile probe: uplink bwe keep");
    ++keepCounter_;
    return 1;
  }
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: uplink bwe stop");
  uplinkBandwidth_ = mean;
  return 0;
}

int LastmileTestController::checkDownlinkBweFinished() {
  if (downlinkRecvBps_.empty()) {
    log(commons::LOG_FILTER_DEBUG, "lastmile probe: checkDownlinkBweFinished clientRecvBps_ is empty");
    return 1;
  }
  std::vector<uint32_t> samples;
  samples.swap(downlinkRecvBps_);
  for (uint32_t s : samples) log(commons::LOG_FILTER_DEBUG, "lastmile probe: downlink clientRecvBps_ %u", s);
  const uint32_t send = getCurDetectBps();
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: downlink curSendBps = %u", send);
  uint32_t mean = 0, deviation = 0;
  getMeanAndMeanDeviation(samples, mean, deviation);
  if (mean >= expectedDownlinkBps_) {
    downlinkBandwidth_ = expectedDownlinkBps_;
    return 0;
  }
  if (mean >= kMaxBps) {
    downlinkBandwidth_ = kMaxBps;
    return 0;
  }
  if (downlinkPrevRecv_ == 0) {
    downlinkPrevSend_ = send;
    downlinkPrevRecv_ = mean;
    return 2;
  }
  if (mean == 0) {
    log(commons::LOG_FILTER_ERROR, "Lastmile probe test DownlinkBwe recv mean = 0");
    log(commons::LOG_FILTER_DEBUG, "lastmile probe: recvMean = 0");
    return 1;
  }
  const float recvRatio = static_cast<float>(mean) / static_cast<float>(downlinkPrevRecv_);
  const float sendRatio = static_cast<float>(send) / static_cast<float>(downlinkPrevSend_);
  const float factor = recvRatio / sendRatio;
  log(commons::LOG_FILTER_DEBUG,
      "lastmile probe: downlink bps presend/prerecv = %u/%u, send/recv = %u/%u, factor %f = %f/%f",
      downlinkPrevSend_, downlinkPrevRecv_, send, mean, factor, recvRatio, sendRatio);
  if (factor > 0.3f && rampupPhase_ < kLastStep) {
    log(commons::LOG_FILTER_DEBUG, "lastmile probe: downlink bwe rising");
    downlinkPrevSend_ = send;
    downlinkPrevRecv_ = mean;
    keepCounter_ = 0;
    return 2;
  }
  if (factor > 0.3f) {
    downlinkBandwidth_ = mean;
    return 0;
  }
  if (keepCounter_ < keepLimit_) {
    log(commons::LOG_FILTER_DEBUG, "lastmile probe: downlink bwe keep");
    ++keepCounter_;
    return 1;
  }
  log(commons::LOG_FILTER_DEBUG, "lastmile probe: downlink bwe stop");
  downlinkBandwidth_ = mean;
  return 0;
}

void LastmileTestController::reportLatmileQuality() {
  const int type = host_.networkType();
  const int quality = lastmileQuality(type, silence_, static_cast<int>(duallinkLossrate_),
                                      static_cast<int>(uplinkJitter_));
  if (type != -1 && type != 0 && !silence_) log(commons::LOG_FILTER_INFO, "report onLastmileQuality %d", quality);
  host_.onLastmileQuality(quality);
}

void LastmileTestController::finishTesting() {
  phase_ = kDetectNone;
  client_.stopDetection();
  timer_.reset();
  finished_ = true;
  LastmileProbeResult r;
  r.state = state_;
  r.uplinkLossRate = uplinkLossrate_;
  r.uplinkJitter = uplinkJitter_;
  r.uplinkBandwidth = uplink_ ? uplinkBandwidth_ : 0;
  r.downlinkLossRate = downlinkLossrate_;
  r.downlinkJitter = downlinkJitter_;
  r.downlinkBandwidth = downlink_ ? downlinkBandwidth_ : 0;
  r.rtt = rtt_;
  dumpResult(r);
  reportLatmileProbeResult(r);
}

void LastmileTestController::reportLatmileProbeResult(const LastmileProbeResult& result) {
  log(commons::LOG_FILTER_INFO, "report onLastmileProbeResult");
  host_.onLastmileProbeResult(result);
}

void LastmileTestController::dumpResult(const LastmileProbeResult& r) {
  const auto line = [](const char* text) { log(commons::LOG_FILTER_DEBUG, "%s", text); };
  line("###################################");
  log(commons::LOG_FILTER_DEBUG, "## state      : %d", r.state);
  log(commons::LOG_FILTER_DEBUG, "## rtt        : %d ms", r.rtt);
  line("## uplink");
  log(commons::LOG_FILTER_DEBUG, "##    lossrate: %d %%", r.uplinkLossRate);
  log(commons::LOG_FILTER_DEBUG, "##    jitter  : %d ms", r.uplinkJitter);
  log(commons::LOG_FILTER_DEBUG, "##    bwe     : %d bps", r.uplinkBandwidth);
  line("## downlink");
  log(commons::LOG_FILTER_DEBUG, "##    lossrate: %d %%", r.downlinkLossRate);
  log(commons::LOG_FILTER_DEBUG, "##    jitter  : %d ms", r.downlinkJitter);
  log(commons::LOG_FILTER_DEBUG, "##    bwe     : %d bps", r.downlinkBandwidth);
  line("###################################");
}

}  // namespace rtc
}  // namespace tavro
