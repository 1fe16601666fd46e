// One call of the RTC core: its connection states, the links and transport
// objects it owns, the filter chains every sent and received packet passes,
// the broadcasts of the local user's state and the billing reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_capability_records.h"
#include "rtc_sdk/src/call/call_filters.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/connection_callbacks.h"
#include "rtc_sdk/src/call/transport_interfaces.h"
#include "rtc_sdk/src/call/user_account_manager.h"
#include "rtc_sdk/src/call/vur_controller_interface.h"

namespace tavro {
namespace rtc {

class CallContext;
class IMetadataObserver;
class IPeerManager;
class IRtcAvTransportPacketInfoObserver;
class BroadcastHelper;

enum ConnectionState : int {
  kConnectionDisconnected = 1,
  kConnectionConnecting = 2,
  kConnectionConnected = 3,
  kConnectionReconnecting = 4,
  kConnectionFailed = 5,
};

class CallManager : public ICallManager, public sigslot::has_slots<>, public base::ParameterHasSlots {
 public:
  template <class F>
  struct FilterItem {
    F* filter;
    int32_t priority;
  };
  template <class F>
  using Chain = std::vector<FilterItem<F>>;

  // Counters of an observer filter: written on the adapter's threads, read
  // and reset on the worker.
  struct ObserverCounter {
    std::atomic<uint32_t> value{0};
    void add(uint32_t n = 1) { value.fetch_add(n, std::memory_order_relaxed); }
    uint32_t take() { return value.exchange(0, std::memory_order_relaxed); }
  };

  // Hands transport information of every packet and frame to the
  // application's observer; never takes one.
  class AvTransportPacketFilter : public AudioPacketFilter, public VideoPacketFilter, public AudioFrameFilter {
   public:
    explicit AvTransportPacketFilter(IRtcAvTransportPacketInfoObserver* observer) : observer_(observer) {}
    int onFilterAudioPacket(audio_packet_t& packet) override;
    int onFilterVideoPacket(video_packet_t& packet) override;
    int onFilterAudioFrame(SAudioFrame& frame) override;

   private:
    IRtcAvTransportPacketInfoObserver* observer_;
  };

  class MetadataObserver {
   public:
    explicit MetadataObserver(IMetadataObserver* observer) : observer_(observer) {}
    IMetadataObserver* getMetadataObserver() const { return observer_; }

   private:
    IMetadataObserver* observer_;
  };

  // Event-counter ids of the observer filters' statistics in the reporter.
  enum ObserverCounterId : int {
    kSentVideo0Passed = 301, kSentVideo0Time, kSentVideo1Passed, kSentVideo1Time, kSentVideoTaken,
    kReceivedVideoPassed, kReceivedVideoTime, kReceivedVideoTaken,
    kSentAudioPassed, kSentAudioTaken, kReceivedAudioPassed, kReceivedAudioTaken,
    kSentFramePassed, kSentFrameTime, kSentFrameTaken, kReceivedFramePassed, kReceivedFrameTime, kReceivedFrameTaken,
  };

  // Hands each voice audio and each video packet to the application's
  // packet observer; runs on the adapter's threads.
  class PacketObserverFilter : public IPacketObserverFilter {
   public:
    PacketObserverFilter(IPacketObserver* observer, base::IRtcClock& clock) : observer_(observer), clock_(clock) {}
    int onFilterAudioPacket(audio_packet_t& packet) override;
    int onFilterVideoPacket(video_packet_t& packet) override;
    void reportStats(ICallReporter* reporter) override;

    ObserverCounter sentVideoPassed[2], sentVideoTime[2], sentVideoTaken;
    ObserverCounter receivedVideoPassed, receivedVideoTime, receivedVideoTaken;
    ObserverCounter sentAudioPassed, sentAudioTaken, receivedAudioPassed, receivedAudioTaken;

   private:
    IPacketObserver* observer_;
    base::IRtcClock& clock_;
  };

