// One UDP session ("link") between the call and one media server: login
// with its retry timer, keep-alive, events for the controller, token
// renewal, client-role change and data-set sync (vur_client.cpp), and the
// media, data-stream and control traffic (vur_client_media.cpp). Lives on
// the call's worker; every datagram not from the link's server is dropped
// unread and counted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk_private/src/call_engine/capability_client.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/packet_dispatcher.h"
#include "rtc_sdk_private/src/call_engine/protocol/session_packets.h"
#include "rtc_sdk_private/src/call_engine/protocol/stream_packets.h"
#include "rtc_sdk_private/src/call_engine/vur_controller/vur_call.h"
#include "rtc_sdk_private/src/call_engine/vur_stat.h"

namespace tavro {
namespace rtc {

// What a link asks of its controller.
class IVurLinkOwner {
 public:
  virtual ~IVurLinkOwner() {}
  // kind 1: an address a media server saw.
  virtual void updateWanIp(const std::string& ip, int kind) = 0;
  virtual bool isRefreshNeeded() = 0;
  virtual void onRejoinChannelForMultiIp() = 0;
};

class VurClient : public sigslot::has_slots<>, public IVurStatLink {
 public:
  // Keys a server's test command may set: none unless this parameter (a
  // list of keys) names them.
  static constexpr const char* kTestCommandKeys = "rtc.vur_test_command_keys";
  // The link's socket buffers. The one socket carries every user's media
  // (about 30 Mbit/s at 64 users, 100 Mbit/s at 200) and the kernel charges
  // about twice a datagram's size: 16 MiB (the kernel books 32) rides out a
  // stall of the receiving thread of some 4 s at 64 users, 1 s at 200.
  static constexpr int kMediaSocketBuffer = 16 << 20;
  // The socket is read on a thread of its own into a queue of at most this
  // much, which the call's worker empties: some 5 s of a 200-user channel
  // before its oldest datagrams go.
  static constexpr size_t kMediaQueueLimit = 64 << 20;

  VurClient(IVurCall& call, IVurLinkOwner& controller, int linkId, std::function<void()> onPacketReceived);
  ~VurClient() override;
  VurClient(const VurClient&) = delete;
  VurClient& operator=(const VurClient&) = delete;

  // ---- session (vur_client.cpp) ----
  int join(const commons::ip::sockaddr_t& serverAddress, const std::string& ticket, int budget);
  int join(int budget);
  int sendLoginRequest();
  int leave(int reason);
  void quit();
  void onJoinTimeout();
  int sendQuitReq();
  int sendClientRoleChangeRequest();
  bool isActive() const;
  std::string getClientServiceType() const;
  int SendCapability(uint64_t id, std::string text);
  int SendCapabilityResponse(uint64_t id, uint32_t result);
  int ping1();
  int ping1(uint64_t ts);
  int ping2(uint64_t serverTs);
  void syncDataset();
  void renewToken(std::string token);
  int sendRenewTokenReq();
  void onLeaveChannel();

  // ---- traffic (vur_client_media.cpp) ----
  int sendAudioPacket(audio_packet_t& packet);
  int sendAudioPacket(SAudioPacket& packet);
  int sendVideoPacket(video_packet_t& packet);
  bool SendRexferPacket(protocol::PVideo4RexferRes& answer, uint32_t uid);
  int sendAudioResendReq(uint32_t uid, std::set<uint16_t>&& seqs);
  int sendAudioRexferReq3(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs);
  int sendVideoRexferReq4(uint32_t uid, uint32_t ts, int count, const uint16_t* seqs, uint8_t streamType);
  int sendStreamMessage(data_stream_packet_t& packet);
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak);
  int sendStreamMessageSync(data_stream_sync_packet_t& packet);
  int sendBroadcast(broadcast_packet_t& packet);
  int sendBroadcast_compat(std::string&& payload);
  int sendUserReport(const commons::packet& report);
  int sendDownlinkReport(const protocol::PVideoDownlinkStat& stat);
  int sendTavroRTCPPacket(const std::string& payload);
  int sendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, const std::string& payload);
  int switchVideoStream(uint32_t uid, int streamType, bool force);
  int requestLiveVideoStream(uint32_t uid, int streamType);
  int usersStreamInfoReq();
  void onUsersStreamInfoRes(protocol::PUsersStreamInfoRes& res);
  void onSwitchVideoStream(uint32_t uid, int streamType);
  void checkVideoStream(uint32_t uid, int receivedType);
  void resyncSubscribedStreams();
  void updateSubscribedStreams();
  void initializeVideoResender(bool paced);
  void onRexfer();
  int getBitrateLimitation() const;
  static std::string formatSubscribedStreams(uint32_t flags);

