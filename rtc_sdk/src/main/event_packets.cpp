#include "rtc_sdk/src/main/event_packets.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace evt {

PCallStats PCallStats::from(const RtcStats& s) {
  PCallStats c;
  c.duration = s.duration;
  c.txBytes = s.txBytes;
  c.rxBytes = s.rxBytes;
  c.txAudioBytes = s.txAudioBytes;
  c.txVideoBytes = s.txVideoBytes;
  c.rxAudioBytes = s.rxAudioBytes;
  c.rxVideoBytes = s.rxVideoBytes;
  c.txKBitRate = s.txKBitRate;
  c.rxKBitRate = s.rxKBitRate;
  c.txAudioKBitRate = s.txAudioKBitRate;
  c.rxAudioKBitRate = s.rxAudioKBitRate;
  c.txVideoKBitRate = s.txVideoKBitRate;
  c.rxVideoKBitRate = s.rxVideoKBitRate;
  c.lastmileDelay = s.lastmileDelay;
  c.mediaEngineStat1 = s.mediaEngineStat1;
  c.mediaEngineStat2 = s.mediaEngineStat2;
  c.cpuTotalUsage = static_cast<uint32_t>(static_cast<int32_t>(s.cpuTotalUsage));
  c.cpuAppUsage = static_cast<uint32_t>(static_cast<int32_t>(s.cpuAppUsage));
  c.userCount = s.userCount;
  return c;
}

RtcStats PCallStats::toStats() const {
  RtcStats s{};
  s.duration = duration;
  s.txBytes = txBytes;
  s.rxBytes = rxBytes;
  s.txAudioBytes = txAudioBytes;
  s.txVideoBytes = txVideoBytes;
  s.rxAudioBytes = rxAudioBytes;
  s.rxVideoBytes = rxVideoBytes;
  s.txKBitRate = txKBitRate;
  s.rxKBitRate = rxKBitRate;
  s.txAudioKBitRate = txAudioKBitRate;
  s.rxAudioKBitRate = rxAudioKBitRate;
  s.txVideoKBitRate = txVideoKBitRate;
  s.rxVideoKBitRate = rxVideoKBitRate;
  s.lastmileDelay = lastmileDelay;
  s.mediaEngineStat1 = mediaEngineStat1;
  s.mediaEngineStat2 = mediaEngineStat2;
  s.cpuTotalUsage = static_cast<int32_t>(cpuTotalUsage);
  s.cpuAppUsage = static_cast<int32_t>(cpuAppUsage);
  s.userCount = userCount;
  return s;
}

void PCallStats::marshall(commons::packer& p) const {
  p << duration << txBytes << rxBytes << txAudioBytes << txVideoBytes << rxAudioBytes << rxVideoBytes
    << txKBitRate << rxKBitRate << txAudioKBitRate << rxAudioKBitRate << txVideoKBitRate << rxVideoKBitRate
    << lastmileDelay << mediaEngineStat1 << mediaEngineStat2 << cpuTotalUsage << cpuAppUsage << userCount;
}

void PCallStats::unmarshall(commons::unpacker& u) {
  u >> duration >> txBytes >> rxBytes >> txAudioBytes >> txVideoBytes >> rxAudioBytes >> rxVideoBytes >>
      txKBitRate >> rxKBitRate >> txAudioKBitRate >> rxAudioKBitRate >> txVideoKBitRate >> rxVideoKBitRate >>
      lastmileDelay >> mediaEngineStat1 >> mediaEngineStat2 >> cpuTotalUsage >> cpuAppUsage >> userCount;
}

void PPeerState::marshall(commons::packer& p) const { p << uid << state; }

void PPeerState::unmarshall(commons::unpacker& u) { u >> uid >> state; }

}  // namespace evt
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
