#include "rtc_sdk/src/call/call_manager.h"

#include <utility>

#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/call/broadcast_helper.h"
#include "rtc_sdk/src/call/broadcast_packets.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/call_manager_internal.h"
#include "rtc_sdk/src/call/peer_manager.h"
#include "rtc_sdk/src/call/user_account_snapshot.h"

namespace tavro {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

constexpr unsigned kMainTimerMs = 3000;
constexpr uint64_t kQuickReportMs = 10000;
constexpr uint64_t kAudienceGraceMs = 10000;

}  // namespace

CallManager::CallManager(CallContext& context) : context_(context) {
  CallContext::Impl& d = context_.impl();
  lastStateChange_ = nowMs();
  if (d.reportingEnabled && callServiceCreators().callReporter) reporter_ = callServiceCreators().callReporter(context_);

  CallContext::SignalCollection& s = d.signals;
  s.enableVideo.connect(this, [this](bool v) { onEnableVideo(v); });
  s.enableAudio.connect(this, [this](bool v) { onEnableAudio(v); });
  s.clientRoleChanged.connect(this, [this](int o, int n) { onClientRoleChanged(o, n); });
  s.capabilitiesChanged.connect(this, [this](const CapabilityMap& m) { onCapabilitiesChanged(m); });
  s.muteAudio.connect(this, [this](bool m) { onMuteAudio(m); });
  s.muteVideo.connect(this, [this](bool m) { onMuteVideo(m); });
  s.inCallAddressRequest.connect(this, [this]() { requestInCallAddressWitFlag(2); });
  s.proxyAddressChanged.connect(this, [this]() { onProxyServerChanged(); });
  d.params.video.capture.connect(this, [this](const bool& v) { onEnableLocalVideo(v); }, false);
  if (base::NetworkMonitor* monitor = d.host.callNetworkMonitor())
    monitor->networkChangedSignal.connect(this, [this](bool ip, int o, int n) { onNetworkChanged(ip, o, n); });
  if (d.apClient) d.apClient->apEvent.connect(this, [this](const signal::APEventData& e) { onAPEvent(e); });

  callbacks_.onPacketReceived = [this]() { timeoutStart_ = nowMs(); };
  callbacks_.checkConnectionTimeout = [this]() { return checkConnectionTimeout(); };

  d.params.misc.audioFec.connect(this, [this](int& frames, int& interleave) {
    if (interleave >= frames) return -1;
    if (assembler_)
      assembler_->setMultiFrameAndInterleave(static_cast<unsigned char>(frames),
                                             static_cast<unsigned char>(interleave & 0xFF));
    return 0;
  });

  reinitialize();
  setupChannels();
}

CallManager::~CallManager() {
  // The peer manager may outlive this; a record it holds goes nowhere then.
  if (IPeerManager* peers = context_.getPeerManager()) {
    peers->setHeldAudioOnward(nullptr);
    peers->setHeldAudioPacketOnward(nullptr);
  }
  metadataObserver_.reset();
  callbacks_ = ConnectionCallbacks();
  userAccountManager_.reset();
  assembler_.reset();
  bitrate_.reset();
  audioMuteBroadcaster_.reset();
  videoMuteBroadcaster_.reset();
  receivedCipher_.reset();
  securedFrameFilter_.reset();
  securedPacketFilter_.reset();
  encryption_.reset();
  encryptedScreen_.reset();
  frameObserverFilter_.reset();
  avTransportFilter_.reset();
  packetObserverFilter_.reset();
  rxStreamChain_.reset();
  txStreamChain_.reset();
  txAudioChain_.clear();
  txAudioFrameChain_.clear();
  rxAudioChain_.clear();
  rxAudioFrameChain_.clear();
  txVideoChain_.clear();
  rxVideoChain_.clear();
  broadcastChain_.clear();
  sweepTimer_.reset();
  dataStreamTimer_.reset();
  mainTimer_.reset();
  lostTimer_.reset();
  callStat_.reset();
  reporter_.reset();
  txStreamCache_.reset();
  videoCache_.reset();
  audioCache_.reset();
  p2p_.reset();
  vur_.reset();
  // The parameter registrations and signal connections go with the bases.
}

uint64_t CallManager::nowMs() const { return context_.clock().steadyMs(); }

bool CallManager::isUnifiedMode() const {
  const CallContext::Impl& d = context_.impl();
  return d.unifiedMode || d.params.misc.forceUnifiedCommunicationMode.value();
}

