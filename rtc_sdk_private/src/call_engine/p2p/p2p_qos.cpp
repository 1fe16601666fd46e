#include "rtc_sdk_private/src/call_engine/p2p/p2p_qos.h"

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

P2PQos::P2PQos(IP2PQosLink& link) : link_(link) { stat_.uid = link.getPeerUid(); }

void P2PQos::incTxBytes(DATA_TYPE type, uint64_t bytes) {
  if (type == kSdpRequest) return;
  if (type == kAudio) audio_.incTxBytes(bytes);
  if (type == kVideo) video_.incTxBytes(bytes);
  total_.incTxBytes(bytes);
}

void P2PQos::incRxBytes(DATA_TYPE type, uint64_t bytes) {
  if (type == kSdpRequest) return;
  if (type == kAudio) audio_.incRxBytes(bytes);
  if (type == kVideo) video_.incRxBytes(bytes);
  total_.incRxBytes(bytes);
}

uint32_t P2PQos::getTotalTxPacketCounter(DATA_TYPE type) const {
  if (type == kAudio) return audio_.txPackets;
  if (type == kVideo) return video_.txPackets;
  return type == kTotal ? total_.txPackets : 0;
}

uint32_t P2PQos::getTotalRxPacketCounter(DATA_TYPE type) const {
  if (type == kAudio) return audio_.rxPackets;
  if (type == kVideo) return video_.rxPackets;
  return type == kTotal ? total_.rxPackets : 0;
}

void P2PQos::onPeerTouchRes(const protocol::PPeerTouchRes& r) {
  stat_.reset();
  stat_.rtt = link_.getRtt();
  const int id = link_.linkId();
  commons::log(commons::LOG_FILTER_DEBUG, "[peer%d] =========== update audio stat ============", id);
  updateStat(r.audioStat, audio_, audioSamples_, stat_.audio);
  commons::log(commons::LOG_FILTER_DEBUG, "[peer%d] =========== update video stat ============", id);
  updateStat(r.videoStat, video_, videoSamples_, stat_.video);
  commons::log(commons::LOG_FILTER_DEBUG, "[peer%d] =========== update total stat ============", id);
  updateStat(r.totalStat, total_, totalSamples_, stat_.total);
}

void P2PQos::updateStat(const protocol::PeerQosStat& q, LinkData& d, std::list<StatCollection>& samples,
                        P2PStat& out) {
  StatCollection s;
  s.timestampMs = link_.nowMs();
  s.localTx = q.echoedTx - d.lastEchoedTx;
  s.peerRx = q.responderRx - d.lastResponderRx;
  s.peerTx = q.responderTx - d.lastResponderTx;
  d.lastEchoedTx = q.echoedTx;
  d.lastResponderRx = q.responderRx;
  d.lastResponderTx = q.responderTx;
  s.localRx = d.rxWindow;
  d.rxWindow = 0;
  s.txBytes = d.txBytes;
  s.rxBytes = d.rxBytes;
  samples.push_back(s);
  updateP2PStat(samples, out);
}

void P2PQos::calcStatLost(const Stat& s, uint16_t& out) {
  if (s.sent > 90 && s.received <= s.sent)
    out = static_cast<uint16_t>(((s.sent - 1) + (s.sent - s.received) * 100) / s.sent);
}

void P2PQos::updateP2PStat(std::list<StatCollection>& samples, P2PStat& out) {
  while (samples.back().timestampMs - samples.front().timestampMs > 6500) samples.pop_front();
  Stat tx, rx;
  for (const StatCollection& s : samples) {
    tx.received += s.peerRx;
    tx.sent += s.localTx;
    rx.received += s.localRx;
    rx.sent += s.peerTx;
  }
  calcStatLost(tx, out.txLost);
  calcStatLost(rx, out.rxLost);
  const uint64_t dt = samples.back().timestampMs - samples.front().timestampMs;
  if (dt != 0) {
    out.txRate = static_cast<uint16_t>(
        static_cast<uint64_t>((samples.back().txBytes - samples.front().txBytes) * 8.0 / static_cast<double>(dt)));
    out.rxRate = static_cast<uint16_t>(
        static_cast<uint64_t>((samples.back().rxBytes - samples.front().rxBytes) * 8.0 / static_cast<double>(dt)));
  }
  commons::log(commons::LOG_FILTER_DEBUG,
               "[peer%d] txLost: %u(%u/%u), txRate: %u Kbps;rxLost: %u(%u/%u), rxRate: %u Kbps", link_.linkId(),
               static_cast<unsigned>(out.txLost), tx.sent, tx.received, static_cast<unsigned>(out.txRate),
               static_cast<unsigned>(out.rxLost), rx.sent, rx.received, static_cast<unsigned>(out.rxRate));
}

}  // namespace rtc
}  // namespace tavro
