// Named records of the in-process event packets: a 16-bit total length, then
// the fields in host byte order (the framing's packer and bounded unpacker,
// without service id and uri).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IRtcEngineEventHandler.h"
#include "rtc_sdk/src/base/packet.h"

namespace tavro {
namespace rtc {
namespace protocol {
namespace evt {

// Call statistics (uris 13010 and 13006), 72 bytes with the length. The tx
// bitrates of audio and video come before the rx ones, the reverse of
// RtcStats; the bit rates are 32-bit, as in RtcStats; the CPU usages travel
// as truncated integers.
struct PCallStats {
  uint32_t duration = 0, txBytes = 0, rxBytes = 0, txAudioBytes = 0, txVideoBytes = 0, rxAudioBytes = 0,
           rxVideoBytes = 0;
  uint32_t txKBitRate = 0, rxKBitRate = 0, txAudioKBitRate = 0, rxAudioKBitRate = 0, txVideoKBitRate = 0,
           rxVideoKBitRate = 0;
  uint16_t lastmileDelay = 0, mediaEngineStat1 = 0, mediaEngineStat2 = 0;
  uint32_t cpuTotalUsage = 0, cpuAppUsage = 0, userCount = 0;

  static PCallStats from(const RtcStats& s);
  RtcStats toStats() const;
  void marshall(commons::packer& p) const;
  void unmarshall(commons::unpacker& u);
};

// {uid, state}, 7 bytes with the length.
struct PPeerState {
  uint32_t uid = 0;
  uint8_t state = 0;
  void marshall(commons::packer& p) const;
  void unmarshall(commons::unpacker& u);
};

// One entry of the volume list of uri 14001.
struct PVolumeInfo {
  uint32_t uid = 0;
  uint32_t volume = 0;
};

// {error, api, result} of uri 1106.
struct PApiCallExecuted {
  int32_t error = 0;
  std::string api;
  std::string result;
};

}  // namespace evt
}  // namespace protocol
}  // namespace rtc
}  // namespace tavro
