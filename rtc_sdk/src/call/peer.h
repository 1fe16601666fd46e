// The record of one online remote user: the per-user stage of the receive
// path (screening, retransmission, statistics, data streams), its remote
// state flags and what the local user wants received from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/audio_cadence.h"
#include "rtc_sdk/src/call/broadcast_screen.h"
#include "rtc_sdk/src/call/call_signal_records.h"
#include "rtc_sdk/src/call/call_filters.h"
#include "rtc_sdk/src/call/offline_peer_state_manager.h"
#include "rtc_sdk/src/call/receive_filters.h"
#include "rtc_sdk/src/call/stream_continuity.h"
#include "rtc_sdk/src/call/subscription_state.h"
#include "rtc_sdk_private/src/call_engine/protocol/records.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"

namespace tavro {
namespace rtc {

class CallContext;
class IPeerDataSet;

// Per-second receive statistics of one media kind of one user.
class ListenerStat {
 public:
  explicit ListenerStat(CallContext& cc);
  int onFilterPacket(rtc_packet_t& packet);
  int onFilterFrame(SMediaFrame& frame);
  // Figures of the last 1000 ms with the user's delay; true when produced.
  bool onListenerStat(uint64_t nowMs, uint32_t uid, protocol::simple_receive_stat_data& stat);
  void reset();

 private:
  CallContext* cc_;
  std::unique_ptr<IReceiveStat> stat_;
};

class Peer : public AudioPacketFilter, public VideoPacketFilter, public BroadcastPacketFilter,
             public DataStreamPacketFilter {
 public:
  // Flag word bits.
  enum : uint64_t {
    kRemoteAudioMuted = 0x1,
    kRemoteVideoMuted = 0x2,
    kMediaFromVur = 0x4,
    kVideoEnabled = 0x8,
    kFirstAudioFrameNotified = 0x10,
    kLocalVideoEnabled = 0x20,
    kFirstAudioTraced = 0x40,
    kFirstVideoTraced = 0x80,
    kFirstDataStreamTraced = 0x100,
  };

  // One receive stream of this user.
  struct PeerDataStream {
    PeerDataStream(CallContext& cc, uint32_t uid, uint16_t streamId);
    int onFilterPacket(data_stream_packet_t& packet);
    int onFilterPacket(data_stream_rexferred_packet_t& packet);
    std::unique_ptr<StreamMessageScreener> screener;
    std::unique_ptr<ListenerStat2> stat;
  };

  Peer(CallContext& cc, uint32_t uid);
  // Counters of the audio bitrate start again; the subscription callback is
  // bound to the new record without a notification.
  Peer(Peer&& other);
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() override;

  // The fate of a held frame or packet once known: whether it goes on.
  using HeldFrameFate = std::function<void(SAudioFrame&, bool goesOn)>;
  using HeldPacketFate = std::function<void(audio_packet_t&, bool goesOn)>;

  int onFilterAudioPacket(audio_packet_t& packet) override { return onFilterAudioPacket(packet, nullptr); }
  // As a frame: a packet off its stream's cadence may be held.
  int onFilterAudioPacket(audio_packet_t& packet, const HeldPacketFate& onward);
  int onFilterVideoPacket(video_packet_t& packet) override;
  int onFilterBroadcastPacket(broadcast_packet_t& packet) override;
  int onFilterDataStreamPacket(data_stream_packet_t& packet) override;
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) override;
  // 0 when the frame goes on now; a frame off its stream's cadence may be
  // held (IPeerManager::kHeldAudio). A held one passes the rest of this
  // peer's checks later, and `onward` is told once whether it goes on.
  int onFilterAudioFrame(SAudioFrame& frame, const HeldFrameFate& onward = nullptr);
  // Hands on a held frame or packet whose wait is over; whether one is
  // still held.
  bool expireHeldAudio(const HeldFrameFate& onward, const HeldPacketFate& packetOnward);
  // Gives up a held frame or packet: its user is gone.
  void dropHeldAudio(const HeldFrameFate& onward, const HeldPacketFate& packetOnward);
  bool holdsAudio() const { return audioCadence_.holding() || packetCadence_.holding(); }

  bool getLocalMuteAudioState(bool& out, SubscriptionPriority p) const;
  bool setLocalMuteAudioState(bool muted, SubscriptionPriority p);
  bool unsetLocalMuteAudioState(SubscriptionPriority p);
  bool getLocalMuteVideoState(bool& out, SubscriptionPriority p) const;
  bool setLocalMuteVideoState(bool muted, SubscriptionPriority p);
  bool unsetLocalMuteVideoState(SubscriptionPriority p);
  bool getExpectedVideoStreamType(uint8_t& out, SubscriptionPriority p) const;
  bool setExpectedVideoStreamType(uint8_t type, SubscriptionPriority p);
  bool unsetExpectedVideoStreamType(SubscriptionPriority p);

  uint32_t getSubscribedStreams() const;
  static uint32_t getSubscribedStreams(uint32_t dataSetStreams, const SubscriptionState& state);

  void notifyAudioMuteState();
  void notifyVideoMuteState();
  void resetVideoStream();
  int setActualVideoStreamType(int type);
  uint16_t getPeerDelay() const;
  void updateVurRtt(int rtt);
  void setLocalVurRtt(int rtt);
  void updateVideoStats(const protocol::PRemoteVideoStat& stat);
  void incAudioRecvBytes(const SAudioFrame& frame);
  int getAudioBitrates();
  bool getAudioResendList(int linkId, std::set<uint16_t>& seqs);
  void onListenerStat(uint64_t nowMs, uint32_t uid);
  void onQuickTimer(uint64_t nowMs);
  void checkStreamMessage(uint64_t nowMs);
  void syncStreamMessage(const protocol::PStreamMessageSync& sync);
  // The peer manager's sweep of every screener.
  void sweep(uint64_t nowMs, bool full);

