// Joining, switching and leaving a channel, the local user account, user
// information, the token, the channel profile and the client role.
#include <cstring>

#include "ITavroService.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/call/engine_command_records.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/tavro_service.h"
#include "rtc_sdk/src/report/api_tracer.h"
#include "rtc_sdk/src/report/report_service.h"

namespace tavro {
namespace rtc {

using commons::cjson::JsonWrapper;

namespace {

std::string text(const char* s) { return s ? s : ""; }

// Every character but the first two and the last two becomes '*'.
std::string maskedAppId(const std::string& id) {
  std::string out = id;
  for (size_t i = 2; i + 2 < out.size(); ++i) out[i] = '*';
  return out;
}

void traceApi(RtcContext& context, const JsonWrapper& record) {
  if (base::ApiTracer* tracer = context.getServiceContext().getApiTracer())
    tracer->trace(record.toString(false), true, false);
}

}  // namespace

int RtcEngine::joinChannel(const char* token, const char* channelId, const char* info, unsigned int uid) {
  if (!started_.load() || !context_) return -7;
  if (!token && context_->getServiceContext().appId().empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to join: Invalid app id or token");
    return -2;
  }
  if (!base::TavroService::isValidChannelName(text(channelId))) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to join: Invalid channel name");
    return -102;
  }
  int build = 0;
  const char* version = base::ITavroServiceEx::getSdkVersion(&build);
  commons::log(commons::LOG_FILTER_INFO, "API call to join channel '%s' uid %u, SDK ver %s build %d, device info '%s'",
               text(channelId).c_str(), uid, version, build, context_->getServiceContext().deviceInfo().c_str());
  protocol::CmdJoinChannel record;
  record.startTs = static_cast<int64_t>(commons::monotonic_ms());
  record.channelKey = text(token);
  record.channelName = text(channelId);
  record.info = text(info);
  record.uid = uid;
  return postTask([this, record]() mutable {
    JsonWrapper trace;
    trace.setObjectType();
    trace.setStringValue("rtc.api.join_channel", record.channelName.c_str());
    trace.setUIntValue("uid", record.uid);
    traceApi(*context_, trace);
    if (record.channelKey.empty()) record.channelKey = context_->getServiceContext().appId();
    if (base::ReportService* reports = context_->getServiceContext().getReportService()) reports->resetStat();
    CallContext* call = context_->getCallContext();
    const int result = call ? call->joinChannel(record) : -7;
    context_->notification().onApiCallExecuted(result, "rtc.api.join_channel", nullptr);
  });
}

int RtcEngine::joinChannelWithUserAccount(const char* token, const char* channelId, const char* userAccount) {
  if (!started_.load() || !context_) return -7;
  if (!token && context_->getServiceContext().appId().empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to join channel with user account: Invalid app id or token");
    return -2;
  }
  if (!base::TavroService::isValidUserAccount(text(userAccount))) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to join channel with user account: Invalid user account");
    return -134;
  }
  if (!base::TavroService::isValidChannelName(text(channelId))) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to join channel with user account: Invalid channel name");
    return -102;
  }
  int build = 0;
  const char* version = base::ITavroServiceEx::getSdkVersion(&build);
  commons::log(commons::LOG_FILTER_INFO,
               "API call to join channel '%s' with user account '%s', SDK ver %s build %d, devide info '%s'",
               text(channelId).c_str(), text(userAccount).c_str(), version, build,
               context_->getServiceContext().deviceInfo().c_str());
  protocol::CmdJoinChannel record;
  record.startTs = static_cast<int64_t>(commons::monotonic_ms());
  record.channelKey = text(token);
  record.channelName = text(channelId);
  record.userAccount = text(userAccount);
  return postTask([this, record]() mutable {
    JsonWrapper trace;
    trace.setObjectType();
    trace.setStringValue("rtc.api.join_channel_with_user_account", record.channelName.c_str());
    trace.setStringValue("userAccount", record.userAccount.c_str());
    traceApi(*context_, trace);
    if (record.channelKey.empty()) record.channelKey = context_->getServiceContext().appId();
    if (base::ReportService* reports = context_->getServiceContext().getReportService()) reports->resetStat();
    CallContext* call = context_->getCallContext();
    const int result = call ? call->joinChannel(record) : -7;
    context_->notification().onApiCallExecuted(result, "rtc.api.join_channel_with_user_account", nullptr);
  });
}