// ---- construction and re-initialisation ----------------------------------

void CallManager::reinitialize() {
  CallContext::Impl& d = context_.impl();
  const CallServiceCreators& make = callServiceCreators();
  if (d.mode == CallContext::kInCall) {
    if (d.params.network.resend.value()) {
      if (!audioCache_ && make.audioPacketCache) audioCache_ = make.audioPacketCache(context_);
      // Sent video is kept in every profile: the media server relays other
      // users' requests for it whatever the profile (a recorder asks in
      // communication too), and without the packets they go unanswered.
      if (d.params.video.enabled.value()) {
        if (!videoCache_ && make.videoPacketCache) videoCache_ = make.videoPacketCache(context_);
      } else {
        videoCache_.reset();
      }
    }
    if (isUnifiedMode() || d.params.misc.channelProfile.value() == 1) {
      if (!bitrate_ && make.bitrateController) bitrate_ = make.bitrateController(context_);
    } else {
      bitrate_.reset();
    }
    if (IPacketObserver* observer = d.host.callPacketObserver()) {
      if (!packetObserverFilter_) packetObserverFilter_.reset(new PacketObserverFilter(observer, context_.clock()));
      if (!frameObserverFilter_) frameObserverFilter_.reset(new FrameObserverFilter(observer, context_.clock()));
    }
    IRtcAvTransportPacketInfoObserver* transport = d.host.callTransportObserver();
    if (transport && !avTransportFilter_) avTransportFilter_.reset(new AvTransportPacketFilter(transport));
    if (!d.params.misc.encryptionMasterKey.value().empty() && !encryption_ && make.packetEncryption) {
      encryption_ = make.packetEncryption(context_);
      // Without a working cipher the call runs unencrypted.
      if (encryption_ && !encryption_->isInitialized()) encryption_.reset();
    }
    if (encryption_) {
      encryptedScreen_.reset();
    } else if (!encryptedScreen_ && make.encryptedMediaScreen) {
      encryptedScreen_ = make.encryptedMediaScreen(context_);
    }
    if (encryption_ && !securedPacketFilter_)
      securedPacketFilter_.reset(new SecuredPacketFilter(packetObserverFilter_, *encryption_->packetFilter()));
    if (encryption_ && !securedFrameFilter_)
      securedFrameFilter_.reset(new SecuredFrameFilter(frameObserverFilter_, *encryption_->frameFilter()));
    if (encryption_ && !receivedCipher_)
      receivedCipher_.reset(new ReceivedCipher(*encryption_->packetFilter(), *encryption_->frameFilter()));
    takeMetadataObserver();
  }
  assembler_.reset();
  if (make.audioPacketAssembler) assembler_ = make.audioPacketAssembler(context_);
  const int frames = d.params.misc.audioFec.first();
  if (frames != 0 && assembler_)
    assembler_->setMultiFrameAndInterleave(static_cast<unsigned char>(frames),
                                           static_cast<unsigned char>(d.params.misc.audioFec.second() & 0xFF));
  setupFilters();
}

void CallManager::setupChannels() {
  if (callServiceCreators().vurController) vur_ = callServiceCreators().vurController(context_, callbacks_, *this);
  setupP2PChannel();
}

void CallManager::setupP2PChannel() {
  CallContext::Impl& d = context_.impl();
  const int profile = d.params.misc.channelProfile.value();
  if ((profile != 0 && profile != 2) || d.params.network.channelMode.value() != 3 || p2p_) return;
  if (!callServiceCreators().p2pController) return;
  p2p_ = callServiceCreators().p2pController(context_, &callbacks_, *this);
  if (!p2p_) return;
  d.signals.p2pStopped.connect(this, [this](const std::string&) {
    if (audioCache_) audioCache_->clear();
  });
  requestInCallAddressWitFlag(2);
}

void CallManager::requestInCallAddressWitFlag(uint16_t flags) {
  CallContext::Impl& d = context_.impl();
  log(LOG_FILTER_INFO, "[cm] request in-call address with flag %u", static_cast<unsigned>(flags));
  // The answers come back through onAPEvent.
  if (d.apClient)
    d.apClient->requireInCallAddress(flags, d.channelName, d.channelKey, d.uid, d.vid, d.sid, d.userAccount);
}

void CallManager::onAPEvent(const signal::APEventData& event) { context_.impl().signals.apEvent.emit(event); }

// ---- join, leave, echo test ----------------------------------------------

