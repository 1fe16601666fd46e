#include "rtc_sdk/src/net_test/call/lastmile_probe_client.h"

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

using namespace protocol;
using commons::log;

LastmileTestClient::LastmileTestClient(base::IRtcClock& clock, ILastmileTestClientObserver& observer,
                                       ILastmileProbeTransport& transport)
    : clock_(clock), observer_(observer), transport_(transport) {}

LastmileTestClient::~LastmileTestClient() {
  sendTimer_.reset();
  requestTimer_.reset();
}

void LastmileTestClient::setServer(const std::string& ticket) {
  if (status_ != kNotReady) return;
  ticket_ = ticket;
  status_ = kReady;
  observer_.onDetectionReady();
}

const char* LastmileTestClient::printStatus(WORKING_STATUS status) {
  switch (status) {
    case kNotReady: return "NotReady";
    case kReady: return "Ready";
    case kPingPong: return "PingPong";
    case kUplinkDetecting: return "Uplink Detecting";
    case kDownlinkDetecting: return "Downlink Detecting";
    case kDuallinkDetecting: return "Duallink Detecting";
  }
  return "Unknown";
}

bool LastmileTestClient::getDetectionMode(DetectionMode& mode) const {
  if (status_ < kPingPong || status_ > kDuallinkDetecting) return false;
  mode = static_cast<DetectionMode>(status_ - kPingPong);
  return true;
}

bool LastmileTestClient::stopDetection() {
  sendTimer_.reset();
  requestTimer_.reset();
  seq_ = 0;
  if (status_ >= kPingPong && status_ <= kDuallinkDetecting) {
    status_ = kReady;
    return true;
  }
  return false;
}

int LastmileTestClient::startPingPongDetection(uint32_t intervalMs, uint16_t size) {
  if (intervalMs < 2 || size > 1400) return -2;
  stopDetection();
  if (status_ != kReady) return -3;
  status_ = kPingPong;
  pingCount_ = 0;
  pingSize_ = size;
  sendPing();
  observer_.onDetectionResponse(kModePingPong, kDetectionRunning, nullptr);
  if (status_ == kPingPong) sendTimer_ = clock_.createTimer([this] { sendPing(); }, intervalMs, true);
  return 0;
}

int LastmileTestClient::startUplinkDetection(uint32_t uplinkSetting, uint32_t intervalMs, uint16_t size) {
  if (uplinkSetting < 2 || intervalMs < 2 || size > 1400) return -2;
  const int r = sendDetectionRequest(0, 0, uplinkSetting);
  if (r != 0) return r;
  status_ = kUplinkDetecting;
  uplinkInterval_ = intervalMs;
  uplinkSize_ = size;
  return 0;
}

int LastmileTestClient::startDownlinkDetection(uint32_t kbps, uint32_t durationMs) {
  const int r = sendDetectionRequest(kbps, durationMs, 0);
  if (r == 0) status_ = kDownlinkDetecting;
  return r;
}

int LastmileTestClient::startDuallinkDetection(uint32_t uplinkSetting, uint32_t intervalMs, uint16_t size,
                                               uint32_t kbps, uint32_t durationMs) {
  if (uplinkSetting < 2 || intervalMs < 2 || size > 1400) return -2;
  const int r = sendDetectionRequest(kbps, durationMs, uplinkSetting);
  if (r != 0) return r;
  status_ = kDuallinkDetecting;
  uplinkInterval_ = intervalMs;
  uplinkSize_ = size;
  return 0;
}

int LastmileTestClient::sendDetectionRequest(uint32_t kbps, uint32_t durationMs, uint32_t uplinkSetting) {
  stopDetection();
  if (status_ != kReady) return -3;
  ++version_;
  pending_ = PLastmileDetectionReq();
  pending_.version = version_;
  pending_.downlinkKbps = kbps;
  pending_.downlinkDuration = durationMs;
  pending_.ticket = ticket_;
  pending_.uplinkSetting = uplinkSetting;
  firstSendMs_ = nextSendMs_ = clock_.steadyMs();
  pending_.sendTs = firstSendMs_;
  if (transport_.prepareChannel()) transport_.sendToServer(pending_);
  requestTimer_ = clock_.createTimer([this] { onRequestTick(); }, 100, true);
  return 0;
}

void LastmileTestClient::onRequestTick() {
  if (!transport_.prepareChannel()) return;
  const uint64_t now = clock_.steadyMs();
  if (now < nextSendMs_) return;
  const uint64_t elapsed = now - firstSendMs_;
  if (elapsed > 29999)
    nextSendMs_ = now + 30000;
  else if (elapsed > 9999)
    nextSendMs_ = now + 10000;
  else if (elapsed > 1999)
    nextSendMs_ = now + 2000;
  pending_.version = version_;
  pending_.sendTs = now;
  transport_.sendToServer(pending_);
}

void LastmileTestClient::notifyResponse(DetectionResult result, const std::map<unsigned char, unsigned int>* values) {
  requestTimer_.reset();
  DetectionMode mode;
  if (getDetectionMode(mode)) observer_.onDetectionResponse(mode, result, values);
}