int RtcEngine::switchChannel(const char* token, const char* channelId) {
  if (!started_.load() || !context_) return -7;
  if (!token && context_->getServiceContext().appId().empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to switchChannel: Invalid app id or token");
    return -2;
  }
  if (!base::TavroService::isValidChannelName(text(channelId))) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to switchChannel: Invalid channel name");
    return -102;
  }
  int build = 0;
  const char* version = base::ITavroServiceEx::getSdkVersion(&build);
  commons::log(commons::LOG_FILTER_INFO, "API call to switch channel '%s', SDK ver %s build %d, device info '%s'",
               text(channelId).c_str(), version, build, context_->getServiceContext().deviceInfo().c_str());
  protocol::CmdJoinChannel record;
  record.startTs = static_cast<int64_t>(commons::monotonic_ms());
  record.channelKey = text(token);
  record.channelName = text(channelId);
  return postTask([this, record]() mutable {
    JsonWrapper trace;
    trace.setObjectType();
    trace.setStringValue("rtc.api.switch_channel", record.channelName.c_str());
    traceApi(*context_, trace);
    if (record.channelKey.empty()) record.channelKey = context_->getServiceContext().appId();
    CallContext* call = context_->getCallContext();
    const int result = call ? call->switchChannel(record) : -7;
    context_->notification().onApiCallExecuted(result, "rtc.api.switch_channel", nullptr);
  });
}

int RtcEngine::leaveChannel() {
  if (!started_.load() || !context_) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to leave channel");
  return postTask([this] {
    JsonWrapper trace("\"rtc.api.leave_channel\"");
    traceApi(*context_, trace);
    CallContext* call = context_->getCallContext();
    const int result = call ? call->leaveChannel() : -7;
    commons::flush_log();
    context_->notification().onApiCallExecuted(result, "rtc.api.leave_channel", nullptr);
  });
}

// ---- channel media relay ----

int RtcEngine::crossChannelInfos2Cmd(const ChannelMediaRelayConfiguration& configuration,
                                     protocol::CmdCrossChannelInfos& infos) {
  if (!configuration.srcInfo || !configuration.destInfos || configuration.destCount == 0) return -2;
  const ChannelRelayInfo& src = *configuration.srcInfo;
  if (src.channelName) infos.srcInfo.channelName = src.channelName;
  if (src.token) infos.srcInfo.token = src.token;
  infos.srcInfo.uid = src.uid;
  for (int i = 0; i < configuration.destCount; ++i) {
    const ChannelRelayInfo& dest = configuration.destInfos[i];
    if (!dest.channelName) return -2;
    protocol::CmdChannelInfo info;
    info.channelName = dest.channelName;
    info.token = dest.token ? dest.token : "";
    info.uid = dest.uid;
    infos.destInfos.push_back(std::move(info));
  }
  return 0;
}

int RtcEngine::startChannelMediaRelay(const ChannelMediaRelayConfiguration& configuration) {
  if (!started_.load() || !context_) return -7;
  protocol::CmdCrossChannelInfos infos;
  if (crossChannelInfos2Cmd(configuration, infos) != 0) return -2;
  return postTask([this, infos] {
    CallContext* call = context_->getCallContext();
    const int result = call ? call->startChannelMediaRelay(infos) : -7;
    context_->notification().onApiCallExecuted(result < 0 ? -result : result, "rtc.api.start_media_relay", nullptr);
  });
}

int RtcEngine::updateChannelMediaRelay(const ChannelMediaRelayConfiguration& configuration) {
  if (!started_.load() || !context_) return -7;
  protocol::CmdCrossChannelInfos infos;
  if (crossChannelInfos2Cmd(configuration, infos) != 0) return -2;
  return postTask([this, infos] {
    CallContext* call = context_->getCallContext();
    const int result = call ? call->updateChannelMediaRelay(infos) : -7;
    context_->notification().onApiCallExecuted(result < 0 ? -result : result, "rtc.api.update_media_relay", nullptr);
  });
}

int RtcEngine::stopChannelMediaRelay() {
  if (!started_.load() || !context_) return -7;
  return postTask([this] {
    CallContext* call = context_->getCallContext();
    const int result = call ? call->stopChannelMediaRelay() : -7;
    context_->notification().onApiCallExecuted(result < 0 ? -result : result, "rtc.api.stop_media_relay", nullptr);
  });
}

