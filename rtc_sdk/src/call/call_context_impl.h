// State of the real call context; only the call layer's own files see it.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/ap/user_account_client.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/base/port_allocator.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_parameter_collection.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/call/capability_manager_interface.h"
#include "rtc_sdk/src/call/call_signal_collection.h"
#include "rtc_sdk/src/call/peer_manager_interface.h"
#include "rtc_sdk/src/call/call_state_reader.h"
#include "rtc_sdk/src/call/peer_data_set.h"
#include "rtc_sdk/src/call/session_signals.h"
#include "rtc_sdk/src/call/subscription_state.h"
#include "rtc_sdk/src/call/sync_data_set.h"
#include "rtc_sdk/src/call/sync_local_data_set.h"
#include "rtc_sdk/src/call/vur_peer_table.h"
#include "rtc_sdk/src/call/video_encoder_profile_interface.h"
#include "rtc_sdk/src/call/video_net_options.h"
#include "rtc_sdk/src/call/offline_peer_state_manager.h"

namespace tavro {
namespace rtc {

// The registered value of `key` (invalid when no slot answers it).
commons::cjson::JsonWrapper readCallParameter(base::ConfigEngine& registry, const char* key);

struct CallContext::Impl {
  // The registry's default handler: keys no slot takes.
  class DefaultHandler : public base::ParameterBase {
   public:
    explicit DefaultHandler(CallContext& owner) : owner_(owner) {}
    void release() override {}
    int onSetParameter(const std::string& key, cJSON* const& value) override;
    int onGetParameter(const std::string& key, const char* path, commons::cjson::JsonWrapper& out) override;

   private:
    CallContext& owner_;
  };

  Impl(CallContext& owner, ICallEngineContext& host, const std::string& configDir);

  ICallEngineContext& host;
  std::string configDir;
  base::ParameterHasSlots slots;  // every parameter this context installed a function in
  SignalCollection signals;
  CallParameterCollection params;
  // After the parameter collection, gone before it (members end in reverse).
  MediaEngineParameters mediaParameters{nullptr, nullptr};
  DefaultHandler defaultHandler;
  // Carries the collection's events to the engine-facing signals of the
  // seam (and the bridge's error signal back into the collection).
  sigslot::has_slots<> relay;

  // The call's parameters and role as the data set reads them.
  class StateReader : public ICallStateReader {
   public:
    StateReader(CallContext& owner, base::ConfigEngine& registry) : owner_(owner), registry_(registry) {}
    bool boolParameter(const char* key) const override;
    int intParameter(const char* key) const override;
    int clientRole() const override;

   private:
    CallContext& owner_;
    base::ConfigEngine& registry_;
  };
  // The current call's peer manager; outside a call every peer is unknown.
  class CurrentPeers : public IVurPeerTable {
   public:
    explicit CurrentPeers(CallContext& owner) : owner_(owner) {}
    bool setPeerVurDelay(uint32_t uid, uint16_t delayMs) override;
    void setLocalVurRtt(int rttMs) override;
    bool getAllPeerStreamSubscriptions(std::unordered_map<uint32_t, uint32_t>& subscriptions) override;
    bool isPeerOnline(uint32_t uid) override;
    bool getAudioResendList(uint32_t uid, int linkId, std::set<uint16_t>& seqs) override;
    bool getPeerExpectedVideoStreamType(uint32_t uid, uint8_t& type, SubscriptionPriority priority) override;
    bool getPeerStreamSubscriptions(uint32_t uid, uint32_t& flags) override;
    void syncStreamMessage(const protocol::PStreamMessageSync& packet) override;
    void updateUsersStreamInfo(const protocol::PUsersStreamInfoRes& res, uint64_t serverTs, uint64_t ts) override;
    void dropUnlistedPeer(uint32_t uid) override;
    bool endedByBroadcast(uint32_t uid) override;
    uint32_t getVideoReceivedBytes(uint32_t uid) override;
    void updateVideoStats(const protocol::PRemoteVideoStat& stat) override;
    void updateLocalVideoStats(const protocol::PLocalVideoStat& stat) override;
    int getPeerCount() override;
    int setPeerP2PDelay(uint32_t uid, uint16_t delayMs) override;

   private:
    IVurPeerTable* peers() const;
    CallContext& owner_;
  };
  // The peer layer's face of the data set.
  class PeerDataSet : public IPeerDataSet {
   public:
    explicit PeerDataSet(SyncDataSet& set) : set_(set) {}
    uint32_t subscribedStreams() const override { return set_.subscribedStreams(); }
    void incVersion() override { set_.incVersion(); }

   private:
    SyncDataSet& set_;
  };

