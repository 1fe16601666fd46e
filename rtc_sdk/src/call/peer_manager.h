// One record per online remote user: decides when users come online and go
// offline, filters their received packets, keeps their states and
// subscriptions, and runs the per-second housekeeping and the 50 ms
// data-stream check. Made when a join is prepared, on the default worker.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/peer.h"
#include "rtc_sdk/src/call/peer_manager_interface.h"
#include "rtc_sdk/src/call/call_filters.h"
#include "rtc_sdk/src/call/vur_peer_table.h"

namespace tavro {
namespace rtc {

class CallContext;
class OfflinePeerStateManager;

class PeerManager : public IPeerManager,
                    public IVurPeerTable,
                    public sigslot::has_slots<>,
                    public base::ParameterHasSlots {
 public:
  PeerManager(CallContext& cc, OfflinePeerStateManager& offline);
  ~PeerManager() override;
  PeerManager(const PeerManager&) = delete;
  PeerManager& operator=(const PeerManager&) = delete;

  // Narrow queries of the transport and the media-server session.
  uint64_t getLastVideoTick() const override { return lastVideoTick_; }
  int getPeerDelay(uint32_t uid, uint16_t& delay) override;
  bool isPeerOnline(uint32_t uid) override;
  int getPeerLastRxAVSourceFromVur(uint32_t uid, bool& fromVur) override;
  int getPeerActualVideoStreamType(uint32_t uid, int& type) override;
  int getPeerSentStreamType(uint32_t uid, int& type) override;
  int getPeerCount() override { return static_cast<int>(peers_.size()); }

  // Filters.
  int onFilterAudioPacket(audio_packet_t& packet) override;
  int onFilterVideoPacket(video_packet_t& packet) override;
  int onFilterBroadcastPacket(broadcast_packet_t& packet) override;
  int onFilterDataStreamPacket(data_stream_packet_t& packet) override;
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) override;
  int onFilterAudioFrame(SAudioFrame& frame) override;
  void setHeldAudioOnward(std::function<void(SAudioFrame&, bool)> onward) override {
    heldAudioOnward_ = std::move(onward);
  }
  void setHeldAudioPacketOnward(std::function<void(audio_packet_t&, bool)> onward) override {
    heldAudioPacketOnward_ = std::move(onward);
  }

  // State updates.
  void updatePeerState(uint32_t uid, uint32_t state) override;
  void updatePeerHeartbeat(uint32_t uid) override;
  void setPeerQuit(uint32_t uid, int reason) override;
  int setPeerRemoteMuteAudioState(uint32_t uid, bool muted) override;
  int setPeerRemoteMuteVideoState(uint32_t uid, bool muted) override;
  void setPeerUnifiedCommunicationMode(uint32_t uid) override;
  void updateUsersStreamInfo(const protocol::PUsersStreamInfoRes& list, uint64_t timeBase, uint64_t timeOffset) override;
  void dropUnlistedPeer(uint32_t uid) override { setPeerQuit(uid, 1); }
  bool endedByBroadcast(uint32_t uid) override;
  void updateVideoStats(const protocol::PRemoteVideoStat& stat) override;
  void updateLocalVideoStats(const protocol::PLocalVideoStat& stat) override;
  bool setPeerVurDelay(uint32_t uid, uint16_t delayMs) override;
  int setPeerP2PDelay(uint32_t uid, uint16_t delayMs) override;
  void setLocalVurRtt(int rttMs) override;
  void onVurRttUpdated(int rttMs);
  void syncStreamMessage(const protocol::PStreamMessageSync& sync) override;
  void onMutePeerAudio(uint32_t uid, bool muted) override;
  void onMutePeerVideo(uint32_t uid, bool muted) override;
  void onSwitchVideoStream(uint32_t uid, int type) override;

  // Queries: 1 and the out-argument for an online user, else 0.
  int getPeerState(uint32_t uid, uint16_t& state);
  int getPeerLostRate(uint32_t uid, uint16_t& rate);
  int getPeerRemoteMuteAudioState(uint32_t uid, bool& muted);
  int getPeerRemoteMuteVideoState(uint32_t uid, bool& muted);
  bool getPeerStreamSubscriptions(uint32_t uid, uint32_t& streams) override;
  bool getPeerExpectedVideoStreamType(uint32_t uid, uint8_t& type, SubscriptionPriority priority) override;
  int getPeerLocalMuteAudioState(uint32_t uid, bool& muted, SubscriptionPriority priority);
  int getPeerLocalMuteVideoState(uint32_t uid, bool& muted, SubscriptionPriority priority);
  uint32_t getVideoReceivedBytes(uint32_t uid) override;
  uint16_t getRxLostRate() const;
  bool getAnyPeerInUnifiedCommunicationMode() override;
  void getAllPeerAudioBitrates(std::map<uint32_t, int>& bitrates);
  bool getAllSendStates(std::vector<protocol::PStreamInfo>& infos) override;
  bool getAllPeerStates(std::vector<protocol::PPeerState_v3>& states) override;
  bool getAllPeerStreamSubscriptions(std::unordered_map<uint32_t, uint32_t>& subscriptions) override;

