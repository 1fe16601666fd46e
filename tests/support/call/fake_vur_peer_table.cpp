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

bool FakeVurPeerTable::getAudioResendList(uint32_t uid, int, std::set<uint16_t>& seqs) {
  resendQueries.push_back(uid);
  if (!answersResend) return false;
  seqs = resendSeqs;
  return true;
}

bool FakeVurPeerTable::getPeerExpectedVideoStreamType(uint32_t uid, uint8_t& type, SubscriptionPriority) {
  auto it = expectedTypes.find(uid);
  if (it == expectedTypes.end()) return false;
  type = it->second;
  return true;
}

bool FakeVurPeerTable::getPeerStreamSubscriptions(uint32_t uid, uint32_t& flags) {
  auto it = streamFlags.find(uid);
  if (it == streamFlags.end()) return false;
  flags = it->second;
  return true;
}

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