  // Lives as long as the context; before the per-call peer manager, which
  // holds a reference to it.
  std::unique_ptr<OfflinePeerStateManager> offlinePeers;
  // The local data sets, for the engine's life: what the media-server links
  // send and the mutes noted during a role change.
  MediaSessionSignals sessionSignals;
  std::unique_ptr<StateReader> stateReader;
  std::unique_ptr<CurrentPeers> currentPeers;
  std::unique_ptr<SyncDataSet> dataSet;
  std::unique_ptr<SyncLocalDataSet> localDataSet;
  std::unique_ptr<PeerDataSet> ownDataSet;
  // Made before the call manager in prepareContext, gone after it.
  std::unique_ptr<IPeerManager> peerManager;
  // The same object's table face, set and cleared with it: found per packet,
  // not cast per packet.
  IVurPeerTable* peerTable = nullptr;
  IPeerDataSet* peerDataSet = nullptr;  // the own data set's face; a test may put another
  std::unique_ptr<ICallManager> callManager;
  std::mutex callManagerLock;
  std::unique_ptr<ITracerManager> tracerManager;
  // Per call, registered with the service while the call lasts.
  std::shared_ptr<commons::IDnsParserObserver> dnsStat;
  // Per call: the access-point client made for the call's servers.
  std::unique_ptr<base::APClient> apClient;
  // Per call: the capability sets exchanged over the media-server links.
  std::unique_ptr<ICapabilityManager> capabilityManager;
  std::unique_ptr<MediaEngine> mediaEngine;
  int32_t mediaEngineRefs = 0;
  std::unique_ptr<SubscriptionState> subscription;
  std::unique_ptr<ICrossChannelManager> crossChannel;
  std::unique_ptr<IProxyManager> proxyManager;
  std::unique_ptr<ILastMileTest> lastMileTest;
  std::unique_ptr<ILastmileTestController> lastmileProbe;
  int32_t lastMileResults[3] = {0, -1, -1};  // quality, loss, jitter until a test stops
  std::shared_ptr<commons::port_allocator> portAllocator;

  int mode = kIdle;
  std::string channelName, info, channelKey, sid, presetSid, userAccount;
  uint32_t cid = 0, uid = 0, requestedUid = 0;
  int64_t startTime = 0;
  uint16_t rtt = 0;
  bool joined = false, unifiedMode = false, roleRaised = false;
  int32_t countryFlag = -1;
  uint32_t vid = 0;
  // The encoder profile, for the engine's life; null when no maker is
  // installed (then the application's own configuration, once set, stands
  // in for the profile table's entry, unchecked).
  std::unique_ptr<IVideoEncoderProfile> videoProfile;
  VideoNetOptions apiVideoOptions;
  bool apiVideoOptionsSet = false;
  // What the application last asked for and what "rtc.video.custom_profile"
  // gives (custom values win); -100 marks a field unset.
  protocol::CmdSetVideoEncoderConfiguration apiEncoder, customEncoder;
  int64_t serverTime = 0, serverTimeArrival = 0;
  std::string vurLoginHint;
  const commons::socks5_client* proxyClient = nullptr;
  // The proxy manager's last address; one object, so holders of the
  // pointer never dangle.
  commons::socks5_client proxyAddress{};
  int32_t loginStrategy = 2;
  bool reportingEnabled = true;
  int clientRole = 2;
  int defaultPriority = kSubscriptionPriorityContext;
  int32_t pingInterval = 1000;
  int32_t audioBitrate = 0;
  std::unique_ptr<protocol::CmdJoinChannel> pendingJoin;
  // The previous sessions' ids the reports carry, from a join until its
  // join-requested listeners have read them.
  std::string previousLastSid, previousFailedSid;

  // The local mute in force was set by the profile and role defaults, not by
  // the application (so a fall-back to communication may lift it).
  bool defaultMutedAudio = false, defaultMutedVideo = false;

  std::string pendingConfiguration, configurationVersion;
  int64_t configurationAge = -1;
  std::list<signal::ABTestData> abTests;
  bool abApplied = true, abReceived = false;
  std::list<std::string> storeParams;
  bool storeApplied = true, storeReceived = false;
  int64_t storeAge = -1;
  // Watches joins and leaves for a slow join's network test.
  std::shared_ptr<base::INetworkTestObserver> networkTestController;
  // Made at the first registration, kept for the engine's life; last, so it
  // goes first and no answer reaches a half-destroyed context.
  std::unique_ptr<base::UserAccountClient> userAccountClient;
};

// Members a server-pushed configuration may not set (paths, upload targets,
// server lists and ports, proxies, the report server, encryption, tokens,
// the configuration-service test and API actions).
bool isServerSettableKey(const std::string& key);

// Applies the channel profile's settings and announces the communication
// mode (after the call manager changed the unified flag or the profile).
void setupCallCommunicationMode(CallContext& cc);

// The first two and last two characters, '*' between; four or fewer as is.
std::string maskSecret(const std::string& text);

}  // namespace rtc
}  // namespace tavro