  class FrameObserverFilter : public IFrameObserverFilter {
   public:
    FrameObserverFilter(IPacketObserver* observer, base::IRtcClock& clock) : observer_(observer), clock_(clock) {}
    int onFilterAudioFrame(SAudioFrame& frame) override;
    void reportFrameStats(ICallReporter* reporter) override;

    ObserverCounter sentPassed, sentTime, sentTaken, receivedPassed, receivedTime, receivedTaken;

   private:
    IPacketObserver* observer_;
    base::IRtcClock& clock_;
  };

  // The observer filters (when the application registered one) and the
  // packet encryption on the media engine's side: a sent packet is observed
  // in clear and then encrypted; a received one was decrypted on the receive
  // chain and is only observed. An observer never switches the encryption
  // off.
  class SecuredPacketFilter : public IPacketObserverFilter {
   public:
    // The observer as the call manager holds it: it may come later.
    SecuredPacketFilter(const std::unique_ptr<PacketObserverFilter>& observer, IPacketObserverFilter& cipher)
        : observer_(observer), cipher_(cipher) {}
    int onFilterAudioPacket(audio_packet_t& packet) override;
    int onFilterVideoPacket(video_packet_t& packet) override;
    void reportStats(ICallReporter* reporter) override;

   private:
    const std::unique_ptr<PacketObserverFilter>& observer_;
    IPacketObserverFilter& cipher_;
  };

  class SecuredFrameFilter : public IFrameObserverFilter {
   public:
    SecuredFrameFilter(const std::unique_ptr<FrameObserverFilter>& observer, IFrameObserverFilter& cipher)
        : observer_(observer), cipher_(cipher) {}
    int onFilterAudioFrame(SAudioFrame& frame) override;
    void reportFrameStats(ICallReporter* reporter) override;

   private:
    const std::unique_ptr<FrameObserverFilter>& observer_;
    IFrameObserverFilter& cipher_;
  };

  // The packet encryption first on the receive chains, ahead of every
  // filter that keeps a stream's state: a record that does not decrypt (a
  // forged copy in an authenticated mode) takes no slot, sequence or
  // duplicate mark, so the real record after it is taken whole.
  class ReceivedCipher : public AudioPacketFilter, public AudioFrameFilter, public VideoPacketFilter {
   public:
    ReceivedCipher(IPacketObserverFilter& packets, IFrameObserverFilter& frames) : packets_(packets), frames_(frames) {}
    int onFilterAudioPacket(audio_packet_t& packet) override;
    int onFilterAudioFrame(SAudioFrame& frame) override;
    int onFilterVideoPacket(video_packet_t& packet) override;

   private:
    IPacketObserverFilter& packets_;
    IFrameObserverFilter& frames_;
  };

  explicit CallManager(CallContext& context);
  ~CallManager() override;
  CallManager(const CallManager&) = delete;
  CallManager& operator=(const CallManager&) = delete;

  // ---- lifecycle ----
  int joinChannel(protocol::CmdJoinChannel& cmd) override;
  int leaveChannel(bool switching) override;
  int startEchoTest() override;
  int stopEchoTest() override;
  int getConnectionState() const override { return state_; }
  bool hasStartCallInEngine() const override { return false; }
  void sendClientRoleChangeReq() override;
  void onRenewToken() override;
  void reinitialize();
  void checkCommunicationMode() override;
  void checkUnifiedCommunicationMode() override;
  void notifyWebPeerJoined() override;
  void onNetworkChanged(bool ipLayerChanged, int oldType, int newType);
  void onProxyServerChanged();
  // The call's access-point client answered: on to the call's signal.
  void onAPEvent(const signal::APEventData& event);

  // ---- links ----
  void onLinkStatusChanged(int linkId, int status) override;
  int onJoinChannelSuccess(int linkId) override;
  void onJoinChannelFailed(CONNECTION_CHANGED_REASON_TYPE reason) override;
  void onJoinChannelFailed(int reason) { onJoinChannelFailed(static_cast<CONNECTION_CHANGED_REASON_TYPE>(reason)); }