std::string* CallManager::cacheSlot(const char* key) {
  base::CacheManager* cache = context_.impl().host.callCache();
  return cache ? cache->document().getString(key) : nullptr;
}

void CallManager::flushCache() {
  base::CacheManager* cache = context_.impl().host.callCache();
  if (cache) cache->flush();
}

void CallManager::checkAndCacheSessionId() {
  CallContext::Impl& d = context_.impl();
  const base::CachedSessionIds found = base::checkAndCacheSessionId(context_.impl().host.callCache(), d.sid);
  d.previousLastSid = found.lastSid;
  d.previousFailedSid = found.failedSid;
}

int CallManager::joinChannel(protocol::CmdJoinChannel& cmd) {
  CallContext::Impl& d = context_.impl();
  setupP2PChannel();
  armConnectionLostTimer();
  firstLocalDataStream_ = false;
  callStat_.reset();
  if (callServiceCreators().callStat) callStat_ = callServiceCreators().callStat(context_);
  createUserAccountManager(cmd);
  // Made on the first received message otherwise; the new manager goes first.
  if (rxStreamChain_) setupRxStreamFilter();
  checkAndCacheSessionId();
  log(LOG_FILTER_INFO, "[cm] emit join channel signal, size=%d", static_cast<int>(d.signals.joinRequested.size()));
  // The timeout runs from the start of connecting, so a join no server
  // ever answers ends too; every server datagram moves the start on.
  timeoutStart_ = nowMs();
  changeConnectionState(kConnectionConnecting, 0);
  d.signals.joinRequested.emit(cmd);
  d.previousLastSid.clear();
  d.previousFailedSid.clear();
  return 0;
}

int CallManager::onJoinChannelSuccess(int linkId) {
  CallContext::Impl& d = context_.impl();
  changeConnectionState(kConnectionConnected, 1);
  if (userAccountManager_) userAccountManager_->StartBroadcaster();
  d.signals.joinSuccess.emit(linkId);
  d.host.notifyJoinedChannel();
  quickReport_ = true;
  joinSuccessTime_ = nowMs();
  if (std::string* failed = cacheSlot("failedsid")) {
    failed->clear();
    flushCache();
  }
  return 0;
}

void CallManager::createUserAccountManager(const protocol::CmdJoinChannel& cmd) {
  UserAccountManager::Callbacks callbacks;
  callbacks.createTimer = [this](std::function<void()> task, unsigned long intervalMs) {
    return context_.clock().createTimer(std::move(task), intervalMs, true);
  };
  callbacks.sendPacket = [this](data_stream_packet_t& packet) {
    CallContext::Impl& d = context_.impl();
    if (d.params.misc.clientType.value() == 3) return;
    const int profile = d.params.misc.channelProfile.value();
    if (profile == 0 || profile == 2 || (profile == 1 && d.clientRole == 1)) sendDataStreamPacket(packet);
  };
  callbacks.userInfoUpdated = [this](uint32_t uid, const std::string& account,
                                     std::shared_ptr<UserAccountCollection> snapshot) {
    CallContext::Impl& d = context_.impl();
    d.host.storeUserAccounts(std::make_shared<UserAccountSnapshot>(std::move(snapshot)));
    if (account.empty()) return;
    if (account.size() >= MAX_USER_ACCOUNT_LENGTH) {
      log(LOG_FILTER_ERROR, "Error: onUserInfoUpdated, uid: %u, userAccount is %u longer than %u", uid,
          static_cast<unsigned>(account.size()), static_cast<unsigned>(MAX_USER_ACCOUNT_LENGTH - 1));
      return;
    }
    UserInfo info;
    info.uid = uid;
    account.copy(info.userAccount, account.size());
    info.userAccount[account.size()] = '\0';
    d.host.notifyUserInfoUpdated(uid, info);
  };
  userAccountManager_.reset();
  userAccountManager_.reset(new UserAccountManager(cmd.uid, cmd.userAccount, std::move(callbacks)));
  context_.impl().host.storeUserAccounts(
      std::make_shared<UserAccountSnapshot>(userAccountManager_->GetUserAccountCollection()));
}

void CallManager::onJoinChannelFailed(CONNECTION_CHANGED_REASON_TYPE reason) {
  changeConnectionState(kConnectionFailed, static_cast<int>(reason));
}