  // Requests at an explicit priority, on online users only.
  int setPeerLocalMuteAudioState(uint32_t uid, bool muted, SubscriptionPriority priority);
  int setPeerLocalMuteVideoState(uint32_t uid, bool muted, SubscriptionPriority priority);
  int unsetPeerLocalMuteAudioState(uint32_t uid, SubscriptionPriority priority);
  int unsetPeerLocalMuteVideoState(uint32_t uid, SubscriptionPriority priority);
  int setPeerExpectedVideoStreamType(uint32_t uid, uint8_t type, SubscriptionPriority priority);
  int unsetPeerExpectedVideoStreamType(uint32_t uid, SubscriptionPriority priority);

  // Retransmission lists of the receive side; false when "rtc.resend" is off.
  bool getAudioResendList(uint32_t uid, int linkId, std::set<uint16_t>& seqs) override;

  // Signal slots.
  void onJoinSuccess();
  void onClientRoleChanged(int oldRole, int newRole);
  void onEnableAudio();
  void onEnableVideo();
  void onMuteAllPeersAudio();
  void onMuteAllPeersVideo();

  // Timer bodies (public for the timers' tasks).
  void onTimer();
  void onQuickTimer();
  void onHoldTimer();
  void onLeaveTimer();
  bool hasLeaveTimer() const { return leaveTimer_ != nullptr; }
  // Starts the hold timer when `peer` now holds an audio record.
  void armHoldTimer(const Peer& peer);
  bool hasTimer() const { return timer_ != nullptr; }
  bool hasQuickTimer() const { return quickTimer_ != nullptr; }
  Peer* findPeer(uint32_t uid);
  bool admitAudioSender(uint32_t uid) override;
  bool admitLeaving(broadcast_packet_t& packet) override;
  bool admitUnnumberedState(uint32_t uid) override;

  // Records dropped: of users the media server has not announced, damaged
  // ones of online users, and repeats of the leave that ended a stay.
  uint64_t strangerDrops() const { return strangers_.total(); }
  uint64_t damagedDrops() const { return damaged_.total(); }
  uint64_t endedStayDrops() const { return endedStay_.total(); }
  // Leave broadcasts older than the user's newest broadcast.
  uint64_t staleLeaveDrops() const { return staleLeaves_.total(); }
  // State broadcasts (mutes, enables, modes) older than the newest.
  uint64_t staleStateDrops() const { return staleStates_.total(); }
  uint64_t unnumberedStateDrops() const { return unnumberedStates_.total(); }

 private:
  // The online user a record names; a record of any other uid is counted
  // and dropped: only the media server's users list makes a user.
  Peer* sender(uint32_t uid, const char* kind);
  Peer* takeOnline(uint32_t uid, Peer&& peer);
  // The offline user whose stay a leave broadcast ended a moment ago, when
  // `packet` is its next broadcast: back online (past the quit window).
  Peer* comeBack(const broadcast_packet_t& packet);
  bool mediaFlows(const Peer& peer) const;
  void tookMedia(Peer& peer, int result);
  void fitLeaveTimer();
  void takeOffline(Peer& peer, int reason);
  void erase(uint32_t uid);
  void fitQuickTimer();
  uint32_t knownUsers() const;
  uint32_t subscribedStreamsOf(uint32_t uid);
  void afterSubscriptionChange(uint32_t before, uint32_t uid);
  void remoteMuteAudio(Peer& peer, bool muted);
  void remoteMuteVideo(Peer& peer, bool muted);
  void remoteVideoEnabled(Peer& peer, bool enabled);
  void remoteLocalVideoEnabled(Peer& peer, bool enabled);
  SubscriptionPriority contextPriority() const;
  bool hasMediaEngine() const;
  uint64_t now() const;

  CallContext& cc_;
  OfflinePeerStateManager& offline_;
  std::unique_ptr<commons::timer_base> timer_;
  std::unique_ptr<commons::timer_base> quickTimer_;
  // Runs while a peer holds an audio frame, to hand it on when its wait is over.
  std::unique_ptr<commons::timer_base> holdTimer_;
  // Runs while a leave broadcast waits for its user's media to stop.
  std::unique_ptr<commons::timer_base> leaveTimer_;
  std::function<void(SAudioFrame&, bool)> heldAudioOnward_;
  std::function<void(audio_packet_t&, bool)> heldAudioPacketOnward_;
  bool joined_ = false;
  std::unordered_map<uint32_t, Peer> peers_;
  uint32_t cachedUid_ = 0;
  Peer* cachedPeer_ = nullptr;
  uint64_t lastFullSweep_ = 0;
  uint64_t lastVideoTick_ = 0;
  protocol::PStreamInfo sendInfos_[2];
  commons::drop_log strangers_{[this] { return now(); }};
  commons::drop_log damaged_{[this] { return now(); }};
  commons::drop_log endedStay_{[this] { return now(); }};
  commons::drop_log staleLeaves_{[this] { return now(); }};
  commons::drop_log staleStates_{[this] { return now(); }};
  commons::drop_log unnumberedStates_{[this] { return now(); }};
  commons::drop_log copiedEntries_{[this] { return now(); }};
  commons::drop_log tooQuick_{[this] { return now(); }};
  // Why a users-list entry of a user not online names nobody, or null.
  const char* damagedNewcomer(const protocol::PUserStreamInfo& e, uint64_t timeBase, uint64_t timeOffset) const;
};

}  // namespace rtc
}  // namespace tavro