  // ---- receiving: 0 delivered, non-zero taken or dropped ----
  void onRecvAudioPacket(audio_packet_t& packet) override { recvAudioPacket(packet); }
  void onRecvAudioPacket(SAudioPacket& packet) override { recvAudioPacket(packet); }
  void onRecvVideoPacket(video_packet_t& packet) override { recvVideoPacket(packet); }
  void onRecvStreamMessagePacket(data_stream_packet_t& packet) override { recvStreamMessagePacket(packet); }
  void onRecvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& packet) override {
    recvStreamMessageRexferredPacket(packet);
  }
  void onRecvBroadcastPacket(rtc_packet_t& packet, bool viaBroadcast3) override {
    recvBroadcastPacket(packet, viaBroadcast3);
  }
  void onRecvBroadcastPacket3(broadcast_packet_t& packet) override { recvBroadcastPacket3(packet); }
  int recvAudioPacket(audio_packet_t& packet);
  int recvAudioPacket(SAudioPacket& packet);
  int recvVideoPacket(video_packet_t& packet);
  int recvStreamMessagePacket(data_stream_packet_t& packet);
  int recvStreamMessageRexferredPacket(data_stream_rexferred_packet_t& packet);
  int recvBroadcastPacket(rtc_packet_t& packet, bool viaBroadcast3);
  int recvBroadcastPacket3(broadcast_packet_t& packet);
  void onRecvVideoRtcpPacket(uint32_t uid, std::string& payload, bool fromPeer) override;
  void onRecvVideoRtcpFeedbackPacket(uint32_t uid, uint16_t type, std::string& payload) override;

  // ---- sending ----
  int onSendAudioFrame(std::shared_ptr<SAudioFrame>& frame);
  int onSendAudioPacket(audio_packet_t& packet);
  int onSendVideoPacket(video_packet_t& packet);
  void onSendVideoRtcpPacket(std::string&& payload, bool toServer);
  void onSendVideoRtcpFeedbackPacket(uint16_t type, uint32_t uid, std::string&& payload) override;
  void sendAudioRexferReq3(uint32_t uid, uint32_t nowMs, int count, const uint16_t* seqs) override;
  void sendVideoRexferRequest4(uint32_t uid, uint32_t nowMs, int count, const uint16_t* seqs,
                               uint8_t streamType) override;
  int doSendAudioPacket(audio_packet_t& packet) override;
  int doSendAudioPacket(SAudioPacket& packet) override;
  int doSendVideoPacket(video_packet_t& packet) override;
  int sendStreamMessage(uint16_t streamId, uint32_t seq, std::string&& payload) override;
  int sendStreamMessageNak(protocol::PStreamMessageNak& packet) override;
  int sendStreamMessageSync(data_stream_sync_packet_t& packet) override;
  int sendDataStreamPacket(data_stream_packet_t& packet);
  // The user-account manager of a join and what it sends and reports through.
  void createUserAccountManager(const protocol::CmdJoinChannel& cmd);

  // ---- broadcasts ----
  bool isAllowedBroadcastSelfState();
  void broadcastSelfState();
  int sendBroadcastPacket(const commons::packet& payload, bool flag);
  int sendBroadcastPacket(std::string&& payload, bool flag, bool allowP2P);
  int sendBroadcastPacket(broadcast_packet_t& packet, bool allowP2P) override;
  int sendBroadcastPacket_compat(std::string&& payload);
  void onMuteAudio(bool muted);
  void onMuteVideo(bool muted);

  // ---- billing and silent audio ----
  void sendVideoBillingReport();
  void sendP2PBillingReport();
  int sendSilentAudioPacket(audio_packet_t& packet);

  // ---- filters ----
  void setupFilters();
  void setupRxStreamFilter();
  void setupTxStreamFilter();
  IPacketObserverFilter* getPacketObserverFilter() override;
  IFrameObserverFilter* getFrameObserverFilter() override;
  AvTransportPacketFilter* getAvTransportPacketFilter() { return avTransportFilter_.get(); }
  AudioFrameFilter* getAvTransportFrameFilter() { return avTransportFilter_.get(); }
  MetadataObserver* getMetadataObserverManager() { return metadataObserver_.get(); }

