// What the call manager and the call context call on the peer manager: its
// filters in the call manager's chains, the broadcast dispatch's updates and
// the queries of the self state and billing reports.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "rtc_sdk/src/call/billing_records.h"
#include "rtc_sdk/src/call/call_filters.h"

namespace tavro {
namespace rtc {

class IPeerManager : public AudioPacketFilter,
                     public AudioFrameFilter,
                     public VideoPacketFilter,
                     public BroadcastPacketFilter,
                     public DataStreamPacketFilter {
 public:
  ~IPeerManager() override = default;

  // Applies a received peer state; only for an online user.
  virtual void updatePeerState(uint32_t uid, uint32_t state) = 0;
  // Refreshes an online user's activity time; nothing for an unknown user.
  virtual void updatePeerHeartbeat(uint32_t uid) = 0;
  // Takes an online user offline with that reason (0 quit, 2 became audience).
  virtual void setPeerQuit(uint32_t uid, int reason) = 0;
  // 1 for an online user, 0 otherwise.
  virtual int setPeerRemoteMuteAudioState(uint32_t uid, bool muted) = 0;
  virtual int setPeerRemoteMuteVideoState(uint32_t uid, bool muted) = 0;
  virtual void setPeerUnifiedCommunicationMode(uint32_t uid) = 0;

  virtual bool isPeerOnline(uint32_t uid) = 0;
  // Whether an audio packet's sender is an online user, asked before the
  // packet is decrypted; a stranger's packet is counted.
  virtual bool admitAudioSender(uint32_t uid) = 0;
  // A quit or audience broadcast of an online user takes it offline only
  // when its sequence number is new: a damaged copy of an earlier one is not.
  virtual bool admitLeaving(broadcast_packet_t& packet) = 0;
  // A state or quit broadcast over the compatible path carries no
  // numbering, so a copy of an old one cannot be told: it is taken only from
  // a user none of whose numbered broadcasts came lately (a sender of both
  // sends its state and quit numbered too).
  virtual bool admitUnnumberedState(uint32_t uid) = 0;
  // Number of online users.
  virtual int getPeerCount() = 0;
  virtual bool getAnyPeerInUnifiedCommunicationMode() = 0;
  // Appends the two local send stream infos, high first.
  virtual bool getAllSendStates(std::vector<protocol::PStreamInfo>& states) = 0;
  virtual bool getAllPeerStates(std::vector<protocol::PPeerState_v3>& states) = 0;

  // What the media transport, the media-server session and the offline
  // wishes call: 1 and the out-argument for an online user, else 0.
  virtual uint64_t getLastVideoTick() const = 0;
  virtual int getPeerDelay(uint32_t uid, uint16_t& delay) = 0;
  virtual int getPeerLastRxAVSourceFromVur(uint32_t uid, bool& fromVur) = 0;
  virtual int getPeerActualVideoStreamType(uint32_t uid, int& type) = 0;
  virtual int getPeerSentStreamType(uint32_t uid, int& type) = 0;
  // Local requests on one user, kept in its offline record when it is not online.
  virtual void onMutePeerAudio(uint32_t uid, bool muted) = 0;
  virtual void onMutePeerVideo(uint32_t uid, bool muted) = 0;
  virtual void onSwitchVideoStream(uint32_t uid, int type) = 0;
  // What the audio filters return for a record they hold for a while: it
  // is neither passed nor dropped yet. Its fate is told to the held onward.
  static constexpr int kHeldAudio = 0x100;
  // Where an audio frame the audio filter held for a while is told its fate
  // once: `goesOn` when it passed the peer's checks (the rest of the frame
  // chain is the caller's), else it was dropped (replaced by a copy of its
  // number, refused by a later check, its user gone).
  virtual void setHeldAudioOnward(std::function<void(SAudioFrame&, bool goesOn)> onward) = 0;
  // The same for an audio packet: the rest of the packet chain.
  virtual void setHeldAudioPacketOnward(std::function<void(audio_packet_t&, bool goesOn)> onward) = 0;
};

}  // namespace rtc
}  // namespace tavro