  // ---- IVurStatLink ----
  int linkId() const override { return linkId_; }
  void refreshRtt() override { call_.refreshRtt(); }

  // ---- views ----
  bool joined() const { return joined_; }
  bool hasSocket() const { return socket_ != nullptr; }
  const commons::ip::sockaddr_t& serverAddress() const { return serverAddress_; }
  const std::string& ticket() const { return ticket_; }
  int joinBudget() const { return joinBudget_; }
  uint32_t joinCount() const { return joinCount_; }
  uint64_t lastReceiveTs() const { return lastReceiveTs_; }
  bool pongPending() const { return pongPending_; }
  const VurStat& stat() const { return *stat_; }
  bool keepAliveRunning() const { return keepAliveTimer_ != nullptr; }
  bool loginTimerRunning() const { return loginTimer_ != nullptr; }
  bool renewTimerRunning() const { return renewTokenTimer_ != nullptr; }
  bool roleChangeTimerRunning() const { return roleChangeTimer_ != nullptr; }
  IVideoRexferController* rexferController() const { return rexferController_.get(); }
  uint64_t sentVideoBytes() const { return sentVideoBytes_; }
  uint64_t rexferVideoBytes() const { return rexferVideoBytes_; }
  uint64_t rexferAudioBytes() const { return rexferAudioBytes_; }
  // The local address entry of the login for this network information.
  static std::string loginAddress(const commons::network::network_info_t& info);

  // Datagrams from other sources than the server, dropped unread.
  uint64_t otherSourceDatagrams() const { return otherSources_.total(); }

  // Entry of a datagram of the link's server (the socket's packet callback,
  // once the source is checked).
  void onPacket(commons::udp_server_base* socket, const commons::ip::sockaddr_t& source, commons::unpacker& u,
                uint16_t service, uint16_t uri);

 private:
  // session
  void registerHandlers();
  void onLoginTimer();
  void onLoggedIn(protocol::PLoginVurRes_v3& res, const commons::ip::sockaddr_t& source);
  void onJoinSuccess(const commons::ip::sockaddr_t& source, const std::string& message);
  void onJoinFailed(uint32_t code, const commons::ip::sockaddr_t* source);
  void onJoinRetry();
  void emitVurEvent(int code, uint32_t value, const commons::ip::sockaddr_t* server, const std::string& message);
  void onTimer();
  void onPong(protocol::PPong1_v7& pong);
  void onConnectionReset(protocol::PConnectionReset& reset, const commons::ip::sockaddr_t& source);
  void onRenewTokenTimer();
  void onRenewTokenRes(protocol::PRenewTokenRes& res);
  void onTokenPrivilegeWillExpireRes(protocol::PPrivilegeWillExpireRes& notice);
  void onClientRoleChangeTimer();
  void onClientRoleChangeRes(protocol::PClientRoleChangeRes& res);
  void onUserNotificationRes(protocol::PUserNotificationRes& notice);
  void onTestCommand(protocol::PTestCommand& command);
  void resetCapability();
  std::unique_ptr<commons::timer_base> makeTimer(void (VurClient::*fn)(), unsigned long ms);
  bool fromServer(const commons::ip::sockaddr_t& source) const;
  void dropFromOtherSource(const commons::ip::sockaddr_t& source);
  int send(const commons::packet& pk);
  int send(const commons::packet& pk, unsigned long& sent);
  // The call statistics' broadcast byte totals.
  void countBroadcastSent(unsigned long bytes);
  void countBroadcastReceived();
  std::string serverText() const;
  uint64_t now() const { return call_.clock().steadyMs(); }
  // When the datagram being handled was read from the socket: the
  // network's time, which a worker behind its reader does not move on.
  uint64_t readMs() const { return readMs_; }

