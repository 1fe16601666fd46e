// The peer manager's table as the media-server session sees it: known
// peers, the delays and round-trip times handed in, in call order, and the
// stream subscriptions it answers with.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rtc_sdk/src/call/vur_peer_table.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class FakeVurPeerTable : public IVurPeerTable {
 public:
  // Unknown peers are refused (false) but still recorded.
  bool setPeerVurDelay(uint32_t uid, uint16_t delayMs) override;
  void setLocalVurRtt(int rttMs) override { localRtts.push_back(rttMs); }
  // Fills `subscriptions` and answers `answersSubscriptions`.
  bool getAllPeerStreamSubscriptions(std::unordered_map<uint32_t, uint32_t>& out) override;

  // Online: in `onlinePeers`. Resend lists: `resendSeqs` when
  // `answersResend`; every query is recorded.
  bool isPeerOnline(uint32_t uid) override { return onlinePeers.count(uid) != 0; }
  bool getAudioResendList(uint32_t uid, int linkId, std::set<uint16_t>& seqs) override;
  // From `expectedTypes` / `streamFlags`; false for a uid not there.
  bool getPeerExpectedVideoStreamType(uint32_t uid, uint8_t& type, SubscriptionPriority priority) override;
  bool getPeerStreamSubscriptions(uint32_t uid, uint32_t& flags) override;
  void syncStreamMessage(const protocol::PStreamMessageSync& packet) override { syncs.push_back(packet); }
  // Every list is recorded; with `listsMakeOnline` its users go online, as
  // the real peer manager takes them.
  void updateUsersStreamInfo(const protocol::PUsersStreamInfoRes& res, uint64_t serverTs, uint64_t ts) override {
    streamInfos.push_back(StreamInfo{res, serverTs, ts});
    if (listsMakeOnline)
      for (const protocol::PUserStreamInfo& e : res.streams) onlinePeers.insert(e.uid);
  }
  void dropUnlistedPeer(uint32_t uid) override {
    dropped.push_back(uid);
    onlinePeers.erase(uid);
  }
  std::vector<uint32_t> dropped;
  bool endedByBroadcast(uint32_t uid) override { return returning.count(uid) != 0; }
  std::set<uint32_t> returning;

  uint32_t getVideoReceivedBytes(uint32_t uid) override {
    auto it = videoBytes.find(uid);
    return it == videoBytes.end() ? 0 : it->second;
  }

  void updateVideoStats(const protocol::PRemoteVideoStat& stat) override { remoteVideoStats.push_back(stat); }
  void updateLocalVideoStats(const protocol::PLocalVideoStat& stat) override { localVideoStats.push_back(stat); }
  std::vector<protocol::PRemoteVideoStat> remoteVideoStats;
  std::vector<protocol::PLocalVideoStat> localVideoStats;

  // Online peers, or `peerCount` when set (>= 0).
  int getPeerCount() override { return peerCount >= 0 ? peerCount : static_cast<int>(onlinePeers.size()); }
  int setPeerP2PDelay(uint32_t uid, uint16_t delayMs) override {
    p2pDelays.emplace_back(uid, delayMs);
    return 0;
  }
  int peerCount = -1;
  std::vector<std::pair<uint32_t, uint16_t>> p2pDelays;

  struct StreamInfo {
    protocol::PUsersStreamInfoRes res;
    uint64_t serverTs;
    uint64_t ts;
  };
  std::set<uint32_t> onlinePeers;
  bool listsMakeOnline = false;
  bool answersResend = false;
  std::set<uint16_t> resendSeqs;
  std::vector<uint32_t> resendQueries;  // uid of each query
  std::unordered_map<uint32_t, uint8_t> expectedTypes;
  std::unordered_map<uint32_t, uint32_t> streamFlags;
  std::vector<protocol::PStreamMessageSync> syncs;
  std::vector<StreamInfo> streamInfos;
  std::unordered_map<uint32_t, uint32_t> videoBytes;

  std::set<uint32_t> knownPeers;
  std::vector<std::pair<uint32_t, uint16_t>> vurDelays;
  std::vector<int> localRtts;
  std::unordered_map<uint32_t, uint32_t> subscriptions;
  bool answersSubscriptions = false;
  int subscriptionQueries = 0;
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