void LastmileTestClient::onPacket(bool fromServer, const char* data, size_t size) {
  uint16_t length = 0;
  uint16_t service = 0, uri = 0;
  // Only the server's own frames count: anyone can reach the socket.
  if (!fromServer || commons::check_frame(data, size, &length) != commons::frame_check::whole ||
      !commons::peek_header(data, length, &service, &uri) || service != kLastmileService)
    return;
  commons::unpacker u(data, length);
  switch (uri) {
    case PLastmileDetectionRes::kUri: {
      PLastmileDetectionRes p;
      p.unmarshall(u);
      if (u.ok()) onResponse(p);
      return;
    }
    case PLastmileDetectionData::kUri: {
      PLastmileDetectionData p;
      p.unmarshall(u);
      if (u.ok()) onData(p);
      return;
    }
    case PLastmileDetectionStat::kUri: {
      PLastmileDetectionStat p;
      p.unmarshall(u);
      if (u.ok()) onStat(p);
      return;
    }
    case PLastmileDetectionPong::kUri: {
      PLastmileDetectionPong p;
      p.unmarshall(u);
      if (u.ok()) onPong(p);
      return;
    }
    default:
      log(commons::LOG_FILTER_WARN, "unrecognized uri %d from server %s", uri, "null");
  }
}

void LastmileTestClient::onResponse(const PLastmileDetectionRes& p) {
  if (p.version != version_) {
    log(commons::LOG_FILTER_INFO, "[lastmile] ignore response old version %u, current is %u", p.version, version_);
    return;
  }
  if (status_ != kUplinkDetecting && status_ != kDownlinkDetecting && status_ != kDuallinkDetecting) {
    log(commons::LOG_FILTER_WARN, "[lastmile] ignore response with status: %s", printStatus(status_));
    return;
  }
  log(commons::LOG_FILTER_INFO, "[lastmile] onDetectionResponse with code %u, ver %u", p.code, p.version);
  const WORKING_STATUS before = status_;
  switch (p.code) {
    case 0:
    case 3:
      if ((requestTimer_ && status_ == kUplinkDetecting) || status_ == kDuallinkDetecting) {
        sendUplinkDetectionData();
        notifyResponse(kDetectionRunning, nullptr);
      }
      return;
    case 1:
      notifyResponse(kDetectionCode1, nullptr);
      break;
    case 2:
      notifyResponse(kDetectionCode2, nullptr);
      break;
    case 4: {
      std::map<unsigned char, unsigned int> values;
      auto it = p.values.find(0);
      if (it != p.values.end()) values[1] = it->second;
      notifyResponse(kDetectionCode4, &values);
      break;
    }
    default:
      notifyResponse(kDetectionOther, nullptr);
  }
  // Ended by the server; the observer may already have started anew.
  if (status_ == before) stopDetection();
}

void LastmileTestClient::onData(const PLastmileDetectionData& p) {
  if (p.version != version_) {
    log(commons::LOG_FILTER_INFO, "[lastmile] ignore data old version %u, current is %u", p.version, version_);
    return;
  }
  if (status_ != kDownlinkDetecting && status_ != kDuallinkDetecting) {
    log(commons::LOG_FILTER_WARN, "[lastmile] ignore data with status: %s", printStatus(status_));
    return;
  }
  if (requestTimer_) notifyResponse(kDetectionRunning, nullptr);
  if (status_ == kDuallinkDetecting && !sendTimer_) sendUplinkDetectionData();
  observer_.onDetectionData(p.seq, static_cast<uint16_t>(p.payload.size()));
}

void LastmileTestClient::onStat(const PLastmileDetectionStat& p) {
  if (p.version != version_) {
    log(commons::LOG_FILTER_INFO, "[lastmile] ignore stat old version %u, current is %u", p.version, version_);
    return;
  }
  if (status_ != kUplinkDetecting && status_ != kDuallinkDetecting) {
    log(commons::LOG_FILTER_WARN, "[lastmile] ignore stat with status: %s", printStatus(status_));
    return;
  }
  if (requestTimer_) notifyResponse(kDetectionRunning, nullptr);
  if (!sendTimer_) sendUplinkDetectionData();
  auto value = [&p](unsigned char key) {
    auto it = p.values.find(key);
    return it == p.values.end() ? 0u : it->second;
  };
  observer_.onDetectionStat(p.seq, value(0), value(1), value(2));
}

void LastmileTestClient::onPong(const PLastmileDetectionPong& p) {
  if (status_ != kPingPong) {
    log(commons::LOG_FILTER_INFO, "[lastmile] ignore pong in %d status", static_cast<int>(status_));
    return;
  }
  observer_.onDetectionPong(p.seq, p.pingTs, p.serverTs, static_cast<uint16_t>(p.payload.size()));
}

void LastmileTestClient::sendUplinkDetectionData() {
  if (status_ != kUplinkDetecting && status_ != kDuallinkDetecting) {
    log(commons::LOG_FILTER_WARN, "[lastmile] Invalid status to detect uplink, %d", static_cast<int>(status_));
    return;
  }
  if (!sendTimer_) sendTimer_ = clock_.createTimer([this] { sendUplinkDetectionData(); }, uplinkInterval_, true);
  if (!transport_.prepareChannel()) return;
  PLastmileDetectionData d;
  d.seq = seq_++;
  d.version = version_;
  d.payload.assign(uplinkSize_, '\0');
  transport_.sendToServer(d);
}

void LastmileTestClient::sendPing() {
  if (!transport_.prepareChannel()) return;
  ++pingCount_;
  PLastmileDetectionPing p;
  p.seq = seq_++;
  p.sendTs = clock_.steadyMs();
  p.payload.assign(pingSize_, '\0');
  transport_.sendToServer(p);
}

}  // namespace rtc
}  // namespace tavro