int CallManager::leaveChannel(bool switching) {
  CallContext::Impl& d = context_.impl();
  firstLocalDataStream_ = false;
  log(LOG_FILTER_INFO, "[cm] emit leave channel signal");
  if (isAllowedBroadcastSelfState()) {
    const protocol::broadcast::PQuit quit;
    for (int i = 0; i < 4; ++i) {
      sendBroadcastPacket(quit, true);
      d.host.callSleepMs(80);
    }
    if (d.params.misc.compatibleMode.value()) sendBroadcastPacket_compat(detail::packToString(quit));
  }
  if (callStat_) callStat_->forceReport();
  if (switching)
    d.signals.switchChannel.emit();
  else
    d.signals.callLeft.emit();
  changeConnectionState(kConnectionDisconnected, 5);
  userAccountManager_.reset();
  callStat_.reset();
  if (rxStreamChain_) setupRxStreamFilter();
  if (std::string* last = cacheSlot("lastsid")) {
    last->clear();
    flushCache();
  }
  quickReport_ = true;
  joinSuccessTime_ = 0;
  return 0;
}

int CallManager::startEchoTest() {
  timeoutStart_ = nowMs();
  changeConnectionState(kConnectionConnecting, 0);
  context_.impl().signals.findVurRequested.emit();
  return 0;
}

int CallManager::stopEchoTest() {
  context_.impl().signals.callLeft.emit();
  changeConnectionState(kConnectionDisconnected, 5);
  callStat_.reset();
  return 0;
}

void CallManager::onRenewToken() {
  if (state_ == kConnectionFailed) changeConnectionState(kConnectionReconnecting, 12);
}

void CallManager::sendClientRoleChangeReq() {
  if (vur_) vur_->sendClientRoleChangeReq();
}

void CallManager::onProxyServerChanged() {
  if (state_ != kConnectionFailed) changeConnectionState(kConnectionReconnecting, 11);
}

// ---- connection state ------------------------------------------------------

void CallManager::changeConnectionState(int state, int reason) {
  if (state == state_) return;
  CallContext::Impl& d = context_.impl();
  if (state == kConnectionReconnecting && state_ == kConnectionConnected) d.host.notifyConnectionInterrupted();
  if (state == kConnectionFailed) d.loginStrategy = 3;
  if (state == kConnectionConnected) d.loginStrategy = 2;
  log(LOG_FILTER_INFO, "[cm] connection state changed from %d to %d", state_, state);
  const int old = state_;
  state_ = state;
  const uint64_t now = nowMs();
  const uint32_t elapsed = static_cast<uint32_t>(now - lastStateChange_);
  lastStateChange_ = now;
  d.signals.connectionStateChanged.emit(static_cast<CONNECTION_STATE_TYPE>(old), static_cast<CONNECTION_STATE_TYPE>(state),
                                        static_cast<CONNECTION_CHANGED_REASON_TYPE>(reason), elapsed);
}

void CallManager::onLinkStatusChanged(int /*linkId*/, int status) {
  CallContext::Impl& d = context_.impl();
  const bool p2pActive = p2p_ && p2p_->getActiveLinkCount() > 0;
  const bool vurJoined = vur_ && vur_->joined();
  const bool connected = status == 0 || vurJoined || p2pActive;
  const bool before = d.joined;
  if (status == 0 || p2pActive)
    d.joined = true;
  else
    d.joined = vurJoined;
  const bool changed = before != d.joined;
  if (connected) {
    lostTimer_.reset();
    lastVideoBilling_ = lastP2PBilling_ = 0;
    if (!mainTimer_) mainTimer_ = context_.clock().createTimer([this]() { onTimer(); }, kMainTimerMs, true);
    broadcastSelfState();
    return;
  }
  if (status != 11 && changed) {
    if (status == 109 || status == 123) {
      // A link that is being replaced: the state stays.
    } else if (status >= 131 && status <= 133) {
      changeConnectionState(kConnectionReconnecting, 13);
    } else if (status == 106) {
      changeConnectionState(kConnectionReconnecting, 14);
    } else {
      changeConnectionState(kConnectionReconnecting, 2);
    }
  }
  mainTimer_.reset();
  dataStreamTimer_.reset();
  if (changed) armConnectionLostTimer();
}

bool CallManager::checkConnectionTimeout() {
  const int period = context_.impl().params.network.connectionTimeoutPeriod.value();
  if (timeoutStart_ == 0 || period == -1) return false;
  if (timeoutStart_ + static_cast<uint64_t>(static_cast<int64_t>(period)) >= nowMs()) return false;
  onJoinChannelFailed(4);
  return true;
}

