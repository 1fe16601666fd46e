// The peer manager's calls the media-server session makes: peer delays and
// the local round-trip time from pongs, and the peers' stream subscriptions
// for the data set. The peer manager implements it.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace tavro {
namespace rtc {

class IVurPeerTable {
 public:
  virtual ~IVurPeerTable() {}
  // False and nothing changes when the peer is unknown.
  virtual bool setPeerVurDelay(uint32_t uid, uint16_t delayMs) = 0;
  // Handed to every known peer.
  virtual void setLocalVurRtt(int rttMs) = 0;
  // Stream bits (1 audio, 2 low video, 4 high video) wanted from each peer;
  // true when it filled the map.
  virtual bool getAllPeerStreamSubscriptions(std::unordered_map<uint32_t, uint32_t>& subscriptions) = 0;
};

}  // namespace rtc
}  // namespace tavro