  uint32_t uid() const { return uid_; }
  SubscriptionState& subscription() { return subscription_; }
  const SubscriptionState& subscription() const { return subscription_; }
  size_t dataStreamCount() const { return streams_.size(); }
  bool hasDataStream(uint16_t streamId) const { return streams_.count(streamId) > 0; }
  bool hasFecVideoStream() const { return fec_ != nullptr; }
  // Media records refused as not continuing the user's stream.
  uint64_t leapDrops() const { return leaps_->total(); }

  // Plain state the peer manager reads and writes.
  uint16_t vurDelay = 0;
  uint16_t p2pDelay = 0;
  uint8_t lostRate = 0;
  uint8_t actualVideoStreamType = 0;
  uint32_t receivedVideoBytes = 0;
  uint16_t videoWidth = 0, videoHeight = 0, videoFrameRate = 0;
  uint16_t videoFigure4 = 2;
  uint8_t videoFigure5 = 0;
  uint64_t activityTime = 0;
  uint64_t flags = kMediaFromVur;
  uint32_t sentStreamType = 0;
  bool unifiedCommunication = false;
  uint64_t lastStreamInfoTime = 0;
  // The broadcast admitted to end this stay; the one that ended the user's
  // stay before, whose repeats are refused until `endedStayUntil`.
  LeaveMark leaving;
  LeaveMark endedStay;
  uint64_t endedStayUntil = 0;
  // The newest broadcast taken, by its sender's numbering and clock, and
  // when (the local clock).
  LeaveMark newestBroadcast;
  uint64_t newestBroadcastMs = 0;
  // The payloads taken on the newest's millisecond of the sender's clock.
  std::vector<size_t> newestMsDigests;
  // When the user's filters last took a media record; 0 never.
  uint64_t mediaMs = 0;
  // A leave broadcast taken while the user's media came: the user goes
  // offline with `leaveReason` once its media stops.
  bool leavePending = false;
  int leaveReason = 0;
  uint64_t leaveMs = 0;

 private:
  SubscriptionState::Callback subscriptionCallback();
  void onSubscriptionChanged(uint8_t oldMask, uint8_t newMask, SubscriptionPriority priority);
  bool effectiveAudioMuted() const;
  bool effectiveVideoMuted() const;
  uint8_t effectiveStreamType() const;
  bool fecPath() const;
  bool plainScreenerEnabled() const;
  void checkPath(uint8_t packetFlags);
  void firstAudio(uint32_t uid, int codec);
  void replaceFec(int type);
  uint64_t now() const;
  int elapsed() const;
  // False (counted, a line a second) for a record off the user's stream.
  bool continues(StreamContinuity& stream, const char* kind, uint16_t seq, uint32_t ts, int64_t recvMs,
                 const StreamContinuity::Frame* frame = nullptr);
  // False (counted with the leaps) for a record of another stream type
  // than the one flowing, unless the flowing one has gone quiet, or the
  // record is numbered apart from the flowing stream and starts a key frame
  // or is of the type the subscription asks.
  bool followsStreamType(const video_packet_t& packet);
  // False (counted with the leaps) for an audio frame of another codec
  // than the one flowing, until kAgreeing records of it in a row, each
  // after the one before, say the sender changed its codec.
  bool followsAudioCodec(uint8_t codec, uint16_t seq);
  // The checks after the cadence hold, the duplicate screen among them.
  int passAudioFrame(SAudioFrame& frame);
  AudioCadence::Release releaseTo(const HeldFrameFate& onward);
  int passAudioPacket(audio_packet_t& packet);
  AudioPacketCadence::Release releasePacketTo(const HeldPacketFate& onward);

  CallContext* cc_;
  uint32_t uid_;
  std::unique_ptr<PacketScreener> audioScreener_;
  std::unique_ptr<AudioDLinkRexfer> audioRexfer_;
  std::unique_ptr<FecVideoStream> fec_;
  int fecStreamType_ = -1;
  std::unique_ptr<PacketScreener> videoScreener_;
  BroadcastScreen broadcasts_;
  ListenerStat audioStat_;
  ListenerStat videoStat_;
  std::unordered_map<uint16_t, PeerDataStream> streams_;
  SubscriptionState subscription_;
  uint64_t audioWindowStart_ = 0;
  uint64_t audioBytesAtWindowStart_ = 0;
  uint64_t audioBytes_ = 0;
  StreamContinuity audioContinuity_{true};
  AudioCadence audioCadence_;
  AudioPacketCadence packetCadence_;
  StreamContinuity videoContinuity_[3]{StreamContinuity(false), StreamContinuity(false), StreamContinuity(false)};
  int64_t videoTypeHeardMs_ = -1;  // a record of the flowing stream type came last then
  struct CodecFollow {
    int flowing = -1;
    uint8_t candidate = 0;
    uint16_t candidateSeq = 0;
    int agreeing = 0;
  } audioCodec_;
  std::unique_ptr<commons::drop_log> leaps_;
  std::unique_ptr<commons::drop_log> broadcastCopies_;
};

}  // namespace rtc
}  // namespace tavro