// ---- timers ------------------------------------------------------------------

void CallManager::armConnectionLostTimer() {
  if (lostTimer_) return;
  const int period = context_.impl().params.network.connectionLostPeriod.value();
  if (period <= 0) return;
  lostTimer_ = context_.clock().createTimer([this]() { onConnectionLostTimer(); },
                                            static_cast<unsigned long>(period), false);
}

void CallManager::onConnectionLostTimer() {
  CallContext::Impl& d = context_.impl();
  lostTimer_.reset();
  if (d.loginStrategy != 3) d.loginStrategy = 1;
  d.host.notifyConnectionLost();
}

void CallManager::onTimer() {
  CallContext::Impl& d = context_.impl();
  if (!d.joined) return;
  broadcastSelfState();
  const uint64_t now = nowMs();
  if (d.params.video.enabled.value() && (lastVideoBilling_ == 0 || now - lastVideoBilling_ > 10000)) {
    sendVideoBillingReport();
    lastVideoBilling_ = now;
  }
  if (p2p_ && (lastP2PBilling_ == 0 || now - lastP2PBilling_ > 5000)) {
    sendP2PBillingReport();
    lastP2PBilling_ = now;
  }
}

void CallManager::onDataStreamTimer() {
  CallContext::Impl& d = context_.impl();
  const uint64_t now = nowMs();
  d.host.forEachCallDataStream([this, now](uint16_t id, uint32_t& counter, uint32_t lastSeq) {
    if (!(id & 0x8000)) return;
    ++counter;
    data_stream_sync_packet_t sync;
    sync.streamId = id;
    sync.seq = counter;
    sync.latestSeq = lastSeq;
    sync.sentTs = now;
    sendStreamMessageSync(sync);
  });
}

// ---- modes and signal handlers ----------------------------------------------

void CallManager::checkCommunicationMode() {
  CallContext::Impl& d = context_.impl();
  const int profile = d.params.misc.channelProfile.value();
  if ((profile != 0 && profile != 2) || d.unifiedMode || d.params.misc.forceUnifiedCommunicationMode.value()) return;
  d.unifiedMode = true;
  reinitialize();
  setupCallCommunicationMode(context_);
  if (d.mediaEngine) d.mediaEngine->applyVideoProfile();
}

void CallManager::checkUnifiedCommunicationMode() {
  CallContext::Impl& d = context_.impl();
  const int profile = d.params.misc.channelProfile.value();
  if ((profile != 0 && profile != 2) || !isUnifiedMode()) return;
  IPeerManager* peers = context_.getPeerManager();
  if (peers && peers->getAnyPeerInUnifiedCommunicationMode()) return;
  d.unifiedMode = false;
  reinitialize();
  setupCallCommunicationMode(context_);
  if (d.mediaEngine) d.mediaEngine->applyVideoProfile();
}

void CallManager::notifyWebPeerJoined() {
  if (webPeerNotified_) return;
  webPeerNotified_ = true;
  MediaEngine* engine = context_.impl().mediaEngine.get();
  if (engine) engine->notifyWebPeerJoined();
}

void CallManager::onCapabilitiesChanged(const CapabilityMap& capabilities) {
  CallContext::Impl& d = context_.impl();
  if (capabilities.empty() || capabilities.begin()->first != capability::kCapabilityCommunication) return;
  if (d.params.misc.channelProfile.value() != 1) return;
  if (!d.params.misc.allowCommunicationFallback.value()) {
    log(LOG_FILTER_INFO, "[cm] onCapabilitiesChanged: Do not fallback for Broadcasting mode");
    return;
  }
  if (isUnifiedMode()) {
    log(LOG_FILTER_INFO, "[cm] onCapabilitiesChanged: Do not fallback for UC");
    return;
  }
  bool any1 = false, any0 = false;
  for (const capability::CapabilityItem& item : capabilities.begin()->second) {
    any1 = any1 || item.id == 1;
    any0 = any0 || item.id == 0;
  }
  if (any1) return;
  if (!any0) {
    log(LOG_FILTER_INFO, "[cm] onCapabilitiesChanged: No communication capability!");
    return;
  }
  log(LOG_FILTER_INFO, "[cm] onCapabilitiesChanged: Fall back to communication");
  // Set on the slot itself: the profile's filter refuses changes in a call.
  cJSON* zero = cJSON_CreateNumber(0);
  d.params.misc.channelProfile.base::ParameterHelper<int>::onSetParameter("rtc.channel_profile", zero);
  cJSON_Delete(zero);
  reinitialize();
  setupCallCommunicationMode(context_);
  setupP2PChannel();
  if (p2p_) requestInCallAddressWitFlag(2);
}