  // traffic
  void registerMediaHandlers();
  bool audioSubscribed() const;
  bool videoSubscribed() const;
  void fillCommon(rtc_packet_t& rec, uint8_t sourceKind) const;
  // A user's records of one kind run on in sequence numbers of their own.
  enum RecordKind : uint8_t { kAudioRecord, kAudio3Record, kBroadcastRecord, kVideoRecord };
  bool awaitsUsersList(uint32_t uid);
  void holdForUsersList(uint32_t uid, uint8_t kind, uint16_t seq, std::function<void()> replay);
  struct Stranger;
  void countStrangerRecord(uint32_t uid, uint8_t kind, uint16_t seq, uint64_t t);
  static bool strangerDue(const Stranger& s, uint64_t t);
  static bool strangerHeld(const Stranger& s, uint64_t t);
  static bool strangerAwaited(const Stranger& s, uint64_t t);
  static bool burstOver(const Stranger& s, uint64_t t);
  void passEndedBursts(const std::set<uint32_t>& uids, uint64_t t);
  struct HeldPacket;
  bool heldTooLong(const HeldPacket& h, uint64_t t) const;
  void askForStrangers(uint64_t t);
  int sendUsersListReq();
  struct ListAnswer;
  ListAnswer& openListAnswer(uint64_t t, bool tied);
  static bool canBePartOf(const ListAnswer& a, const std::set<uint32_t>& uids);
  bool furtherPartOfTheAnswer(const std::set<uint32_t>& uids) const;
  void takeTiedPart(const protocol::PUsersStreamInfoRes& res, const std::set<uint32_t>& uids,
                    const std::set<uint32_t>& recordsCame, ListAnswer& a, std::set<uint32_t>& named);
  void takeAskedEntries(const protocol::PUsersStreamInfoRes& res, const std::set<uint32_t>& uids, uint64_t t,
                        std::set<uint32_t>& named);
  bool namesEveryListedUser(const std::set<uint32_t>& named) const;
  bool flippedFromOnline(uint32_t uid, const std::set<uint32_t>& uids);
  bool flippedInPart(uint32_t uid, const std::set<uint32_t>& uids);
  void closeListRound();
  void takeUsersList(const protocol::PUsersStreamInfoRes& res, bool vouched);
  void passHeldOf(uint32_t uid);
  void passOn(HeldPacket& h);
  void replayHeld(const std::set<uint32_t>& named);
  void onAudioData(protocol::PAudioDataV2Body& pk);
  void onAudioDataRexfer(protocol::PAudioDataV2Body& pk);
  void onAudioRexferReq(protocol::PAudioRexferReq_v2& req);
  void onDataStreamMessageNak(protocol::PStreamMessageNak& nak);
  void onAudioRexferRes3(protocol::PAudioRexferRes_v3& res);
  void onAudio3Data(protocol::PAudioDataV3Body& pk, uint8_t sourceKind);
  void onVideoDataLegacy(protocol::PVideoDataLegacyBody& pk, uint8_t streamType);
  void onVideoData4(protocol::PVideoData4Body& pk);
  void onVideo4RexferRes(protocol::PVideo4RexferRes& pk);
  void onVideoRexferReq4(protocol::PVideoRexferReq4& req);
  void onDataStreamMessage(protocol::PStreamMessageBody& pk);
  void onDataStreamMessageRexferred(protocol::PStreamMessageRexferred& pk);
  void onBroadcast(protocol::PBroadcastPacket& pk);
  void onBroadcast3(protocol::PBroadcastPacket3& pk);
  void onVideoStreamSwitchRes(protocol::PVideoStreamSwitchRes& res);
  void onVideoSwitchStream(protocol::PVideoSwitchStreamReq& req);
  bool audienceRefuses() const;

