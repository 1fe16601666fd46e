#include "tests/support/call/fake_vur_peer_table.h"

namespace tavro {
namespace rtc {
namespace fake_call {

bool FakeVurPeerTable::setPeerVurDelay(uint32_t uid, uint16_t delayMs) {
  vurDelays.emplace_back(uid, delayMs);
  return knownPeers.count(uid) != 0;
}

bool FakeVurPeerTable::getAllPeerStreamSubscriptions(std::unordered_map<uint32_t, uint32_t>& out) {
  ++subscriptionQueries;
  if (!answersSubscriptions) return false;
  out = subscriptions;
  return true;
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