void CallManager::onEnableVideo(bool enabled) {
  lastVideoBilling_ = 0;
  // In every profile, as at re-initialisation.
  if (enabled && !videoCache_ && callServiceCreators().videoPacketCache)
    videoCache_ = callServiceCreators().videoPacketCache(context_);
  if (!enabled) videoCache_.reset();
  setupFilters();
}

void CallManager::onEnableAudio(bool enabled) {
  if (enabled) return;
  sweepTimer_.reset();
  if (assembler_) assembler_->audioStreamChanged();
}

void CallManager::onEnableLocalVideo(bool enabled) {
  CallContext::Impl& d = context_.impl();
  d.signals.localVideoCaptureEnabled.emit(enabled);
  if (d.mediaEngine) d.mediaEngine->onEnableLocalVideo(enabled);
  broadcastSelfState();
}

void CallManager::onClientRoleChanged(int oldRole, int newRole) {
  if (oldRole == 1 && newRole == 2) audienceGraceDeadline_ = nowMs() + kAudienceGraceMs;
}

void CallManager::onNetworkChanged(bool ipLayerChanged, int oldType, int newType) {
  context_.impl().signals.networkChanged.emit(ipLayerChanged, oldType, newType);
  if (p2p_) requestInCallAddressWitFlag(2);
  broadcastSelfState();
  if (reporter_) reporter_->setEventCounter(72, static_cast<unsigned>(newType));
}

// ---- queries -------------------------------------------------------------------

bool CallManager::isQuickOmbrisReport() {
  if (!quickReport_) return false;
  if (joinSuccessTime_ == 0) return true;
  if (joinSuccessTime_ + kQuickReportMs >= nowMs()) return true;
  quickReport_ = false;
  return false;
}

int CallManager::getActiveLinkCount() {
  return (vur_ ? vur_->getActiveLinkCount() : 0) + (p2p_ ? p2p_->getActiveLinkCount() : 0);
}

bool CallManager::isInP2PMode() const { return p2p_ && p2p_->isReady(); }

bool CallManager::getP2PQosStats(std::list<PeerP2PStat>& stats) const { return p2p_ && p2p_->getQosStats(stats); }

void CallManager::refreshRtt() {
  context_.impl().rtt = vur_ ? static_cast<uint16_t>(vur_->getRtt() & 0xFFFF) : 0;
  // The peers' FEC streams and audio retransmission time their requests by it.
  PeerManager* peers = dynamic_cast<PeerManager*>(context_.getPeerManager());
  if (peers && context_.impl().rtt > 0) peers->onVurRttUpdated(context_.impl().rtt);
}

bool CallManager::isVideoMuted() const {
  if (context_.isVideoMuted()) return true;
  return callStat_ && callStat_->sentVideoFrameRate() == 0 && callStat_->sentVideoBitrate() == 0;
}

bool CallManager::getLocalMuteAudioState(bool& muted, SubscriptionPriority priority) const {
  const CallContext::Impl& d = context_.impl();
  return d.subscription && d.subscription->getAudioMuteState(muted, priority);
}

bool CallManager::getLocalMuteVideoState(bool& muted, SubscriptionPriority priority) const {
  const CallContext::Impl& d = context_.impl();
  return d.subscription && d.subscription->getVideoMuteState(muted, priority);
}

bool CallManager::getLocalMuteAudioState() const { return context_.isAudioMuted(); }
bool CallManager::getLocalMuteVideoState() const { return context_.isVideoMuted(); }

void CallManager::getAudioFecFrame(unsigned char& frames, unsigned char& interleave) {
  if (assembler_) assembler_->getMultiFrameAndInterleave(frames, interleave);
}

void CallManager::setAudioFecFrame(int frames, int interleave) {
  if (assembler_)
    assembler_->setMultiFrameAndInterleave(static_cast<unsigned char>(frames), static_cast<unsigned char>(interleave));
}

void CallManager::onUserSetStreamPriority(uint32_t, int) {}
void CallManager::switchVideoStream(uint32_t, int) {}

}  // namespace rtc
}  // namespace tavro
