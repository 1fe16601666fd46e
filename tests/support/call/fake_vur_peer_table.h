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