// Publishing and injection are not part of this system.
int RtcEngine::addPublishStreamUrl(const char* /*url*/, bool /*transcoding*/) { return 0; }
int RtcEngine::removePublishStreamUrl(const char* /*url*/) { return 0; }
int RtcEngine::setLiveTranscoding(const LiveTranscoding& /*transcoding*/) { return 0; }
int RtcEngine::addInjectStreamUrl(const char* /*url*/, const InjectStreamConfig& /*config*/) { return 0; }
int RtcEngine::addInjectStreamUrl2(const char* /*url*/, protocol::CmdInjectStreamConfig& /*config*/) { return 0; }
int RtcEngine::removeInjectStreamUrl(const char* /*url*/) { return 0; }

// ---- handlers, observers and call state ----

bool RtcEngine::registerEventHandler(IRtcEngineEventHandler* eventHandler) {
  if (!started_.load() || !context_) return false;
  return postTask([this, eventHandler] { context_->notification().registerEventHandler(eventHandler, false); }) == 0;
}

bool RtcEngine::unregisterEventHandler(IRtcEngineEventHandler* eventHandler) {
  if (!started_.load() || !context_) return false;
  return postTask([this, eventHandler] { context_->notification().unregisterEventHandler(eventHandler); }) == 0;
}

int RtcEngine::registerPacketObserver(IPacketObserver* observer) {
  if (!started_.load() || !context_) return -7;
  context_->setPacketObserver(observer);
  postTask([this] {
    JsonWrapper trace("\"rtc.api.register_packet_observer\"");
    traceApi(*context_, trace);
  });
  return 0;
}

int RtcEngine::registerMediaMetadataObserver(IMetadataObserver* observer, IMetadataObserver::METADATA_TYPE type) {
  if (!started_.load() || !context_) return -7;
  const int rc = context_->setMetadataObserver(observer, type);
  postTask([this] {
    JsonWrapper trace("\"rtc.api.registerMediaMetadataObserver\"");
    traceApi(*context_, trace);
  });
  return rc;
}

CONNECTION_STATE_TYPE RtcEngine::getConnectionState() {
  int state = CONNECTION_STATE_DISCONNECTED;
  if (!started_.load() || !context_) return static_cast<CONNECTION_STATE_TYPE>(state);
  JsonWrapper result;
  const int rc = awaitTask(
      [this] {
        JsonWrapper answer;
        if (CallContext* call = context_->getCallContext()) answer.setIntValue(call->getConnectionState());
        return answer;
      },
      &result);
  if (rc == 0 && result.isValid() && result.isInt()) state = result.getIntValue(state);
  return static_cast<CONNECTION_STATE_TYPE>(state);
}

int RtcEngine::setAppType(AppType appType) {
  if (!started_.load() || !context_) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to setAppType");
  const int type = static_cast<int>(appType);
  return postTask([this, type] { context_->getServiceContext().setAppType(type); });
}

int RtcEngine::setRemoteUserPriority(unsigned int uid, PRIORITY_TYPE priority) {
  if (!started_.load() || !context_) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to setRemoteUserPriority uid %u priority %d", uid,
               static_cast<int>(priority));
  const int p = static_cast<int>(priority);
  return postTask([this, uid, p] {
    if (CallContext* call = context_->getCallContext()) call->setRemoteUserPriority(uid, p);
    context_->notification().onApiCallExecuted(0, "rtc.api.set_remote_user_priority", nullptr);
  });
}

// ---- echo and last-mile tests ----

int RtcEngine::startEchoTest() {
  if (!started_.load() || !context_) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to start echo test");
  return postTask([this] {
    JsonWrapper trace("\"rtc.api.start_echo_test\"");
    traceApi(*context_, trace);
    CallContext* call = context_->getCallContext();
    const int result = call ? call->startEchoTest() : -7;
    context_->notification().onApiCallExecuted(result < 0 ? -result : result, "rtc.api.start_echo_test", nullptr);
  });
}

int RtcEngine::startEchoTest(int interval) {
  if (!started_.load() || !context_) return -7;
  if (interval < 2 || interval > 10) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to start echo test invalid argument: %d should in [%d, %d]",
                 interval, 2, 10);
    return -2;
  }
  // The setting is posted ahead of the echo task, so it applies first.
  const int rc = setIntParameter("rtc.echo_test_interval", interval);
  return rc != 0 ? rc : startEchoTest();
}

