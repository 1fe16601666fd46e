#include "rtc_sdk/src/quor/quor_peer_manager.h"

#include <algorithm>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/quor/quor_chat_manager.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_link_controller.h"
#include "rtc_sdk/src/quor/quor_random.h"

namespace tavro {
namespace quor {

using commons::log;

namespace {
uint64_t drawDial() { return commons::getRndGenerator().uniform(uint64_t(1) << 32, (uint64_t(1) << 63) - 1); }
}  // namespace

QuorPeer::QuorPeer(QuorChatContext& chat, const std::string& userId)
    : chat_(chat), user_id_(userId), dial_(drawDial()) {
  (void)chat_;
}

// ---- peers ----------------------------------------------------------------

QuorPeer* QuorPeerManager::getPeerFromCache(const std::string& userId) {
  auto it = map_.find(userId);
  if (it == map_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return lru_.front().second.get();
}

void QuorPeerManager::putPeerToCache(const std::string& userId, std::unique_ptr<QuorPeer> peer) {
  auto old = map_.find(userId);
  if (old != map_.end()) {
    lru_.erase(old->second);
    map_.erase(old);
  }
  lru_.emplace_front(userId, std::move(peer));
  map_[userId] = lru_.begin();
  // A limit below 1 counts as 1, so the peer just put in is never evicted.
  const size_t limit = std::max<size_t>(1, chat_.parameters->chat.peer_cache_limit.value());
  if (map_.size() > limit) {
    map_.erase(lru_.back().first);
    lru_.pop_back();
  }
}

int QuorPeerManager::onFilterTxMessage(message_packet_t& packet) {
  if (packet.type != 0) return 0;
  QuorPeer* peer = getPeerFromCache(packet.to);
  if (!peer) {
    putPeerToCache(packet.to, std::unique_ptr<QuorPeer>(new QuorPeer(chat_, packet.to)));
    peer = getPeerFromCache(packet.to);
  }
  packet.dial = peer->dial();
  packet.seq = peer->nextSeq();
  return 0;
}

int QuorPeerManager::onFilterRxMessage(message_packet_t& packet) {
  return packet.type == 0 && packet.from == chat_.user_id ? 1 : 0;
}

// ---- channels -------------------------------------------------------------

QuorChannel::QuorChannel(QuorChatContext& chat, const std::string& channelId)
    : chat_(chat), channel_id_(channelId), dial_(drawDial()) {}

int QuorChannel::join() {
  if (channel_id_.empty()) {
    log(commons::LOG_FILTER_ERROR, "[quor-ch] join null channel");
    return -2;
  }
  if (state_ == kJoining || state_ == kJoined) return -5;
  join_channel_req_t req;
  req.channel_id = channel_id_;
  req.seq = join_seq_++;
  QuorLinkController* links = chat_.chatManager() ? chat_.chatManager()->linkController() : nullptr;
  const int r = links ? links->joinChannel(req) : -3;
  state_ = kJoining;
  return r;
}

void QuorChannel::onJoinChannelRes(const join_channel_res_t& res) {
  if (state_ != kJoining) {
    log(commons::LOG_FILTER_ERROR, "[quor-ch] join channel response, code %d, the currenct channel status: %u",
        static_cast<int>(res.code), static_cast<unsigned>(state_));
    return;
  }
  JoinChannelEventData e;
  e.code = static_cast<int32_t>(res.code);
  e.result = res.code == 0 ? 0 : 1;
  e.seq = res.seq;
  e.channel_id = channel_id_;
  state_ = res.code == 0 ? kJoined : kRefused;
  chat_.signals.joinChannelResult.emit(e);
}

QuorChannel* QuorChannelManager::channel(const std::string& channelId) const {
  auto it = channels_.find(channelId);
  return it == channels_.end() ? nullptr : it->second.get();
}

int QuorChannelManager::joinChannel(const std::string& channelId) {
  if (channels_.size() >= kMaxChannels) {
    JoinChannelEventData e;
    e.result = 5;
    e.channel_id = channelId;
    chat_.signals.joinChannelResult.emit(e);
    return -5;
  }
  auto& slot = channels_[channelId];
  if (!slot) slot.reset(new QuorChannel(chat_, channelId));
  slot->join();
  return 0;
}

int QuorChannelManager::leaveChannel(const std::string& channelId) {
  if (channelId.empty()) return -2;
  auto it = channels_.find(channelId);
  if (it == channels_.end()) {
    LeaveChannel e;
    e.channel_id = channelId;
    chat_.signals.leaveChannel.emit(e);
    return 0;
  }
  it->second->leave();
  channels_.erase(it);
  return 0;
}

void QuorChannelManager::onJoinChannelRes(const join_channel_res_t& res) {
  if (QuorChannel* c = channel(res.channel_id)) {
    c->onJoinChannelRes(res);
    return;
  }
  log(commons::LOG_FILTER_ERROR, "[quor-chm] rx invalid response for join channel %s", res.channel_id.c_str());
}

int QuorChannelManager::onFilterTxMessage(message_packet_t& packet) {
  if (packet.type != 1) return 0;
  QuorChannel* c = channel(packet.to);
  if (!c) return 1;
  packet.dial = c->dial();
  packet.seq = c->nextSeq();
  return 0;
}

int QuorChannelManager::onFilterRxMessage(message_packet_t& packet) {
  if (packet.type == 1 && packet.from == chat_.user_id) {
    log(commons::LOG_FILTER_DEBUG, "discard rx message from self");
    return 1;
  }
  return 0;
}

}  // namespace quor
}  // namespace tavro
