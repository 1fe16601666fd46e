// The peer manager's calls the media-server session makes: peer delays and
// the local round-trip time from pongs, and the peers' stream subscriptions
// for the data set. The peer manager implements it.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>

#include "rtc_sdk/src/call/subscription_state.h"
#include "rtc_sdk/src/common/media_records.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"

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

  // ---- what the links' receive paths ask ----
  virtual bool isPeerOnline(uint32_t uid) = 0;
  // The sender's audio numbers due for a request, after a record of it was
  // handed on; false when "rtc.resend" is off or the sender is unknown.
  virtual bool getAudioResendList(uint32_t uid, int linkId, std::set<uint16_t>& seqs) = 0;
  // 255: no type wanted.
  virtual bool getPeerExpectedVideoStreamType(uint32_t uid, uint8_t& type, SubscriptionPriority priority) = 0;
  virtual bool getPeerStreamSubscriptions(uint32_t uid, uint32_t& flags) = 0;
  virtual void syncStreamMessage(const protocol::PStreamMessageSync& packet) = 0;
  virtual void updateUsersStreamInfo(const protocol::PUsersStreamInfoRes& res, uint64_t serverTs, uint64_t ts) = 0;
  // A user the users lists made that the server's later answers never name:
  // offline, as dropped.
  virtual void dropUnlistedPeer(uint32_t uid) = 0;
  // A user whose stay a leave broadcast ended a moment ago: its broadcasts
  // go to the peers at once, which take it back with its next one.
  virtual bool endedByBroadcast(uint32_t uid) = 0;
  // Video bytes received so far from that user.
  virtual uint32_t getVideoReceivedBytes(uint32_t uid) = 0;
  // The media engine's video statistics: a remote user's figures (what the
  // billing report carries) and the local send streams'.
  virtual void updateVideoStats(const protocol::PRemoteVideoStat& stat) = 0;
  virtual void updateLocalVideoStats(const protocol::PLocalVideoStat& stat) = 0;

  // ---- what the direct links ask ----
  virtual int getPeerCount() = 0;
  // Half the round-trip time over the direct path (the links ignore the result).
  virtual int setPeerP2PDelay(uint32_t uid, uint16_t delayMs) = 0;
};

}  // namespace rtc
}  // namespace tavro