int RtcEngine::stopEchoTest() {
  if (!started_.load() || !context_) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to stop echo test");
  return postTask([this] {
    JsonWrapper trace("\"rtc.api.stop_echo_test\"");
    traceApi(*context_, trace);
    CallContext* call = context_->getCallContext();
    const int result = call ? call->stopEchoTest() : -7;
    commons::flush_log();
    context_->notification().onApiCallExecuted(result < 0 ? -result : result, "rtc.api.stop_echo_test", nullptr);
  });
}

int RtcEngine::enableLastmileTest() {
  if (!started_.load() || !context_) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to enable network test");
  return setBoolParameter("rtc.lastmile_test", true);
}

int RtcEngine::disableLastmileTest() {
  if (!started_.load() || !context_) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to disable network test");
  return setBoolParameter("rtc.lastmile_test", false);
}

int RtcEngine::startLastmileProbeTest(const LastmileProbeConfig& config) {
  if (!started_.load() || !context_) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to startLastmileProbeTest");
  const LastmileProbeConfig copy = config;
  return postTask([this, copy] {
    if (CallContext* call = context_->getCallContext())
      call->doStartLastmileProbeTest(copy.probeUplink, copy.probeDownlink, copy.expectedUplinkBitrate,
                                     copy.expectedDownlinkBitrate);
  });
}

int RtcEngine::stopLastmileProbeTest() {
  if (!started_.load() || !context_) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to stopLastmileProbeTest");
  return postTask([this] {
    if (CallContext* call = context_->getCallContext()) call->doStopLastmileProbeTest();
  });
}

int RtcEngine::registerLocalUserAccount(const char* appId, const char* userAccount) {
  if (!started_.load() || !context_) return -7;
  const std::string id = appId ? std::string(appId) : context_->getServiceContext().appId();
  if (!appId && id.empty()) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to registerLocalUserAccount: Invalid app id");
    return -101;
  }
  if (!base::TavroService::isValidUserAccount(text(userAccount))) {
    commons::log(commons::LOG_FILTER_ERROR, "API call to registerLocalUserAccount: Invalid user account");
    return -134;
  }
  const std::string account = text(userAccount);
  commons::log(commons::LOG_FILTER_INFO, "API call to registerLocalUserAccount, user account: %s, appId: %s",
               account.c_str(), maskedAppId(id).c_str());
  return postTask([this, id, account] {
    JsonWrapper trace;
    trace.setObjectType();
    trace.setStringValue("rtc.api.register_local_user_account", id.c_str());
    trace.setStringValue("user_account", account.c_str());
    traceApi(*context_, trace);
    CallContext* call = context_->getCallContext();
    const int result = call ? call->registerLocalUserAccount(id, account) : -7;
    context_->notification().onApiCallExecuted(result, "rtc.api.register_local_user_account", nullptr);
  });
}

int RtcEngine::getUserInfoByUid(unsigned int uid, UserInfo* userInfo) {
  if (!started_.load() || !context_) return -7;
  if (!userInfo) return -2;
  std::shared_ptr<IUserAccountLookup> accounts = context_->userAccounts();
  return accounts && accounts->GetUserInfoByUid(uid, userInfo) ? 0 : -113;
}

int RtcEngine::getUserInfoByUserAccount(const char* userAccount, UserInfo* userInfo) {
  if (!started_.load() || !context_) return -7;
  if (!userInfo) return -2;
  if (!userAccount || !*userAccount) return -134;
  std::shared_ptr<IUserAccountLookup> accounts = context_->userAccounts();
  return accounts && accounts->GetUserInfoByUserAccount(userAccount, userInfo) ? 0 : -113;
}

int RtcEngine::renewToken(const char* token) {
  if (!token) return -2;
  if (!started_.load()) return -7;
  commons::log(commons::LOG_FILTER_INFO, "API call to renewToken");
  return setStringParameter("rtc.renew_token", token);
}

int RtcEngine::setChannelProfile(CHANNEL_PROFILE_TYPE profile) {
  setParameters(profile == 1 ? "{\"rtc.allow_communication_fallback\":false}"
                             : "{\"rtc.allow_communication_fallback\":true}");
  setIntParameter("rtc.user_set_channel_profile", profile);
  return 0;
}

int RtcEngine::setClientRole(CLIENT_ROLE_TYPE role) {
  if (role != 1 && role != 2) return -2;
  commons::log(commons::LOG_FILTER_INFO, "API call to setClientRole %d", static_cast<int>(role));
  return setIntParameter("rtc.client_role", role);
}

}  // namespace rtc
}  // namespace tavro
