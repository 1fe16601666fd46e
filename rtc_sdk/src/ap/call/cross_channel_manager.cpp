#include "rtc_sdk/src/ap/call/cross_channel_manager.h"

#include <algorithm>

#include "rtc_sdk/src/ap/ap_request.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_context.h"
#include "rtc_sdk/src/call/call_signal_collection.h"

namespace tavro {
namespace base {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

enum Step {
  kIdle = 0,
  kConnectWorkManager = 1,
  kOutOfSync = 3,
  kSdkProfile = 4,
  kSrcChannel = 5,
  kSrcUserId = 6,
  kDestChannel = 7,
  kUpdateDest = 8,
  kLeaveDest = 9,
  kPacketTransfer = 10,
  kVideoPacket = 11,
  kAudioPacket = 12,
  kSrcTokenExpired = 13,
  kDestTokenExpired = 14,
  kStop = 16,
  kVideoProfile = 17,
  kReconnecting = 18,
  kReconnected = 19,
};

enum Event {
  kNetworkLost = 0,
  kSrcAccepted = 1,
  kSrcJoined = 2,
  kAllDestJoined = 3,
  kTransferStarted = 4,
  kVideoReceived = 5,
  kAudioReceived = 6,
  kUpdateDone = 7,
  kUpdateWrongStep = 8,
  kUpdateUnchanged = 9,
  kUpdateNullName = 10,
  kVideoProfileAccepted = 11,
};

bool missing(const std::string& s) { return s.empty() || s == "null"; }

// The texts a log line may show of a request: app id and tokens masked.
template <class R>
R masked(R r) {
  r.appId = maskSecret(r.appId);
  return r;
}
protocol::PSetSourceChannel masked(protocol::PSetSourceChannel r) {
  r.appId = maskSecret(r.appId);
  r.token = maskSecret(r.token);
  return r;
}
protocol::PSetDestChannel masked(protocol::PSetDestChannel r) {
  r.appId = maskSecret(r.appId);
  for (std::string& t : r.tokens) t = maskSecret(t);
  return r;
}

// Mobile network types of the network monitor.
bool mobile(int type) { return type >= 3 && type <= 5; }
bool wired(int type) { return type == 1 || type == 2; }

}  // namespace

uint32_t CrossChannelManager::getSequenceNum() {
  static uint32_t next = 10000;
  return next++;
}

uint32_t CrossChannelManager::getRequestId() {
  static uint32_t next = 10000;
  return next++;
}

const char* CrossChannelManager::getStateEnumDescription(int step) {
  switch (step) {
    case 0: return "state not init";
    case 1: return "connect work manager";
    case 2: return "connect worker";
    case 3: return "state out sync";
    case 5: return "join src channel";
    case 6: return "set source user id";
    case 7: return "join dest channel";
    case 9: return "leave  dest channel";
    case 10: return "start packet transfer";
    case 11: return "received video packet";
    case 12: return "received audio packet";
    case 15: return "packet send to dest";
    case 16: return "stop cross channel";
    case 18: return "reconnecting  channel";
    case 19: return "reconnected  channel";
    case 20: return "state tbd";
    default: return "";
  }
}

int CrossChannelManager::getStateEnumFromString(const std::string& c) {
  static const std::map<std::string, int> table = {
      {"SetSourceChannel", 5},       {"SetSourceChannelStatus", 5},       {"SetSourceUserId", 6},
      {"SetDestChannel", 7},         {"SetDestChannelStatus", 7},         {"UpdateDestChannel", 8},
      {"LeaveDestChannelStatus", 9}, {"StartPacketTransfer", 10},         {"StartPacketTransferStatus", 10},
      {"onVideoPacketReceived", 11}, {"onAudioPacketReceived", 12},       {"onSrcTokenPrivilegeDidExpire", 13},
      {"onDestTokenPrivilegeDidExpire", 14}, {"StopPacketTransfer", 16}, {"SetVideoProfile", 17},
      {"Reconnect", 18},             {"SetSdkProfile", 4}};
  auto it = table.find(c);
  return it == table.end() ? 0 : it->second;
}

CrossChannelManager::CrossChannelManager(rtc::CallContext& call, Hooks hooks)
    : call_(call), hooks_(std::move(hooks)), clock_(hooks_.clock ? *hooks_.clock : *hooks_.env.clock) {
  rtc::CallContext::SignalCollection& s = call_.signals();
  s.joinRequested.connect(this, [this](const rtc::protocol::CmdJoinChannel&) {
    if (mCurrentCommand != kIdle) log(LOG_FILTER_INFO, "[cmr] onJoinChannel");
  });
  s.callLeft.connect(this, [this]() { onLeaveChannel(); });
  s.videoProfileUpdated.connect(this, [this]() { onVideoProfileChanged(); });
  s.networkChanged.connect(this, [this](bool changed, int oldType, int newType) {
    onNetworkChanged(changed, oldType, newType);
  });
}

CrossChannelManager::~CrossChannelManager() {
  cancelAllTimers();
  mChannel.reset();
}

void CrossChannelManager::arm(Timer& timer, unsigned long ms, void (CrossChannelManager::*task)()) {
  timer = clock_.createTimer([this, task] { (this->*task)(); }, ms, true);
}

std::string CrossChannelManager::managerAddress() const {
  return mChannel ? commons::ip::to_string(mChannel->addr()) : std::string();
}

// ---- notifications ------------------------------------------------------------

void CrossChannelManager::notifyNormalState(int state, int error) {
  log(LOG_FILTER_INFO, "[cmr] notifyCrossChannelState %u, %u, %d", static_cast<unsigned>(mCurrentState),
      static_cast<unsigned>(state), error);
  mCurrentState = state;
  if (mSuppressNotify) {
    mSuppressNotify = false;
    return;
  }
  if (hooks_.onStateChanged) hooks_.onStateChanged(state, error);
}

void CrossChannelManager::notifyCrossChannelEvent(int event) {
  log(LOG_FILTER_INFO, "[cmr] notifyCrossChannelEvent %u", static_cast<unsigned>(event));
  if (!mSuppressNotify && hooks_.onEvent) hooks_.onEvent(event);
}

void CrossChannelManager::notifyCrossChannelInteractive(int step, int error) {
  if (error != 0) {
    if (mStopDirect) {
      log(LOG_FILTER_INFO, "[cmr] notifyCrossChannelInteractive stop direct");
      stopCrossChannelManager();
    } else {
      log(LOG_FILTER_INFO, "[cmr] notifyCrossChannelInteractive send stop  request ");
      sendStopPacketTransferRequest();
    }
    mStopDirect = false;
    mCurrentState = 3;
    if (hooks_.onStateChanged) hooks_.onStateChanged(3, error);
  }
  log(LOG_FILTER_INFO, "[cmr] notifyCrossChannelInteractive %u, %u,", static_cast<unsigned>(step),
      static_cast<unsigned>(error));
}

// ---- start --------------------------------------------------------------------

bool CrossChannelManager::initCrossChannelParam(const rtc::protocol::CmdCrossChannelInfos& infos) {
  mDestChannels.clear();
  const rtc::protocol::CmdChannelInfo& src = infos.srcInfo;
  log(LOG_FILTER_INFO, "[cmr] initCrossChannelParam cmd srcName %s,srcToken %s,srcUid %u ", src.channelName.c_str(),
      maskSecret(src.token).c_str(), src.uid);
  mSrcChannelName = missing(src.channelName) ? call_.channelName() : src.channelName;
  mSrcToken = missing(src.token) ? call_.channelKey() : src.token;
  if (infos.destInfos.empty() || infos.destInfos.size() > 4) {
    log(LOG_FILTER_ERROR, "[cmr] dest channel size error");
    return false;
  }
  mSrcUid = std::to_string(src.uid == 0 ? call_.localUid() : src.uid);
  log(LOG_FILTER_INFO, "[cmr] initCrossChannelParam srcChannel %s,srcToken %s,srcUid %s ", mSrcChannelName.c_str(),
      maskSecret(mSrcToken).c_str(), mSrcUid.c_str());
  for (const rtc::protocol::CmdChannelInfo& d : infos.destInfos) {
    if (missing(d.channelName)) {
      log(LOG_FILTER_INFO, "[cmr] dest channel name is null");
      return false;
    }
    channelInfo& e = mDestChannels[d.channelName];
    e.channelName = d.channelName;
    e.uid = std::to_string(d.uid);
    e.token = missing(d.token) ? call_.channelKey() : d.token;
    e.joinState = kNotJoined;
    log(LOG_FILTER_INFO, "[cmr] printChannelInfo %s, %s, %s ,%d", e.channelName.c_str(), e.uid.c_str(),
        maskSecret(e.token).c_str(), e.joinState);
  }
  return true;
}

int CrossChannelManager::requireWorker(const rtc::protocol::CmdCrossChannelInfos& infos) {
  mSuppressNotify = false;
  mStopDirect = false;
  mCurrentCommand = kConnectWorkManager;
  if (!initCrossChannelParam(infos)) {
    log(LOG_FILTER_ERROR, "[cmr] initCrossChannelParam error");
    return 1;
  }
  if (!mChannel) {
    mChannel = makeCallWorkerManagerChannel(hooks_.env, call_, this);
  }
  notifyNormalState(1, 0);
  initWorker();
  return 0;
}

void CrossChannelManager::initWorker() {
  log(LOG_FILTER_INFO, "[cmr] init WorkerManagerChannel");
  if (mChannel) {
    WorkerManagerChannel::Configuration config;
    // The configured access points, when set, stand in for the defaults.
    const std::vector<std::string> aps = call_.apList();
    if (!aps.empty()) {
      config.ipList.assign(aps.begin(), aps.end());
      config.ipListPort = call_.apPort();
    }
    mChannel->initialize(std::move(config));
    const std::string request = generateConnectionRequest();
    log(LOG_FILTER_INFO, "[cmr]  connection request");
    mChannel->establishConnection("tele_channel", request);
  }
  arm(mInitWorkerTimer, kInitWorkerMs, &CrossChannelManager::initWorkerTimeout);
  ++mInitWorkerCount;
}

std::string CrossChannelManager::generateConnectionRequest() const {
  protocol::PAllocateRequest r;
  r.command = "convergeAllocateEdge";
  r.sid = call_.sessionId();
  r.uid = std::to_string(call_.localUid());
  r.appId = call_.applicationId();
  r.token = call_.channelKey();
  r.ts = clock_.steadyMs();
  r.cname = call_.channelName();
  return jpacker::jpack(r);
}

void CrossChannelManager::initWorkerTimeout() {
  if (mNetworkDown) {
    log(LOG_FILTER_WARN, "[cmr] networkdisconnect and stop initworker");
    mInitWorkerTimer.reset();
    return;
  }
  log(LOG_FILTER_WARN, "[cmr] initWorker out time and try to reconnect to worker %u", mInitWorkerCount);
  const uint32_t limit = mCurrentCommand == kReconnecting ? 15 : 3;
  if (mInitWorkerCount < limit) {
    if (mChannel) mChannel->cleanup();
    initWorker();
    return;
  }
  log(LOG_FILTER_INFO, "[cmr] initWorker out time and try to reconnect failed ");
  mStopDirect = true;
  notifyCrossChannelInteractive(mCurrentCommand, 2);
  mInitWorkerCount = 0;
}

void CrossChannelManager::onWorkerManagerReady(WorkerManagerChannel*) {
  mInitWorkerCount = 0;
  mInitWorkerTimer.reset();
  if (mStopRequested) {
    log(LOG_FILTER_WARN, "[cmr] stop cross channel click and no need to reinit");
    return;
  }
  if (mCurrentCommand == kReconnecting) {
    mResponseTimer.reset();
    log(LOG_FILTER_INFO, "[cmr] CrossChannelManager onWorkerManagerReady reconnect");
    sendReconnectRequest();
  } else {
    log(LOG_FILTER_INFO, "[cmr] CrossChannelManager onWorkerManagerReady init");
    if (mSdkProfileSent) {
      mCurrentCommand = kSrcChannel;
      sendSetSourceChannelRequest();
    } else {
      mCurrentCommand = kSdkProfile;
      sendSdkProfileRequest();
      mSdkProfileSent = true;
    }
  }
  arm(mHeartbeatTimer, kHeartbeatMs, &CrossChannelManager::sendHeartbeat);
}

// ---- requests -----------------------------------------------------------------

void CrossChannelManager::fill(protocol::PClientRequest& r) const {
  r.appId = call_.applicationId();
  r.cname = call_.channelName();
  r.uid = std::to_string(call_.localUid());
  r.sdkVersion = hooks_.sdkVersion ? hooks_.sdkVersion() : std::string();
  r.sid = call_.sessionId();
  r.seq = getSequenceNum();
  r.ts = clock_.steadyMs();
  r.requestId = getRequestId();
  r.allocate = true;
}

void CrossChannelManager::sendSdkProfileRequest() {
  protocol::PSetSdkProfile r;
  fill(r);
  r.type = "multi_channel";
  log(LOG_FILTER_INFO, "[cmr] sendSdkProfileRequest request: %s", jpacker::jpack(masked(r)).c_str());
  if (mChannel) mChannel->sendMessage(jpacker::jpack(r));
  arm(mResponseTimer, kResponseMs, &CrossChannelManager::responseTimeout);
}

void CrossChannelManager::sendSetSourceChannelRequest() {
  protocol::PSetSourceChannel r;
  fill(r);
  r.token = mSrcToken;
  r.channelName = mSrcChannelName;
  r.sourceUid = "0";
  log(LOG_FILTER_INFO, "[cmr] sendSetSourceChannelRequest request: %s", jpacker::jpack(masked(r)).c_str());
  if (mChannel) mChannel->sendMessage(jpacker::jpack(r));
  arm(mResponseTimer, kResponseMs, &CrossChannelManager::responseTimeout);
}

void CrossChannelManager::sendSetSourceUserIdRequest() {
  protocol::PSetSourceUserId r;
  fill(r);
  r.sourceUid = mSrcUid;
  log(LOG_FILTER_INFO, "[cmr] sendSetSourceUserIdRequest request: %s", jpacker::jpack(masked(r)).c_str());
  if (mChannel) mChannel->sendMessage(jpacker::jpack(r));
  arm(mResponseTimer, kResponseMs, &CrossChannelManager::responseTimeout);
}

void CrossChannelManager::sendSetDestChannelRequest() {
  protocol::PSetDestChannel r;
  fill(r);
  for (const auto& e : mDestChannels) {
    log(LOG_FILTER_INFO, "[cmr] sendSetDestChannelRequest temp: %s %s %s", e.second.uid.c_str(),
        e.second.channelName.c_str(), maskSecret(e.second.token).c_str());
    r.destUids.push_back(e.second.uid);
    r.channelNames.push_back(e.second.channelName);
    r.tokens.push_back(e.second.token);
  }
  log(LOG_FILTER_INFO, "[cmr] sendSetDestChannelRequest request: %s", jpacker::jpack(masked(r)).c_str());
  if (mChannel) mChannel->sendMessage(jpacker::jpack(r));
  arm(mResponseTimer, kResponseMs, &CrossChannelManager::responseTimeout);
}

void CrossChannelManager::sendUpdateDestChannelRequest() {
  protocol::PSetDestChannel r;
  fill(r);
  r.command = "UpdateDestChannel";
  for (const auto& e : mDestChannels) {
    log(LOG_FILTER_INFO, "[cmr] sendUpdateDestChannelRequest temp: %s %s %s", e.second.uid.c_str(),
        e.second.channelName.c_str(), maskSecret(e.second.token).c_str());
    r.destUids.push_back(e.second.uid);
    r.channelNames.push_back(e.second.channelName);
    r.tokens.push_back(e.second.token);
  }
  log(LOG_FILTER_INFO, "[cmr] sendUpdateDestChannelRequest request: %s", jpacker::jpack(masked(r)).c_str());
  if (mChannel) mChannel->sendMessage(jpacker::jpack(r));
  arm(mUpdateTimer, kUpdateMs, &CrossChannelManager::updateTimeout);
}

void CrossChannelManager::sendStartPacketTransferRequest() {
  protocol::PPacketTransferControl r;
  fill(r);
  log(LOG_FILTER_INFO, "[cmr] sendStartPacketTransferRequest request: %s", jpacker::jpack(masked(r)).c_str());
  if (mChannel) mChannel->sendMessage(jpacker::jpack(r));
  arm(mResponseTimer, kResponseMs, &CrossChannelManager::responseTimeout);
}

void CrossChannelManager::sendStopPacketTransferRequest() {
  if (mCurrentState != 2 && mCurrentCommand != kOutOfSync) {
    log(LOG_FILTER_INFO, "[cmr] not connect to wroker no need to sendStopPacketTransferRequest ");
    stopCrossChannelManager();
    return;
  }
  for (int copy = 0; copy < 3; ++copy) {
    protocol::PPacketTransferControl r;
    fill(r);
    r.command = "StopPacketTransfer";
    log(LOG_FILTER_INFO, "[cmr] sendStopPacketTransferRequest request: %s", jpacker::jpack(masked(r)).c_str());
    if (mChannel) mChannel->sendMessage(jpacker::jpack(r));
  }
  arm(mStopTimer, kStopMs, &CrossChannelManager::sendStopPacketTimeout);
}

void CrossChannelManager::sendVideoProfile() {
  protocol::PSetVideoProfile r;
  fill(r);
  r.width = mSentWidth;
  r.height = mSentHeight;
  log(LOG_FILTER_INFO, "[cmr] sendVideoProfile request: %s", jpacker::jpack(masked(r)).c_str());
  if (mChannel) mChannel->sendMessage(jpacker::jpack(r));
  arm(mVideoProfileTimer, kVideoProfileMs, &CrossChannelManager::videoProfileTimeout);
}

void CrossChannelManager::sendReconnectRequest() {
  if (mCurrentState != 2) {
    log(LOG_FILTER_INFO, "[cmr] not connect to wroker ever no need to reconnect ");
    mStopDirect = true;
    notifyCrossChannelInteractive(mCurrentCommand, 2);
    return;
  }
  protocol::PReconnect r;
  fill(r);
  log(LOG_FILTER_INFO, "[cmr] sendReconnectRequest request: %s", jpacker::jpack(masked(r)).c_str());
  if (mChannel) mChannel->sendMessage(jpacker::jpack(r));
  arm(mReconnectRequestTimer, kReconnectRequestMs, &CrossChannelManager::reconnectRequestTimeout);
}

void CrossChannelManager::sendHeartbeat() {
  if (mHeartbeatMisses > 29) {
    log(LOG_FILTER_ERROR, "[cmr]  workermanager heartbeat check error %u", mHeartbeatMisses);
    mStopDirect = true;
    notifyCrossChannelInteractive(mCurrentCommand, 2);
    return;
  }
  if (mChannel) {
    protocol::PPacketHeartbeat r;
    r.appId = call_.applicationId();
    r.cname = call_.channelName();
    r.uid = std::to_string(call_.localUid());
    r.sid = call_.sessionId();
    r.ts = clock_.steadyMs();
    r.requestId = getRequestId();
    mChannel->sendMessage(jpacker::jpack(r));
  }
  ++mHeartbeatMisses;
}

// ---- answers ------------------------------------------------------------------

void CrossChannelManager::onPacket(WorkerManagerChannel*, const std::string& command, std::string& json) {
  if (command == "serverResponse")
    dealWithResponse(json);
  else if (command == "serverStatus")
    dealWithCallbackStatus(json);
  else if (command == "pong")
    dealWithHeartbeat(json);
}

void CrossChannelManager::dealWithHeartbeat(const std::string& json) {
  protocol::PHeartbeatResponse r;
  jpacker::junpack(r, json);
  if (r.command == "pong") mHeartbeatMisses = 0;
}

void CrossChannelManager::dealWithResponse(const std::string& json) {
  protocol::PCrossChannelResponse r;
  jpacker::junpack(r, json);
  log(LOG_FILTER_INFO, "[cmr] dealWithCallbackResponse %s %s", r.command.c_str(), r.serverResponse.command.c_str());
  if (mCurrentCommand == kIdle) {
    log(LOG_FILTER_WARN, "[cmr] dealWithCallbackResponse status not right");
    return;
  }
  if (r.code != 200) {
    log(LOG_FILTER_WARN, "[cmr] dealWithCallbackResponse code error: %s: %u, %s, %s", managerAddress().c_str(),
        static_cast<unsigned>(r.code), r.reason.c_str(), getStateEnumDescription(mCurrentCommand));
    notifyCrossChannelInteractive(mCurrentCommand, 1);
    return;
  }
  if (r.serverResponse.result == 2) {
    mCurrentCommand = kOutOfSync;
    log(LOG_FILTER_WARN, "[cmr] dealWithCallbackResponse result warning and need restart state: %s: %u,%s",
        managerAddress().c_str(), static_cast<unsigned>(r.code), r.serverResponse.command.c_str());
    sendStopPacketTransferRequest();
    return;
  }
  if (r.serverResponse.result != 0) {
    log(LOG_FILTER_ERROR, "[cmr] dealWithCallbackResponse result error: %s: %u, %u,%s", managerAddress().c_str(),
        static_cast<unsigned>(r.code), static_cast<unsigned>(r.serverResponse.result),
        r.serverResponse.command.c_str());
    notifyCrossChannelInteractive(mCurrentCommand, 1);
    return;
  }
  const int inner = getStateEnumFromString(r.serverResponse.command);
  log(LOG_FILTER_INFO, "[cmr] dealWithCallbackResponse normal: %u: %s, %d %s", static_cast<unsigned>(r.code),
      r.reason.c_str(), inner, r.serverResponse.command.c_str());
  switch (inner) {
    case kSdkProfile:
    case kSrcChannel:
    case kSrcUserId:
    case kDestChannel:
    case kPacketTransfer:
    case kReconnecting:
      mResponseTimer.reset();
      break;
    default:
      break;
  }
  switch (inner) {
    case kSdkProfile:
      mCurrentCommand = kSrcUserId;
      sendSetSourceChannelRequest();
      log(LOG_FILTER_INFO, "[cmr] response  set sdk response check ok ");
      break;
    case kSrcChannel:
      notifyCrossChannelEvent(kSrcAccepted);
      arm(mStatusTimer, kResponseMs, &CrossChannelManager::responseTimeout);
      log(LOG_FILTER_INFO, "[cmr] response join src channel response check ok ");
      break;
    case kSrcUserId:
      if (mCurrentCommand == kSrcUserId) {
        log(LOG_FILTER_INFO, "[cmr] response setSourceUserId response check ok ");
        mCurrentCommand = kDestChannel;
        sendSetDestChannelRequest();
      }
      break;
    case kDestChannel:
      arm(mStatusTimer, kUpdateMs, &CrossChannelManager::responseTimeout);
      log(LOG_FILTER_INFO, "[cmr] response join dest channel response check ok ");
      break;
    case kUpdateDest:
      if (mNewDestChannels) {
        arm(mStatusTimer, kUpdateMs, &CrossChannelManager::responseTimeout);
      } else {
        notifyCrossChannelEvent(kUpdateDone);
        mCurrentCommand = kPacketTransfer;
        log(LOG_FILTER_INFO, "[cmr] no need update callback channel");
      }
      log(LOG_FILTER_INFO, "[cmr] response update dest channel response check ok ");
      mUpdateTimer.reset();
      break;
    case kPacketTransfer:
      mCurrentCommand = kPacketTransfer;
      notifyNormalState(2, 0);
      notifyCrossChannelEvent(kTransferStarted);
      if (updateVideoProfile()) {
        log(LOG_FILTER_INFO, "[cmr] sendVideoProfile width: %d ,height: %d ", mSentWidth, mSentHeight);
        sendVideoProfile();
      }
      log(LOG_FILTER_INFO, "[cmr] response interactive packet transfer check ok ");
      break;
    case kStop:
      if (mCurrentCommand == kOutOfSync) {
        log(LOG_FILTER_WARN, "[cmr] response leave dest status out sync and restart");
        stopCrossChannelManager();
        mCurrentCommand = kIdle;
        initWorker();
      } else {
        mCurrentCommand = kIdle;
        log(LOG_FILTER_INFO, "[cmr] response stop packet transfer response check ok");
        mStopResendCount = 0;
        if (mCurrentState == 2) notifyNormalState(0, 0);
        stopCrossChannelManager();
      }
      mStopTimer.reset();
      break;
    case kVideoProfile:
      mVideoProfileTimer.reset();
      log(LOG_FILTER_INFO, "[cmr] response set video profile check ok ");
      notifyCrossChannelEvent(kVideoProfileAccepted);
      break;
    case kReconnecting:
      if (mCurrentCommand == kReconnecting) {
        mCurrentCommand = kReconnected;
        mReconnectRequestCount = 0;
        notifyCrossChannelEvent(kSrcAccepted);
        log(LOG_FILTER_INFO, "[cmr] response reconnect response check ok ");
        mReconnectRequestTimer.reset();
        mReconnectTimer.reset();
      }
      break;
    default:
      break;
  }
}

void CrossChannelManager::dealWithCallbackStatus(const std::string& json) {
  protocol::PCrossChannelStatus r;
  jpacker::junpack(r, json);
  log(LOG_FILTER_INFO, "[cmr] dealWithCallbackStatus %u %s %s", static_cast<unsigned>(r.code), r.command.c_str(),
      r.serverStatus.command.c_str());
  if (mCurrentCommand == kIdle) {
    log(LOG_FILTER_WARN, "[cmr] dealWithCallbackStatus status not right");
    return;
  }
  if (r.code != 200) {
    log(LOG_FILTER_WARN, "[cmr] dealWithCallbackStatus code error: %s: %u, %s,%s", managerAddress().c_str(),
        static_cast<unsigned>(r.code), r.reason.c_str(), r.serverStatus.command.c_str());
    if (r.code == 503) {
      log(LOG_FILTER_WARN, "[cmr] callback status.code = 503,server disconnect normal error");
      return;
    }
    if (r.code == 501) {
      // The worker restarts the relay on its side: reconnect, no failure.
      log(LOG_FILTER_INFO, "[cmr] callback status.code = 501,server internal error reconnect");
      mSuppressNotify = true;
      for (auto& e : mDestChannels) e.second.joinState = kNotJoined;
      sendReconnectRequest();
      return;
    }
    notifyCrossChannelInteractive(mCurrentCommand, 1);
    return;
  }
  if (r.serverStatus.state != 0) {
    log(LOG_FILTER_ERROR, "[cmr] dealWithCallbackStatus state error: %s: %u,  %d ,%u, %s", managerAddress().c_str(),
        static_cast<unsigned>(r.code), r.serverStatus.state, static_cast<unsigned>(mCurrentCommand),
        r.serverStatus.command.c_str());
    notifyCrossChannelInteractive(mCurrentCommand, 1);
    return;
  }
  const int inner = getStateEnumFromString(r.serverStatus.command);
  log(LOG_FILTER_INFO, "[cmr] callback status is %s ,%d ,%u ,%s", r.serverStatus.command.c_str(), inner,
      static_cast<unsigned>(mCurrentCommand), r.serverStatus.channelName.c_str());
  switch (inner) {
    case kSrcChannel:
      mStatusTimer.reset();
      mCurrentCommand = kSrcUserId;
      log(LOG_FILTER_INFO, "[cmr] callback srcChannel status check ok ");
      notifyCrossChannelEvent(kSrcJoined);
      sendSetSourceUserIdRequest();
      break;
    case kDestChannel:
      log(LOG_FILTER_INFO, "[cmr] callback join destChannel status check ok %s", r.serverStatus.channelName.c_str());
      checkIsAllChannelDealed(r.serverStatus.channelName, true);
      break;
    case kLeaveDest:
      log(LOG_FILTER_INFO, "[cmr] callback leave destChannel status check ok %s", r.serverStatus.channelName.c_str());
      checkIsAllChannelDealed(r.serverStatus.channelName, false);
      break;
    case kPacketTransfer:
      log(LOG_FILTER_INFO, "[cmr] callback interactive packet transfer check ok ");
      break;
    case kVideoPacket:
      log(LOG_FILTER_INFO, "[cmr] callback video packet received status check ok ");
      notifyCrossChannelEvent(kVideoReceived);
      break;
    case kAudioPacket:
      log(LOG_FILTER_INFO, "[cmr] callback audio packet received status check ok ");
      notifyCrossChannelEvent(kAudioReceived);
      break;
    case kSrcTokenExpired:
      log(LOG_FILTER_INFO, "[cmr] callback src token privilege did expire check ok ");
      notifyCrossChannelInteractive(mCurrentCommand, 10);
      break;
    case kDestTokenExpired:
      log(LOG_FILTER_INFO, "[cmr] callback dest token privilege did expire check ok ");
      notifyCrossChannelInteractive(mCurrentCommand, 11);
      break;
    case kStop:
      log(LOG_FILTER_INFO, "[cmr] callback stop cross channel check ok ");
      break;
    default:
      break;
  }
}

bool CrossChannelManager::checkAllChannelState() const {
  bool removed = true, dest = true;
  for (const auto& e : mRemovedChannels) removed = removed && e.second.joinState == kNotJoined;
  for (const auto& e : mDestChannels) dest = dest && e.second.joinState == kJoined;
  log(LOG_FILTER_INFO, "[cmr] checkAllChannelState for  removeFlag %d destFlag %d", removed ? 1 : 0, dest ? 1 : 0);
  return removed && dest;
}

void CrossChannelManager::checkIsAllChannelDealed(const std::string& name, bool joined) {
  std::map<std::string, channelInfo>& map = joined ? mDestChannels : mRemovedChannels;
  log(LOG_FILTER_INFO, joined ? "[cmr] updateDestChannelJoinState for  channelName %s"
                              : "[cmr] updateLeavedChannel for  channelName %s",
      name.c_str());
  auto it = map.find(name);
  if (it == map.end()) {
    log(LOG_FILTER_ERROR, joined ? "[cmr] updateDestChannelState failed for not find channelName %s"
                                 : "[cmr] updateRemovedChannelState failed for not find channelName %s",
        name.c_str());
    notifyCrossChannelInteractive(mCurrentCommand, 9);
    return;
  }
  it->second.joinState = joined ? kJoined : kNotJoined;
  log(LOG_FILTER_INFO, joined ? "[cmr] updateDestChannelState ok for  channelName %s"
                              : "[cmr] updateRemovedChannelState ok for  channelName %s",
      name.c_str());
  const bool done = checkAllChannelState();
  log(LOG_FILTER_INFO, "[cmr] checkIsAllChannelDealed flag %d ", done ? 1 : 0);
  if (!done) return;
  mStatusTimer.reset();
  if (mCurrentCommand == kUpdateDest) {
    notifyCrossChannelEvent(kUpdateDone);
    mCurrentCommand = kPacketTransfer;
    log(LOG_FILTER_INFO, "[cmr] checkIsAllChannelDealed update channel ok");
  } else if (mCurrentCommand != kReconnected) {
    notifyCrossChannelEvent(kAllDestJoined);
    sendStartPacketTransferRequest();
    log(LOG_FILTER_INFO, "[cmr] all joined channel ok");
  }
}

// ---- video profile -------------------------------------------------------------

bool CrossChannelManager::updateVideoProfile() {
  if (!call_.getVideoProfileOptions(mVideoOptions)) return false;
  mCurrentWidth = std::max(mVideoOptions.width, mVideoOptions.height);
  mCurrentHeight = std::min(mVideoOptions.width, mVideoOptions.height);
  if (mCurrentWidth == mSentWidth && mCurrentHeight == mSentHeight) return false;
  mSentWidth = mCurrentWidth;
  mSentHeight = mCurrentHeight;
  log(LOG_FILTER_INFO, "[cmr] updateVideoProfile success state %u ,handle :%d, width: %d ,height: %d",
      static_cast<unsigned>(mCurrentState), mCurrentCommand, mSentWidth, mSentHeight);
  return true;
}

void CrossChannelManager::onVideoProfileChanged() {
  log(LOG_FILTER_INFO, "[cmr] onVideoProfileChanged always print width: %d ,height: %d ", mCurrentWidth,
      mCurrentHeight);
  if (mCurrentState == 2 && updateVideoProfile()) {
    log(LOG_FILTER_INFO, "[cmr] onVideoProfileChanged  sendVideoProfile width: %d ,height: %d ", mSentWidth,
        mSentHeight);
    sendVideoProfile();
  }
}

void CrossChannelManager::videoProfileTimeout() {
  log(LOG_FILTER_WARN, "[cmr] video_profile response out time status %u,", static_cast<unsigned>(mCurrentState));
  if (mCurrentState == 2) sendVideoProfile();
}

// ---- time-outs ----------------------------------------------------------------

void CrossChannelManager::responseTimeout() {
  if (mCurrentCommand != kPacketTransfer && mCurrentCommand != kReconnected) mStopDirect = true;
  mInitWorkerCount = 0;
  mInitWorkerTimer.reset();
  mStatusTimer.reset();
  mReconnectRequestTimer.reset();
  mReconnectRequestCount = 0;
  log(LOG_FILTER_ERROR, "[cmr] response out time status %u, %d", static_cast<unsigned>(mCurrentState),
      mCurrentCommand);
  notifyCrossChannelInteractive(mCurrentCommand, 2);
}

void CrossChannelManager::updateTimeout() {
  mStopDirect = true;
  mInitWorkerCount = 0;
  mInitWorkerTimer.reset();
  mStatusTimer.reset();
  mReconnectRequestTimer.reset();
  mReconnectRequestCount = 0;
  log(LOG_FILTER_ERROR, "[cmr] updateOutTime status %u, %d", static_cast<unsigned>(mCurrentState), mCurrentCommand);
  notifyCrossChannelInteractive(mCurrentCommand, 2);
}

void CrossChannelManager::reconnectRequestTimeout() {
  if (mReconnectRequestCount > 14) {
    log(LOG_FILTER_WARN, "[cmr] reconnectRequest  out time and try to reconnect failed ");
    responseTimeout();
    return;
  }
  log(LOG_FILTER_INFO, "[cmr] reconnectRequest time out and try to reconnect %u", mReconnectRequestCount);
  sendReconnectRequest();
  ++mReconnectRequestCount;
}

void CrossChannelManager::sendStopPacketTimeout() {
  if (mStopResendCount < 10) {
    ++mStopResendCount;
    log(LOG_FILTER_INFO, "[cmr] sendStopPacket time out and try to reSend %u", mStopResendCount);
    sendStopPacketTransferRequest();
    return;
  }
  notifyCrossChannelInteractive(mCurrentCommand, 8);
  log(LOG_FILTER_INFO, "[cmr] sendStopPacket time out and try to reconnect failed");
  mStopResendCount = 0;
  stopCrossChannelManager();
}

void CrossChannelManager::reconnectTimeout() {
  log(LOG_FILTER_ERROR, "[cmr]  reconnectTimeout");
  notifyCrossChannelInteractive(mCurrentCommand, 2);
  stopCrossChannelManager();
}

// ---- channel codes and network ---------------------------------------------------

void CrossChannelManager::onCode(WorkerManagerChannel*, const WorkerManagerErrorCode& code) {
  log(LOG_FILTER_INFO, "[cmr] CrossChannelManager onCode since uncoverable error %s ,status %u",
      WorkerManagerChannel::getCodeDescription(code), static_cast<unsigned>(mCurrentCommand));
  if (mCurrentCommand == kIdle) {
    log(LOG_FILTER_WARN, "[cmr] CrossChannelManager onCode status not right");
    return;
  }
  bool retry = false;
  switch (code) {
    case kWmUdpBindError:
    case kWmTcpError:
      log(LOG_FILTER_WARN, "[cmr] worker manager tcpConnectionError error channel addr %s error code : %u ",
          managerAddress().c_str(), static_cast<unsigned>(code));
      retry = true;
      break;
    case kWmTimeout:
    case kWmNoCommand:
      log(LOG_FILTER_WARN, "[cmr] worker connect error channel addr %s error code : %u ", managerAddress().c_str(),
          static_cast<unsigned>(code));
      retry = true;
      break;
    case kWmServerError:
      log(LOG_FILTER_WARN, "[cmr] worker manager connect error channel addr %s error code : %u ",
          managerAddress().c_str(), static_cast<unsigned>(code));
      retry = true;
      break;
    case kWmInvalidArgument:
    case kWmNoWorkerRequest:
      log(LOG_FILTER_ERROR, "[cmr] stopped since uncoverable error %s", WorkerManagerChannel::getCodeDescription(code));
      break;
    case kWmNoAvailableServer:
    case kWmNoTcpPort:
    case kWmNoValidIp:
    case kWmTooFast:
    case kWmTempError:
      log(LOG_FILTER_WARN, "[cmr] worker manager kServerTempError addr %s error code : %u ", managerAddress().c_str(),
          static_cast<unsigned>(code));
      break;
    default:
      break;
  }
  log(LOG_FILTER_INFO, "[cmr] server onCode tryToReconnect %d  mCurrentState %d", retry ? 1 : 0, mCurrentState);
  if (!retry || (mCurrentState != 1 && mCurrentState != 2) || mNetworkDown) return;
  log(LOG_FILTER_WARN, "[cmr] try to reconnect worker for network disconnect");
  if (mChannel) mChannel->cleanup();
  mCurrentCommand = kReconnecting;
  mHeartbeatMisses = 0;
  mHeartbeatTimer.reset();
  initWorker();
}

void CrossChannelManager::onNetworkChanged(bool ipLayerChanged, int oldType, int newType) {
  if (mCurrentCommand == kIdle) return;
  log(LOG_FILTER_INFO, "[cmr] onNetworkChanged ipLayerChanged:%d,oldNetworkType:%d,newNetworkType:%d",
      ipLayerChanged ? 1 : 0, oldType, newType);
  const bool down = newType == 0 || newType == -1;
  if (mobile(oldType) || (wired(oldType) && down)) {
    log(LOG_FILTER_WARN, "[cmr] network disconnect");
    mCurrentCommand = kReconnecting;
    mHeartbeatTimer.reset();
    mStatusTimer.reset();
    arm(mReconnectTimer, kReconnectMs, &CrossChannelManager::reconnectTimeout);
    if (mChannel) mChannel->cleanup();
    notifyCrossChannelEvent(kNetworkLost);
    mNetworkDown = true;
  }
  const bool wasDown = oldType == 0 || oldType == -1;
  if ((wasDown && wired(newType)) || mobile(newType)) {
    if (mCurrentCommand != kIdle) {
      log(LOG_FILTER_INFO, "[cmr] network reconnect");
      mReconnectTimer.reset();
      initWorker();
    }
    mNetworkDown = false;
  }
}

// ---- update and stop -------------------------------------------------------------

bool CrossChannelManager::checkDestChannelsNeedUpdate(const std::map<std::string, channelInfo>& updated) {
  mNewDestChannels = false;
  bool change = false;
  for (const auto& e : updated) {
    log(LOG_FILTER_INFO, "[cmr] checkDestChannelsNeedUpdate a channel %s", e.first.c_str());
    if (mDestChannels.count(e.first) == 0) {
      mNewDestChannels = true;
      log(LOG_FILTER_INFO, "[cmr] checkDestChannelsNeedUpdate a channel is not in old list");
      change = true;
      break;
    }
  }
  log(LOG_FILTER_INFO, "[cmr] checkDestChannelsNeedUpdate update channel size is %d, dest channel size is %d",
      static_cast<int>(updated.size()), static_cast<int>(mDestChannels.size()));
  if (updated.size() != mDestChannels.size()) {
    log(LOG_FILTER_INFO, "[cmr] checkDestChannelsNeedUpdate update channel size is not equal old list");
    change = true;
  }
  return change;
}

void CrossChannelManager::updateAllDestChannels(const std::map<std::string, channelInfo>& updated) {
  mRemovedChannels.clear();
  for (auto it = mDestChannels.begin(); it != mDestChannels.end();) {
    if (updated.count(it->first) == 0) {
      log(LOG_FILTER_INFO, "[cmr] updateAllDestChannels dest chennal is allow to erase");
      mRemovedChannels[it->first] = it->second;
      it = mDestChannels.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& e : updated)
    if (mDestChannels.count(e.first) == 0) mDestChannels[e.first] = e.second;
  auto print = [](const std::map<std::string, channelInfo>& map) {
    for (const auto& e : map)
      log(LOG_FILTER_INFO, "[cmr] printChannelInfo %s, %s, %s ,%d", e.second.channelName.c_str(), e.second.uid.c_str(),
          maskSecret(e.second.token).c_str(), e.second.joinState);
  };
  log(LOG_FILTER_INFO, "[cmr] update print destChannels");
  print(mDestChannels);
  log(LOG_FILTER_INFO, "[cmr] update print removedChannels");
  print(mRemovedChannels);
}

int CrossChannelManager::updateChannelMediaRelay(const rtc::protocol::CmdCrossChannelInfos& infos) {
  if (infos.destInfos.empty() || infos.destInfos.size() > 4) {
    log(LOG_FILTER_ERROR, "[cmr] dest channel size error");
    return 5;
  }
  if (mCurrentCommand == kOutOfSync || mCurrentCommand == kUpdateDest || mCurrentCommand == kReconnecting) {
    log(LOG_FILTER_ERROR, "[cmr] updateChannelMediaRelay state not right %d", mCurrentCommand);
    notifyCrossChannelEvent(kUpdateWrongStep);
    return 5;
  }
  std::map<std::string, channelInfo> updated;
  for (const rtc::protocol::CmdChannelInfo& d : infos.destInfos) {
    if (missing(d.channelName)) {
      log(LOG_FILTER_INFO, "[cmr] dest channel name is null");
      notifyCrossChannelEvent(kUpdateNullName);
      return 5;
    }
    channelInfo& e = updated[d.channelName];
    e.channelName = d.channelName;
    e.uid = std::to_string(d.uid);
    e.token = missing(d.token) ? call_.channelKey() : d.token;
    e.joinState = kNotJoined;
  }
  if (!checkDestChannelsNeedUpdate(updated)) {
    log(LOG_FILTER_ERROR, "[cmr] update channels is the same as old channels");
    notifyCrossChannelEvent(kUpdateUnchanged);
    return 5;
  }
  updateAllDestChannels(updated);
  mCurrentCommand = kUpdateDest;
  log(LOG_FILTER_INFO, "[cmr] try to sendUpdateDestChannelRequest");
  sendUpdateDestChannelRequest();
  log(LOG_FILTER_INFO, "[cmr] updateChannelMediaRelay srcChannel %s,srcToken %s,srcUid %s ,destChannel size %d,",
      mSrcChannelName.c_str(), maskSecret(mSrcToken).c_str(), mSrcUid.c_str(), static_cast<int>(mDestChannels.size()));
  return 0;
}

void CrossChannelManager::stopCrossChannel() {
  mSuppressNotify = false;
  if (mStopRequested) {
    log(LOG_FILTER_WARN, "[cmr] refused stopCrossChannel %d", 1);
    return;
  }
  mStopRequested = true;
  log(LOG_FILTER_INFO, "[cmr] stopCrossChannel to deal");
  if (mCurrentCommand == kReconnecting && mCurrentState != 2) {
    mCurrentCommand = kIdle;
    stopCrossChannelManager();
    notifyNormalState(0, 0);
    return;
  }
  mStopResendCount = 0;
  sendStopPacketTransferRequest();
}

void CrossChannelManager::cancelAllTimers() {
  mHeartbeatTimer.reset();
  mResponseTimer.reset();
  mStopTimer.reset();
  mUpdateTimer.reset();
  mReconnectRequestTimer.reset();
  mReconnectTimer.reset();
  mInitWorkerTimer.reset();
  mStatusTimer.reset();
  mVideoProfileTimer.reset();
}

void CrossChannelManager::stopCrossChannelManager() {
  log(LOG_FILTER_INFO, "[cmr] stopCrossChannelManager");
  mHeartbeatMisses = 0;
  mSentWidth = 0;
  cancelAllTimers();
  mSdkProfileSent = false;
  mStopRequested = false;
  if (mChannel) {
    log(LOG_FILTER_INFO, "[cmr] stopCrossChannelManager workerManagerChannel clear");
    mChannel->cleanup();
  }
  mCurrentCommand = kIdle;
  mCurrentState = 0;
}

void CrossChannelManager::onLeaveChannel() {
  log(LOG_FILTER_INFO, "[cmr] onLeaveChannel current state %u", static_cast<unsigned>(mCurrentState));
  mCurrentCommand = kIdle;
  mSuppressNotify = false;
  stopCrossChannelManager();
}

}  // namespace base
}  // namespace tavro