  IVurCall& call_;
  IVurLinkOwner& controller_;
  std::function<void()> onPacketReceived_;
  protocol::PacketDispatcher dispatcher_;
  std::unique_ptr<commons::udp_server_base> socket_;
  std::unique_ptr<CapabilityClient> capabilityClient_;
  commons::ip::sockaddr_t serverAddress_{};
  std::string ticket_;
  int32_t joinBudget_ = 0;
  protocol::PPrivilegeWillExpireRes lastExpireNotice_;
  std::string renewingToken_;
  uint32_t renewTimeouts_ = 0;
  std::unique_ptr<commons::timer_base> keepAliveTimer_;
  std::unique_ptr<commons::timer_base> loginTimer_;
  std::unique_ptr<commons::timer_base> renewTokenTimer_;
  std::unique_ptr<commons::timer_base> rexferTimer_;
  std::unique_ptr<IVideoRexferController> rexferController_;
  std::unique_ptr<commons::timer_base> roleChangeTimer_;
  std::unique_ptr<commons::timer_base> datasetSyncTimer_;
  uint16_t pingSeq_ = 0;
  uint64_t lastPingTs_ = 0;
  uint64_t lastReceiveTs_ = 0;
  uint64_t readMs_ = 0;  // of the datagram being handled; never goes back
  size_t datagramBytes_ = 0;  // its length
  uint64_t lastDatasetSyncTs_ = 0;
  int32_t linkId_;
  uint32_t joinCount_ = 0;
  uint64_t joinStartTs_ = 0;
  bool joined_ = false;
  bool takingServerDataset_ = false;
  bool usersListAsked_ = false;  // the join's or keep-alive's request awaits its one answer
  // Users not announced yet whose records come. Each is asked for by uid
  // once two of its records of one kind follow each other in sequence,
  // however slowly they come: a newcomer numbers its records one by one,
  // while a copy damaged in its uid carries another user's number, and two
  // such copies in a row are rare. An answer to such a request is taken only
  // for the uids asked for, each once, and only if it names every user the
  // lists named before (a copy with a flipped uid lacks the user it named).
  struct Stranger {
    struct Run {
      bool seen = false;
      uint16_t lastSeq = 0;
    };
    uint64_t firstMs = 0;   // start of its count
    uint64_t lastMs = 0;    // its last record
    uint64_t lastGapMs = 0;  // between its last two records
    uint64_t askedMs = 0;   // 0: not asked for yet
    bool followed = false;  // two records of one kind came in sequence
    Run runs[kVideoRecord + 1];  // by record kind
  };
  static constexpr uint64_t kHoldMs = 500;
  static constexpr uint64_t kStrangerCountMs = 2000;
  static constexpr uint64_t kStrangerAnswerMs = 2000;
  // Users joining together while the worker is seconds behind its reader
  // are strangers together, as many as the channel has.
  static constexpr size_t kMaxStrangers = 1024;
  std::unordered_map<uint32_t, Stranger> strangers_;
  // Requests for strangers: one asked for again waits kStrangerAskGapMs, one
  // never asked for kFirstAskGapMs only.
  static constexpr uint64_t kStrangerAskGapMs = 100;
  static constexpr uint64_t kFirstAskGapMs = 10;
  uint64_t nextStrangerAskMs_ = 0;
  uint64_t nextFirstAskMs_ = 0;
  // Named by a list taken, the local user aside, and vouched for by more
  // than one answer: its own records came, or the answers of two rounds
  // named it. A copy of a keep-alive's answer with a uid flipped, taken
  // first, so makes up nobody the server's answers would then "lack".
  std::set<uint32_t> listedUsers_;
  // Taken from the join's answer alone, not vouched for yet, each with the
  // rounds in a row whose answers all lacked it: a copy with a uid flipped
  // that beat the join's answer makes up a user no later answer names,
  // and it goes after two such rounds (one could have lost a part).
  std::map<uint32_t, int> joinListed_;
  static constexpr int kUnlistedRounds = 2;
  bool listsNameUs_ = false;       // a list taken named the local user
  // A round runs from one join's or keep-alive's request to the next; every
  // answer of it (any part, taken or not) names the users it names. The
  // server lists everyone in each answer, so a copy with a flipped uid names
  // it in one round only.
  static constexpr size_t kMaxRoundNamed = 4096;
  std::set<uint32_t> roundNamed_;
  std::set<uint32_t> lastRoundNamed_;
  bool roundAnswered_ = false;
  bool joinRound_ = false;
  // A users list too long for one datagram comes in parts, each a list of
  // its own, and the message says nothing of it. A part is told from a copy
  // of another (replayed, or damaged in a uid) by the users it names: at
  // least two, none of whom the answer's other parts named. The answer to
  // the join's or keep-alive's request is taken part by part as long as a
  // part names nobody any list of the last half second named; a newcomer's
  // entry, of either answer, once the parts of its answer together name
  // every listed user.
  struct ListAnswer {
    uint64_t firstMs = 0;
    bool tied = false;  // the latest answer to the join's or keep-alive's request
    std::set<uint32_t> named;
    std::map<uint32_t, protocol::PUserStreamInfo> asked;  // newcomers' entries awaiting the other parts
  };
  static constexpr uint64_t kListPartsMs = 500;
  // A list of more users than a datagram holds comes in parts of even size,
  // so of more than half as many users as one holds.
  static constexpr size_t kWholeListUsers = 40;
  static constexpr size_t kMaxListAnswers = 32;
  std::deque<ListAnswer> listAnswers_;  // of the last half second
  // Media of users not announced yet, waiting for the users list.
  struct HeldPacket {
    uint32_t uid;
    uint64_t atMs;  // when it was read
    size_t bytes;
    std::function<void()> replay;
  };
  // Room for the first seconds of a channel whose users all join at once
  // (200 users' first key frames and the media behind them while a busy
  // worker's request for them waits): the receive queue's own bound.
  static constexpr size_t kMaxHeldBytes = 64u << 20;
  std::deque<HeldPacket> held_;
  size_t heldBytes_ = 0;
  void dropOldestHeld();
  commons::drop_log otherSources_{[this] { return now(); }, "from other sources"};
  commons::drop_log heldOverflow_{[this] { return now(); }};
  commons::drop_log heldExpired_{[this] { return now(); }};
  bool passingHeld_ = false;  // held records handed on to the peers as they are
  commons::drop_log unaskedLists_{[this] { return now(); }};
  commons::drop_log lateLoginAnswers_{[this] { return now(); }};
  commons::drop_log flippedNewcomers_{[this] { return now(); }};
  commons::drop_log partialLists_{[this] { return now(); }};
  bool pongPending_ = false;
  int32_t loginTriesLeft_ = 0;
  uint16_t roleChangeSeq_ = 0;
  uint16_t roleChangeTicks_ = 0;
  uint32_t serverDatasetVersion_ = 0;
  uint64_t pongServerTs_ = 0;
  uint64_t pongTs_ = 0;
  uint64_t nextPacketNotifyTs_ = 0;
  std::unique_ptr<VurStat> stat_;

  bool rexferBoost_ = false;
  uint64_t lastRexferTick_ = 0;
  uint64_t rexferVideoBytes_ = 0;
  uint64_t lastRexferVideoBytes_ = 0;
  uint64_t sentVideoBytes_ = 0;
  uint64_t lastSentVideoBytes_ = 0;
  uint64_t rexferAudioBytes_ = 0;
  uint64_t lastRexferAudioBytes_ = 0;
  uint64_t lastVideoSwitchTs_ = 0;
  uint16_t liveStreamRequestId_ = 0;
  uint64_t liveStreamRequestTs_ = 0;
  uint64_t liveStreamResponseTs_ = 0;
  uint16_t audioSendSeq_ = 0;
  // Set while a handler runs, so a handler that destroys the link is seen.
  bool* destroyed_ = nullptr;
  // Repeated or malformed server notices, a line a second.
  commons::drop_log repeatedNotices_;
  commons::drop_log badCommands_;
};

}  // namespace rtc
}  // namespace tavro