  // ---- queries ----
  void setupP2PChannel() override;
  void requestInCallAddressWitFlag(uint16_t flags) override;
  void refreshRtt() override;
  ICallStat* getCallStat() override { return callStat_.get(); }
  bool isQuickOmbrisReport() override;
  bool getLocalMuteAudioState(bool& muted, SubscriptionPriority priority) const override;
  bool getLocalMuteVideoState(bool& muted, SubscriptionPriority priority) const override;
  bool getLocalMuteAudioState() const;
  bool getLocalMuteVideoState() const;
  bool getP2PQosStats(std::list<PeerP2PStat>& stats) const override;
  ICallReporter* getCallReporter() override { return reporter_.get(); }
  // The reporter the creator made serves both seams.
  ICallCounterReporter* getCallCounterReporter() override {
    return dynamic_cast<ICallCounterReporter*>(reporter_.get());
  }
  IDataStreamPacketCache* getDataStreamPacketCache() override { return txStreamCache_.get(); }
  IVideoPacketCache* getVideoPacketCache() override { return videoCache_.get(); }
  IAudioPacketAssembler* getAudioPacketAssembler() override { return assembler_.get(); }
  bool hasJoinSucceeded() const override { return joinSuccessTime_ != 0; }
  int getActiveLinkCount() override;
  bool isInP2PMode() const override;
  bool isVideoMuted() const;
  void getAudioFecFrame(unsigned char& frames, unsigned char& interleave);
  void setAudioFecFrame(int frames, int interleave);
  // No effect.
  void onUserSetStreamPriority(uint32_t uid, int priority) override;
  void switchVideoStream(uint32_t uid, int streamType);

  // For the tests and the links: the owned objects.
  IVurController* vurController() { return vur_.get(); }
  IP2PController2* p2pController() { return p2p_.get(); }
  ConnectionCallbacks& connectionCallbacks() { return callbacks_; }
  BroadcastHelper* audioMuteBroadcaster() { return audioMuteBroadcaster_.get(); }
  BroadcastHelper* videoMuteBroadcaster() { return videoMuteBroadcaster_.get(); }
  bool hasLostTimer() const { return lostTimer_ != nullptr; }
  bool hasMainTimer() const { return mainTimer_ != nullptr; }
  bool hasDataStreamTimer() const { return dataStreamTimer_ != nullptr; }
  bool hasSweepTimer() const { return sweepTimer_ != nullptr; }
  IAudioPacketCache* audioPacketCache() { return audioCache_.get(); }
  IPacketEncryption* packetEncryption() { return encryption_.get(); }
  IBitrateController* bitrateController() { return bitrate_.get(); }
  const Chain<DataStreamPacketFilter>* rxStreamChain() const { return rxStreamChain_.get(); }

 private:
  friend class BroadcastHelper;

  void setupChannels();
  void changeConnectionState(int state, int reason);
  void armConnectionLostTimer();
  void onConnectionLostTimer();
  void onTimer();
  void onDataStreamTimer();
  bool checkConnectionTimeout();
  void checkAndCacheSessionId();
  void takeMetadataObserver();
  void onEnableVideo(bool enabled);
  void onEnableAudio(bool enabled);
  void onEnableLocalVideo(bool enabled);
  void onClientRoleChanged(int oldRole, int newRole);
  void onCapabilitiesChanged(const CapabilityMap& capabilities);
  void dispatchBroadcast(rtc_packet_t& packet, bool viaBroadcast3);
  void onUnsupportedCodec(uint32_t uid, const std::vector<unsigned char>& codecs, bool audio);
  bool isUnifiedMode() const;
  uint64_t nowMs() const;
  std::string* cacheSlot(const char* key);
  void flushCache();
  void replaceMuteBroadcaster(std::unique_ptr<BroadcastHelper>& slot, uint16_t serviceId);
  int recvWebVideoPacket(video_packet_t& packet);

  CallContext& context_;
  std::unique_ptr<IVurController> vur_;
  std::unique_ptr<IP2PController2> p2p_;
  std::unique_ptr<IAudioPacketCache> audioCache_;
  std::unique_ptr<IVideoPacketCache> videoCache_;
  std::unique_ptr<IDataStreamPacketCache> txStreamCache_;
  std::unique_ptr<ICallReporter> reporter_;
  std::unique_ptr<ICallStat> callStat_;
  std::unique_ptr<commons::timer_base> lostTimer_;
  std::unique_ptr<commons::timer_base> mainTimer_;
  std::unique_ptr<commons::timer_base> dataStreamTimer_;
  std::unique_ptr<commons::timer_base> sweepTimer_;
  Chain<AudioPacketFilter> txAudioChain_;
  Chain<AudioFrameFilter> txAudioFrameChain_;
  Chain<AudioPacketFilter> rxAudioChain_;
  Chain<AudioFrameFilter> rxAudioFrameChain_;
  // A received audio packet whose last frame the peers hold, per user: it
  // is counted when that frame's fate is known.
  struct HeldFramePacket {
    uint16_t seq = 0;
    uint32_t bytes = 0;
  };
  std::map<uint32_t, HeldFramePacket> heldFramePackets_;
  Chain<VideoPacketFilter> txVideoChain_;
  Chain<VideoPacketFilter> rxVideoChain_;
  Chain<BroadcastPacketFilter> broadcastChain_;
  std::unique_ptr<Chain<DataStreamPacketFilter>> rxStreamChain_;
  std::unique_ptr<Chain<DataStreamPacketFilter>> txStreamChain_;
  std::unique_ptr<PacketObserverFilter> packetObserverFilter_;
  std::unique_ptr<AvTransportPacketFilter> avTransportFilter_;
  std::unique_ptr<FrameObserverFilter> frameObserverFilter_;
  std::unique_ptr<IPacketEncryption> encryption_;
  // Only while the call has no working key.
  std::unique_ptr<IEncryptedMediaScreen> encryptedScreen_;
  std::unique_ptr<SecuredPacketFilter> securedPacketFilter_;
  std::unique_ptr<SecuredFrameFilter> securedFrameFilter_;
  std::unique_ptr<ReceivedCipher> receivedCipher_;
  std::unique_ptr<BroadcastHelper> audioMuteBroadcaster_;
  std::unique_ptr<BroadcastHelper> videoMuteBroadcaster_;
  std::unique_ptr<IBitrateController> bitrate_;
  std::unique_ptr<IAudioPacketAssembler> assembler_;
  // The in-channel account manager of the call, first of the incoming
  // data-stream chain; from join to leave.
  std::unique_ptr<UserAccountManager> userAccountManager_;
  uint16_t broadcastSeq_ = 0;
  uint64_t lastVideoBilling_ = 0;
  uint64_t audienceGraceDeadline_ = 0;
  uint64_t lastP2PBilling_ = 0;
  bool compatibleRtcp_ = false;
  bool quickReport_ = true;
  uint64_t joinSuccessTime_ = 0;
  bool firstLocalDataStream_ = false;
  uint32_t p2pReportSeq_ = 0;
  int state_ = kConnectionDisconnected;
  // Steady clock: a wall-clock step must not fail a join at once.
  uint64_t timeoutStart_ = 0;
  ConnectionCallbacks callbacks_;
  bool webPeerNotified_ = false;
  uint64_t lastStateChange_ = 0;
  std::unique_ptr<MetadataObserver> metadataObserver_;
  // Broadcasts cut short or inconsistent in their lengths: outside input
  // can repeat them, so their lines come once a second with the count.
  commons::drop_log badBroadcasts_{[this] { return nowMs(); }};
  commons::drop_log foreignAudio_{[this] { return nowMs(); }};
};

}  // namespace rtc
}  // namespace tavro
