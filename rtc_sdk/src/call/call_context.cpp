#include "rtc_sdk/src/call/call_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/ap/time_consumption/time_consumption_reporter.h"
#include "rtc_sdk/src/base/dns_parser_stat.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/network_tester.h"
#include "rtc_sdk/src/base/udp_server.h"
#include "rtc_sdk/src/base/utils.h"
#include "rtc_sdk/src/call/call_context_impl.h"
#include "rtc_sdk/src/call/peer_context.h"
#include "rtc_sdk/src/report/api_tracer.h"
#include "rtc_sdk/src/report/log_reporter.h"
#include "rtc_sdk/src/report/report_service.h"
#include "rtc_sdk/src/call/call_manager.h"
#include "rtc_sdk/src/call/peer_manager.h"

namespace tavro {
namespace rtc {

using commons::cjson::JsonWrapper;
using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {

constexpr const char* kProbeFile = "__io.tavro.tmpfile__";
constexpr uint64_t kLogFileLimit = 524288;

CallServiceCreators& creatorStore() {
  static CallServiceCreators creators;
  return creators;
}

// Stores a value in a slot without running its observer or filter.
template <typename Slot>
void storeQuietly(Slot& slot, cJSON* node) {
  slot.base::template ParameterHelper<typename Slot::value_type>::onSetParameter(slot.key(), node);
  cJSON_Delete(node);
}

// Applies one member to the registry silently (no API-call notification, no
// parameter log line, no original value).
void applySilently(CallContext::Impl& d, const char* key, cJSON* value) {
  JsonWrapper object;
  object.setObjectType();
  object.addItemToObject(key, value);
  d.host.applyCallParameters(object, true, "");
}

bool inCall(const CallContext::Impl& d) { return d.mode == CallContext::kInCall; }

// Probe a directory for writing: exclusive create of a fresh file, never
// following a link planted under the probe's name, then removed again.
bool currentDirectoryWritable() {
  const int fd = ::open(kProbeFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(kProbeFile);
  return true;
}

}  // namespace

std::string maskSecret(const std::string& text) {
  if (text.size() <= 4) return text;
  std::string out = text;
  for (size_t i = 2; i + 2 < out.size(); ++i) out[i] = '*';
  return out;
}

bool isServerSettableKey(const std::string& key) {
  auto starts = [&](const char* p) { return key.compare(0, std::strlen(p), p) == 0; };
  auto ends = [&](const char* s) {
    const size_t n = std::strlen(s);
    return key.size() >= n && key.compare(key.size() - n, n, s) == 0;
  };
  static const char* const kDenied[] = {
      "rtc.log_file",        "rtc.report_server",     "rtc.proxy_server",    "rtc.enable_proxy",
      "rtc.renew_token",     "rtc.udp_port_range",    "rtc.test_config_service",
      "rtc.upload_log_request", "rtc.offline_upload_server_path", "rtc.online_upload_server_path",
      "rtc.ice_list2",
      // Media keys that name a file to write.
      "che.video.start_rtp_dump", "che.video.start_video_file", "che.video.render.profiling.path",
  };
  for (const char* k : kDenied)
    if (key == k) return false;
  if (starts("rtc.api.") || starts("rtc.encryption.")) return false;
  if (ends("_list") || ends("_port") || ends("_port_list") || ends("_path")) return false;
  return true;
}

void installCallServiceCreators(const CallServiceCreators& creators) { creatorStore() = creators; }
const CallServiceCreators& callServiceCreators() { return creatorStore(); }

// ---- the call layer's private operations --------------------------------

namespace {

void addMediaEngineRef(CallContext& cc) {
  CallContext::Impl& d = cc.impl();
  d.mediaEngineRefs = d.mediaEngineRefs == -1 ? 1 : d.mediaEngineRefs + 1;
  log(LOG_FILTER_INFO, "addRef of media engine, ref=%d", d.mediaEngineRefs);
  if (!d.mediaEngine && callServiceCreators().mediaEngine) d.mediaEngine = callServiceCreators().mediaEngine(cc);
}

void delMediaEngineRef(CallContext& cc) {
  CallContext::Impl& d = cc.impl();
  --d.mediaEngineRefs;
  log(LOG_FILTER_INFO, "delRef of media engine, ref=%d", d.mediaEngineRefs);
  if (d.mediaEngineRefs <= 0) {
    d.mediaEngine.reset();
    d.mediaEngineRefs = 0;
  }
}

void onMediaEngineModeChanged(CallContext::Impl& d, bool mode) {
  if (d.mediaEngine) d.mediaEngine->onApplicationModeChanged(mode);
}

void markUnset(protocol::CmdSetVideoEncoderConfiguration& c);
int onVideoProfileChanged(CallContext::Impl& d, int profile, bool swap);

void setAudioDelayOnMediaEngine(CallContext::Impl& d) {
  if (!d.mediaEngine) return;
  AudioNetOptions options;
  options.minPlayoutDelay = d.params.audio.audioMinPlayoutDelay;
  log(LOG_FILTER_INFO, "[cc] media engine min playout delay %d ms", options.minPlayoutDelay);
  d.mediaEngine->setAudioNetOptions(options);
}

bool initializeChannelProfileAndClientRoleSettings(CallContext& cc, int profile, int role) {
  CallContext::Impl& d = cc.impl();
  const bool unified = d.unifiedMode || d.params.misc.forceUnifiedCommunicationMode.value();
  log(LOG_FILTER_INFO, "initializeChannelProfileAndClientRoleSettings profile %d role %d unified %d", profile,
      role, unified ? 1 : 0);
  int32_t& audio = d.params.audio.audioMinPlayoutDelay;
  int32_t& video = d.params.video.videoMinPlayoutDelay;
  if (profile == 0 || profile == 2) {
    audio = unified ? 350 : 0;
    video = unified ? 350 : 500;
    // In a call only the audience default's mute is lifted: left in force, a
    // call that fell back to communication would never send.
    if (d.uid == 0 || d.defaultMutedAudio) cc.muteLocalAudioStream(false);
    if (d.uid == 0 || d.defaultMutedVideo) cc.muteLocalVideoStream(false);
  } else if (profile == 1 && (role == 1 || role == 2)) {
    const bool audience = role == 2;
    audio = video = audience ? 1000 : 350;
    if (!d.localDataSet->audioMutedDuringChange()) cc.muteLocalAudioStream(audience);
    if (!d.localDataSet->videoMutedDuringChange()) cc.muteLocalVideoStream(audience);
  } else {
    return false;
  }
  const int configured = d.params.misc.minPlayoutDelay.value();
  if (configured >= 0) {
    audio = video = configured;
    log(LOG_FILTER_INFO, "[cc] min playout delay set to %d ms", configured);
  }
  setAudioDelayOnMediaEngine(d);
  return true;
}

bool hasProfileDefault(const CallContext::Impl& d) {
  const int profile = d.params.misc.channelProfile.value();
  return profile == 0 || profile == 2 || (profile == 1 && (d.clientRole == 1 || d.clientRole == 2));
}

void stopClientRoleChange(CallContext::Impl& d) { d.localDataSet->stopClientRoleChange(); }

int onRequestChangeClientRole(CallContext& cc, int& role) {
  CallContext::Impl& d = cc.impl();
  base::INotification& n = d.host.callNotification();
  const bool suppressed = n.isApiCallNotificationSuppressed();
  n.suppressApiCallNotification(true);
  int result = 0;
  if (d.params.misc.channelProfile.value() == 0) {
    result = base::kParamNotHandled;
  } else if (d.channelKey.empty()) {
    cc.onClientRoleChanged(role);
  } else if (role != 1 && role != 2) {
    result = -1;
  } else if (d.callManager) {
    d.localDataSet->startClientRoleChange();
    d.callManager->sendClientRoleChangeReq();
  }
  n.suppressApiCallNotification(suppressed);
  return result;
}

void dropSlot(CallContext::Impl& d, base::ParameterBase& slot) {
  slot.disconnect();
  d.slots.removeSlot(&slot);
}

void setupChannelProfile(CallContext& cc, int profile) {
  CallContext::Impl& d = cc.impl();
  if (profile == 1) {
    d.params.video.localMirrored.connect(&d.slots, [&d](const bool&) { onMediaEngineModeChanged(d, true); },
                                         false);
    d.params.misc.clientRole.connect(&d.slots, [&cc](int& role) { return onRequestChangeClientRole(cc, role); });
    initializeChannelProfileAndClientRoleSettings(cc, 1, d.clientRole);
  } else if (profile == 0 || profile == 2) {
    dropSlot(d, d.params.video.localMirrored);
    dropSlot(d, d.params.misc.clientRole);
    initializeChannelProfileAndClientRoleSettings(cc, profile, d.clientRole);
    onMediaEngineModeChanged(d, false);
  }
}

void setupCommunicationMode(CallContext& cc) {
  CallContext::Impl& d = cc.impl();
  const int profile = d.params.misc.channelProfile.value();
  setupChannelProfile(cc, profile);
  if (profile == 0 || profile == 2)
    d.signals.communicationModeChanged.emit(d.unifiedMode || d.params.misc.forceUnifiedCommunicationMode.value());
}

void onAudioStatusChanged(CallContext::Impl& d) {
  const bool disabled = !d.params.audio.enabled.value() || (d.joined && d.params.audio.paused.value());
  log(LOG_FILTER_INFO, "onAudioStatusChanged %s audio", disabled ? "disable" : "enable");
  applySilently(d, "che.disable.audio", cJSON_CreateBool(disabled));
}

void initializeMinPlayoutDelay(CallContext::Impl& d, int delay) {
  if (!hasProfileDefault(d)) return;
  if (delay > 4000) {
    log(LOG_FILTER_WARN,
        "API set min play out delay %d ms, max than the max of dejitter support use 4s instead.", delay);
    delay = 4000;
    storeQuietly(d.params.misc.minPlayoutDelay, cJSON_CreateNumber(delay));
  } else {
    log(LOG_FILTER_INFO, "API set min play out delay %d ms", delay);
  }
  d.params.audio.audioMinPlayoutDelay = delay;
  d.params.video.videoMinPlayoutDelay = delay;
  setAudioDelayOnMediaEngine(d);
  d.signals.minPlayoutDelayChanged.emit(delay);
}

int onEncryptionMode(CallContext::Impl& d, std::string& mode) {
  if (inCall(d)) return -5;
  std::string lower = mode;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  static const char* const kModes[] = {"",           "aes-128-xts", "aes-256-xts", "aes-128-ecb",
                                       "aes-128-gcm", "aes-256-gcm", "sm4-128-ecb"};
  for (const char* m : kModes)
    if (lower == m) {
      mode = lower;
      return 0;
    }
  return -2;
}

// Made on the first proxy setting; null without a creator.
IProxyManager* ensureProxyManager(CallContext& cc) {
  CallContext::Impl& d = cc.impl();
  if (!d.proxyManager && callServiceCreators().proxyManager) d.proxyManager = callServiceCreators().proxyManager(cc);
  return d.proxyManager.get();
}

int onUdpPortRange(CallContext::Impl& d, int low, int high) {
  if (inCall(d) || low <= 0) return -2;
  if (high <= 65535 && low < high && !d.portAllocator) {
    d.portAllocator = std::make_shared<commons::port_allocator>(static_cast<unsigned short>(low),
                                                                 static_cast<unsigned short>(high));
    if (base::ReportService* reports = d.host.callReportService()) reports->setPortAllocator(d.portAllocator);
    if (base::INetworkTester* tester = d.host.callNetworkTester()) tester->setPortAllocator(d.portAllocator);
    if (base::APManager* ap = d.host.callAPManager()) ap->setPortAllocator(d.portAllocator);
    if (d.userAccountClient) d.userAccountClient->setPortAllocator(d.portAllocator);
    if (d.proxyManager) d.proxyManager->setPortAllocator(d.portAllocator);
    return 0;
  }
  return -2;  // a range is set once per engine
}

void onVideoPreview(CallContext& cc, bool start) {
  CallContext::Impl& d = cc.impl();
  base::INotification& n = d.host.callNotification();
  if (d.mode != CallContext::kIdle) {
    log(LOG_FILTER_ERROR, "API call failed to %s video preview due to not in idle mode", start ? "start" : "stop");
    return;
  }
  log(LOG_FILTER_INFO, "API call to %s video preview", start ? "start" : "stop");
  if (start) {
    addMediaEngineRef(cc);
    if (d.mediaEngine) d.signals.enableVideo.emit(true);
    n.onApiCallExecuted(0, "rtc.api.start_preview", nullptr);
    return;
  }
  if (d.mediaEngine && d.mediaEngine->isVideoCapturing()) {
    delMediaEngineRef(cc);
    if (d.mediaEngine) d.signals.enableVideo.emit(false);
    n.onApiCallExecuted(0, "rtc.api.stop_preview", nullptr);
  } else {
    n.onApiCallExecuted(1, "rtc.api.stop_preview", nullptr);
  }
}

// Collects and uploads the log for a request: the online target in a call,
// the offline one otherwise.
void onUploadLogRequest(CallContext& cc, const std::string& requestId) {
  CallContext::Impl& d = cc.impl();
  log(LOG_FILTER_INFO, "[callcontext] upload log");
  base::LogReporter* reporter = d.host.callLogReporter();
  if (!reporter) return;
  base::LogCollectData data;
  const bool online = inCall(d);
  if (online) {
    data.cname = d.channelName;
    data.cid = d.cid;
    data.uid = d.uid;
    const auto& target = d.params.network.onlineUploadServerPath;
    reporter->SetOnlineUploadServerPath(target.first(), target.second(), target.third());
  } else {
    const auto& target = d.params.network.offlineUploadServerPath;
    reporter->SetOfflineUploadServerPath(target.first(), target.second(), target.third());
  }
  reporter->CollectLog(data, requestId, cc.reportSid(), online);
}

// The log reporter's uploads reach the call reporter's reports.
void setLogReporterCallbacks(CallContext& cc) {
  base::LogReporter* reporter = cc.impl().host.callLogReporter();
  if (!reporter) return;
  base::ReportCallbacks callbacks;
  callbacks.uploadStarted = [&cc](uint32_t session, base::LogCollectData& data) {
    if (callServiceCreators().logUploadStarted) callServiceCreators().logUploadStarted(cc, session, data);
  };
  callbacks.uploadEnded = [&cc](uint32_t session, int code, base::LogCollectData& data) {
    if (callServiceCreators().logUploadEnded) callServiceCreators().logUploadEnded(cc, session, code, data);
  };
  reporter->SetReportCallbacks(std::move(callbacks));
}

void attachHandlers(CallContext& cc) {
  CallContext::Impl& d = cc.impl();
  CallParameterCollection& p = d.params;
  base::ParameterHasSlots* o = &d.slots;
  base::INotification& n = d.host.callNotification();
  p.misc.reportCustomizedData.connect(o, [&cc](const commons::cjson::JsonWrapper& v) { cc.onReportCustomizedData(v); },
                                      false);
  p.network.lastmileTest.connect(o, [&cc, &n](const bool& on) {
    const int result = cc.doLastmileTest(on);
    n.onApiCallExecuted(result, on ? "rtc.api.enable_lastmile_test" : "rtc.api.disable_lastmile_test", nullptr);
  }, false);
  p.video.profile.connect(o, [&d](int& profile, bool& swap) { return onVideoProfileChanged(d, profile, swap); });
  p.video.preview.connect(o, [&cc](const bool& v) { onVideoPreview(cc, v); }, false);
  p.video.audiencePreview.connect(o, [&d](const bool& v) { d.signals.audienceVideoPreview.emit(v); }, false);
  p.audio.enabled.connect(o, [&d, &n](const bool& v) {
    onAudioStatusChanged(d);
    log(LOG_FILTER_INFO, "API call to %s audio", v ? "enable" : "disable");
    d.dataSet->updateSubscribedStreams();
    d.signals.enableAudio.emit(v);
    n.onApiCallExecuted(0, v ? "rtc.api.enable_audio" : "rtc.api.disable_audio", nullptr);
  }, false);
  p.audio.paused.connect(o, [&d, &n](const bool& v) {
    onAudioStatusChanged(d);
    log(LOG_FILTER_INFO, "API call to %s audio", v ? "paused" : "resumed");
    d.dataSet->updateSubscribedStreams();
    d.signals.enableAudio.emit(!v);
    n.onApiCallExecuted(0, v ? "rtc.api.pause_audio" : "rtc.api.resume_audio", nullptr);
  }, false);
  p.audio.muteMe.connect(o, [&cc, &d](const bool& v) {
    d.defaultMutedAudio = false;
    cc.setLocalMuteAudioState(v, d.defaultPriority);
    d.signals.muteAudio.emit(v);
  }, false);
  p.video.enabled.connect(o, [&d, &n](const bool& v) {
    log(LOG_FILTER_INFO, "API call to %s video", v ? "enable" : "disable");
    d.dataSet->updateSubscribedStreams();
    d.signals.enableVideo.emit(v);
    n.onApiCallExecuted(0, v ? "rtc.api.enable_video" : "rtc.api.disable_video", nullptr);
  }, false);
  p.video.muteMe.connect(o, [&cc, &d](const bool& v) {
    d.defaultMutedVideo = false;
    cc.setLocalMuteVideoState(v, d.defaultPriority);
    d.signals.muteVideo.emit(v);
  }, false);
  p.audio.mutePeers.connect(o, [&d](const bool& v) {
    d.dataSet->updateSubscribedStreams();
    d.signals.muteAllPeersAudio.emit(v);
  }, false);
  p.audio.setDefaultMutePeers.connect(o, [&d](const bool&) { d.dataSet->updateSubscribedStreams(); }, false);
  p.video.mutePeers.connect(o, [&d](const bool& v) {
    d.dataSet->updateSubscribedStreams();
    d.signals.muteAllPeersVideo.emit(v);
  }, false);
  p.video.setDefaultMutePeers.connect(o, [&d](const bool&) { d.dataSet->updateSubscribedStreams(); }, false);
  p.video.setRemoteDefaultVideoStreamType.connect(o, [&d, &n](int& type) {
    if (d.mode != CallContext::kIdle) {
      log(LOG_FILTER_WARN, "Failed to SetRemoteDefaultVideoStreamType, since it's not in idle");
      return -5;
    }
    log(LOG_FILTER_INFO, "API call to SetRemoteDefaultVideoStreamType: %d", type);
    // A filter runs before the value is kept: store it first, so the data
    // set reads the new type.
    storeQuietly(d.params.video.setRemoteDefaultVideoStreamType, cJSON_CreateNumber(type));
    d.dataSet->updateSubscribedStreams();
    n.onApiCallExecuted(0, "rtc.api.set_remote_default_video_stream_type", nullptr);
    return 0;
  });
  p.video.customProfile.connect(o, [&cc](const commons::cjson::JsonWrapper& v) { cc.onSetCustomVideoProfile(v); },
                              false);
  p.misc.encryptionMode.connect(o, [&d](std::string& mode) { return onEncryptionMode(d, mode); });
  p.misc.channelProfile.connect(o, [&cc, &d](int& profile) {
    if (inCall(d)) return -5;
    if (static_cast<unsigned>(profile) > 2) return -2;
    storeQuietly(d.params.misc.channelProfile, cJSON_CreateNumber(profile));
    cc.revalidateVideoParameters();
    setupChannelProfile(cc, profile);
    return 0;
  });
  p.misc.minPlayoutDelay.connect(o, [&d](const int& v) { initializeMinPlayoutDelay(d, v); }, false);
  p.misc.maxPlayoutDelay.connect(o, [&d](const int& v) {
    log(LOG_FILTER_INFO, "API set max play out delay %d ms", v);
    d.params.audio.audioMaxPlayoutDelay = v;
  }, false);
  p.network.udpPortRange.connect(o, [&d](int& low, int& high) { return onUdpPortRange(d, low, high); });
  p.network.proxyServer.connect(o, [&cc, &d](int& type, std::string& host, int& port) {
    IProxyManager* proxy = ensureProxyManager(cc);
    if (!proxy || !d.params.network.enableProxy.value()) return -2;
    return proxy->setProxyConfig(type, host, port);
  });
  p.network.enableProxy.connect(o, [&cc, &d](const bool& on) {
    IProxyManager* proxy = ensureProxyManager(cc);
    if (!proxy) return;
    const auto& stored = d.params.network.proxyServer;
    if (on)
      proxy->setProxyConfig(stored.first(), stored.second(), stored.third());
    else
      proxy->setProxyConfig(4, "", 0);
  }, false);
  p.misc.uploadLogRequest.connect(o, [&cc](const std::string& requestId) { onUploadLogRequest(cc, requestId); },
                                  false);
  p.network.reportServer.connect(o, [&d](std::string& address, int& port) {
    if (base::ReportService* reports = d.host.callReportService()) reports->setDebugReportServer(address, port);
    return 0;
  });
  p.misc.enableApiTracer.connect(o, [&d](const bool& on) {
    if (base::ApiTracer* tracer = d.host.callApiTracer()) tracer->enable(on);
  }, false);
  p.network.apList.connect(o, [&d](const std::vector<std::string>& list) {
    if (base::APManager* ap = d.host.callAPManager())
      ap->updateDefaultAPList(std::list<std::string>(list.begin(), list.end()), d.params.network.apPort.value());
  });
  p.misc.preferIpv6.connect(o, [&d](const bool& prefer) {
    if (base::NetworkMonitor* monitor = d.host.callNetworkMonitor()) monitor->setPreferIpv6(prefer);
  }, false);
  p.network.pingInterval.connect(o, [&d](const int& v) { d.pingInterval = v; }, false);
  p.misc.testConfigService.connect(o, [&d](const commons::cjson::JsonWrapper&) {
    d.host.startCallConfigService(false);
  }, false);
}

void connectEngineSignals(CallContext& cc) {
  CallContext::SignalCollection& s = cc.impl().signals;
  sigslot::has_slots<>* r = &cc.impl().relay;
  s.signalStrength.connect(r, [&cc](int v) { cc.signalStrength.emit(v); });
  s.zeziEvent.connect(r, [&cc](const signal::ZeziEventData& e) { cc.zeziEvent.emit(e); });
  s.vurEvent.connect(r, [&cc](const signal::VurEventData& e) { cc.vurEvent.emit(e); });
  s.firstRemoteVideoDrawn.connect(
      r, [&cc](uint32_t uid, int w, int h, bool local, int elapsed) { cc.firstVideoFrame.emit(uid, w, h, local, elapsed); });
  s.audioReport.connect(r, [&cc](const protocol::PAudioReport_v4& a, const signal::AudioReportData2& b) {
    cc.audioReport.emit(a, b);
  });
  s.videoStats.connect(r, [&cc](const protocol::PVideoStats& v) { cc.videoStats.emit(v); });
  s.audioReceiveStatistics.connect(r, [&cc](uint32_t uid, const protocol::S2LInfo& i) {
    cc.audioListenerStats.emit(uid, i);
  });
  s.videoReceiveStatistics.connect(r, [&cc](uint32_t uid, const protocol::S2LInfo& i) {
    cc.videoListenerStats.emit(uid, i);
  });
  s.peerJoined.connect(r, [&cc](uint32_t uid, int elapsed) { cc.peerJoined.emit(uid, elapsed); });
  s.peerOffline.connect(r, [&cc](uint32_t uid, const std::string& a, int reason) { cc.peerOffline.emit(uid, a, reason); });
  s.remoteAudioMute.connect(r, [&cc](uint32_t uid, bool v) { cc.peerMuteAudio.emit(uid, v); });
  s.remoteVideoMute.connect(r, [&cc](uint32_t uid, bool v) { cc.peerMuteVideo.emit(uid, v); });
  s.remoteVideoEnable.connect(r, [&cc](uint32_t uid, bool v) { cc.peerEnableVideo.emit(uid, v); });
  s.remoteLocalVideoEnable.connect(r, [&cc](uint32_t uid, bool v) { cc.peerEnableLocalVideo.emit(uid, v); });
  s.dataStreamEvent.connect(r, [&cc](const signal::DataStreamEventData& e) { cc.dataStreamError.emit(e); });
  s.privilegeWillExpire.connect(r, [&cc](const protocol::PPrivilegeWillExpireRes& p) { cc.privilegeWillExpire.emit(p); });
  s.connectionStateChanged.connect(
      r, [&cc](CONNECTION_STATE_TYPE o, CONNECTION_STATE_TYPE n, CONNECTION_CHANGED_REASON_TYPE why, uint32_t ms) {
        cc.connectionState.emit(o, n, why, ms);
      });
  s.perfCounters.connect(r, [&cc](commons::perf_counter_data& d) { cc.inboundPerfCounters.emit(d); });
  s.perfCounters2.connect(r, [&cc](commons::perf_counter_data& d) { cc.outboundPerfCounters.emit(d); });
  cc.errorSignal.connect(r, [&s](int code, const std::string& text) { s.errorReported.emit(code, text); });
}

void clear(CallContext::Impl& d) {
  d.rtt = 0;
  d.cid = 0;
  d.uid = 0;
  d.startTime = 0;
  d.joined = d.unifiedMode = d.roleRaised = false;
  d.sid.clear();
  d.channelName.clear();
  d.channelKey.clear();
  d.dataSet->clear();
  d.localDataSet->clear();
  d.countryFlag = -1;
  d.loginStrategy = 2;
}

void applyConfigurationNow(CallContext::Impl& d, const std::string& text);
void setStoreParams(CallContext::Impl& d);
void setABTestConfiguration(CallContext::Impl& d, bool duringCall);

bool hasStartCallInEngine(const CallContext::Impl& d) {
  return d.callManager && d.callManager->hasStartCallInEngine();
}

void prepareSubscriptionState(CallContext& cc) {
  CallContext::Impl& d = cc.impl();
  if (d.subscription) return;
  const int base = d.defaultPriority;
  d.subscription.reset(new SubscriptionState(
      static_cast<SubscriptionPriority>(base), d.params.audio.muteMe.value(), d.params.video.muteMe.value(), 0,
      [&d, base](uint8_t oldMask, uint8_t newMask, SubscriptionPriority priority) {
        d.signals.localSubscriptionChange.emit(oldMask, newMask, priority);
        if (priority == base || priority == kSubscriptionPriorityInForce) return;
        const uint8_t video = kSubscribeLowVideo | kSubscribeHighVideo;
        if (!(newMask & video) && (oldMask & video)) d.host.notifyLocalPublishFallbackToAudioOnly(true);
        if ((newMask & video) && !(oldMask & video)) d.host.notifyLocalPublishFallbackToAudioOnly(false);
      }));
}

void emitABTestConfiguration(CallContext::Impl& d) {
  uint64_t stamp = d.host.callClock().wallMs();
  for (const signal::ABTestData& entry : d.abTests) {
    d.signals.abTestConfiguration.emit(entry, stamp);
    stamp -= 1000;
  }
}

void prepareContext(CallContext& cc, int mode, const protocol::CmdJoinChannel* cmd, bool switching) {
  CallContext::Impl& d = cc.impl();
  clear(d);
  cc.doLastmileTest(false);
  cc.doStopLastmileProbeTest();
  if (mode == CallContext::kInCall) {
    if (d.params.misc.channelProfile.value() == 1 && d.clientRole == 2) {
      cc.muteLocalAudioStream(true);
      cc.muteLocalVideoStream(true);
    }
    d.host.notifyStartCall();
  } else if (mode == CallContext::kInEchoTest) {
    d.startTime = static_cast<int64_t>(d.host.callClock().steadyMs());
  }
  d.mode = mode;
  if (cmd) {
    d.startTime = cmd->startTs;
    d.channelName = cmd->channelName;
    d.info = cmd->info;
    d.channelKey = cmd->channelKey;
    if (!d.presetSid.empty()) {
      d.sid = d.presetSid;
      d.presetSid.clear();
    } else {
      d.sid = commons::uuid();
    }
    d.cid = 0;
    d.uid = d.requestedUid = cmd->uid;
    if (!cmd->userAccount.empty()) {
      d.userAccount = cmd->userAccount;
      d.pendingJoin.reset(new protocol::CmdJoinChannel(*cmd));
    }
    log(LOG_FILTER_INFO, "***CALL BEGIN: appid:'%s' cname:'%s' info:'%s' sid:'%s'",
        maskSecret(d.host.callApplicationId()).c_str(), d.channelName.c_str(), d.info.c_str(), d.sid.c_str());
    d.reportingEnabled = true;
  } else {
    d.reportingEnabled = false;
  }
  if (!switching) addMediaEngineRef(cc);
  if (d.dnsStat) d.host.unregisterCallDnsObserver(d.dnsStat);
  d.dnsStat = std::make_shared<DnsParserStat>(
      [&d](const signal::DnsParserInfoData& info) { d.signals.dnsParserInfo.emit(info); },
      [&d] { return static_cast<int64_t>(d.host.callClock().steadyMs()); });
  d.host.registerCallDnsObserver(d.dnsStat);
  d.capabilityManager.reset();
  if (callServiceCreators().capabilityManager) {
    d.capabilityManager = callServiceCreators().capabilityManager(
        [&d](capability::Capabilities& lists) {
          return d.mediaEngine && d.mediaEngine->getEngineCapabilities(&lists) != 0;
        },
        [&d](const capability::Capabilities& lists) { d.signals.capabilitiesChanged.emit(lists); });
  }
  d.apClient.reset();
  if (base::APManager* ap = d.host.callAPManager()) {
    base::APManager::CallClientSettings settings;
    CallParameterCollection::Network& n = d.params.network;
    settings.vurList = [&n] { return n.vurList.values(); };
    settings.vurPort = [&n] { return n.vurPort.value(); };
    settings.stunList = [&n] { return n.stunList.values(); };
    settings.stunPort = [&n] { return n.stunPort.value(); };
    settings.loginStrategy = [&d] { return d.loginStrategy; };
    d.apClient = ap->prepareCallClient(std::move(settings));
  }
  d.peerTable = nullptr;
  d.peerManager.reset();
  {
    auto* peers = new PeerManager(cc, *d.offlinePeers);
    d.peerManager.reset(peers);
    d.peerTable = peers;
  }
  prepareSubscriptionState(cc);
  {
    std::lock_guard<std::mutex> guard(d.callManagerLock);
    if (callServiceCreators().callManager)
      d.callManager = callServiceCreators().callManager(cc);
    else
      d.callManager.reset(new CallManager(cc));
  }
  d.tracerManager.reset();
  if (callServiceCreators().tracerManager) d.tracerManager = callServiceCreators().tracerManager(cc);
  emitABTestConfiguration(d);
}

void cleanupContext(CallContext& cc, int mode, bool switching) {
  CallContext::Impl& d = cc.impl();
  d.pendingJoin.reset();
  d.userAccount.clear();
  d.tracerManager.reset();
  if (d.dnsStat) {
    d.host.unregisterCallDnsObserver(d.dnsStat);
    d.dnsStat.reset();
  }
  {
    std::lock_guard<std::mutex> guard(d.callManagerLock);
    d.callManager.reset();
  }
  d.subscription.reset();
  d.peerTable = nullptr;
  d.peerManager.reset();
  d.apClient.reset();
  d.capabilityManager.reset();
  if (!switching) delMediaEngineRef(cc);
  d.host.clearCallDataStreams();
  clear(d);
  d.mode = CallContext::kIdle;
  if (mode == CallContext::kInCall) {
    d.host.notifyEndCall();
    log(LOG_FILTER_INFO, "***CALL END");
  } else if (mode == CallContext::kInEchoTest) {
    d.host.notifyStopEchoTest();
    log(LOG_FILTER_INFO, "***ECHO TEST END");
  }
  cc.muteLocalAudioStream(false);
  cc.muteLocalVideoStream(false);
  CallParameterCollection& p = d.params;
  storeQuietly(p.audio.paused, cJSON_CreateFalse());
  storeQuietly(p.audio.mutePeers, cJSON_CreateFalse());
  storeQuietly(p.audio.setDefaultMutePeers, cJSON_CreateFalse());
  storeQuietly(p.video.mutePeers, cJSON_CreateFalse());
  storeQuietly(p.video.setDefaultMutePeers, cJSON_CreateFalse());
  storeQuietly(p.audio.mutePeer, nullptr);
  storeQuietly(p.video.mutePeer, nullptr);
  storeQuietly(p.video.setRemoteVideoStream, nullptr);
  storeQuietly(p.video.customProfile, nullptr);
  storeQuietly(p.video.setRemoteDefaultVideoStreamType, cJSON_CreateNumber(0));
  storeQuietly(p.misc.encryptionMasterKey, cJSON_CreateString(""));
  d.offlinePeers->clear();
  onAudioStatusChanged(d);
  if (!switching) cc.doLastmileTest(d.params.network.lastmileTest.value());
  if (!d.pendingConfiguration.empty()) {
    std::string text;
    text.swap(d.pendingConfiguration);
    applyConfigurationNow(d, text);
  }
  setStoreParams(d);
  setABTestConfiguration(d, false);
}

// Server-pushed members a server may not set are dropped with one line.
void dropServerOnlyMembers(JsonWrapper& object, const std::string& source) {
  if (!object.isObject()) return;
  std::string dropped;
  cJSON* m = object.node()->child;
  while (m) {
    cJSON* next = m->next;
    const std::string key = m->string ? m->string : "";
    if (!isServerSettableKey(key)) {
      dropped += dropped.empty() ? key : "," + key;
      cJSON_Delete(cJSON_DetachItemViaPointer(object.node(), m));
    }
    m = next;
  }
  if (!dropped.empty())
    log(LOG_FILTER_WARN, "[cc] %s configuration may not set %s: dropped", source.c_str(), dropped.c_str());
}

void applyServerParameters(CallContext::Impl& d, const std::string& text, const std::string& source) {
  JsonWrapper object(text.c_str());
  if (!object.isObject()) return;
  dropServerOnlyMembers(object, source);
  if (!object.node()->child) return;
  d.host.applyCallParameters(object, false, source);
}

void applyConfigurationNow(CallContext::Impl& d, const std::string& text) {
  std::string configs, version;
  if (!getValidConfigs(text, configs, version)) return;
  applyServerParameters(d, configs, "cds");
  d.configurationVersion = version;
}

void setStoreParams(CallContext::Impl& d) {
  if (d.storeApplied || hasStartCallInEngine(d)) return;
  for (const std::string& entry : d.storeParams) applyServerParameters(d, entry, "store");
  d.storeApplied = true;
}

void setABTestConfiguration(CallContext::Impl& d, bool duringCall) {
  if (d.abApplied) return;
  for (const signal::ABTestData& entry : d.abTests)
    if (!duringCall || entry.inCall) applyServerParameters(d, entry.value, "tds-" + entry.name + "-" + entry.key);
  if (!duringCall) d.abApplied = true;
}

int refuse(CallContext::Impl& d, int code) {
  d.host.notifyCallError(code);
  return -code;
}

}  // namespace

bool getValidConfigs(const std::string& text, std::string& configs, std::string& version) {
  configs.clear();
  version.clear();
  JsonWrapper doc(text.c_str());
  if (!doc.isObject() || !doc.isObject("configs") || !doc.isString("version")) return false;
  const char* v = doc.getStringValue("version", "");
  if (!v || !*v) return false;
  configs = doc.getObject("configs").toString();
  version = v;
  return true;
}

// ---- default handler ------------------------------------------------------

int CallContext::Impl::DefaultHandler::onSetParameter(const std::string& key, cJSON* const& value) {
  if (key == "rtc.log_file") {
    if (!cJSON_IsString(value) || !value->valuestring) return base::kParamBadType;
    const std::string path = value->valuestring;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      if (!currentDirectoryWritable()) {
        log(LOG_FILTER_WARN, "current directory is not writable");
        return -1;
      }
    } else if (slash > 0 && !commons::ensure_directory_exists(path.substr(0, slash))) {
      log(LOG_FILTER_WARN, "create log file directory failed");
      return -1;
    }
    commons::log_config::set_log_file(path.c_str(), kLogFileLimit);
    return 0;
  }
  if (key == "rtc.log_filter") {
    if (!cJSON_IsNumber(value)) return base::kParamBadType;
    commons::log_config::set_log_filters(static_cast<uint32_t>(value->valuedouble));
    return 0;
  }
  if (key == "rtc.log_size") {
    if (!cJSON_IsNumber(value) || value->valuedouble < 0) return base::kParamBadType;
    // 64-bit product: the 32-bit one wraps above 4 GiB.
    commons::log_config::set_log_file_size(static_cast<uint64_t>(value->valuedouble) * 1024ULL);
    return 0;
  }
  if (key == "rtc.api.clear_video_compositing_layout") return base::kParamBadType;
  if (key == "rtc.api.leave_channel") return owner_.leaveChannel();
  return base::kParamNotHandled;
}

int CallContext::Impl::DefaultHandler::onGetParameter(const std::string& key, const char*, JsonWrapper& out) {
  if (key == "rtc.call_id") {
    out.setStringValue(owner_.impl().sid.c_str());
    return 0;
  }
  if (key == "rtc.addref_media_engine" || key == "rtc.delref_media_engine") {
    if (key == "rtc.addref_media_engine")
      addMediaEngineRef(owner_);
    else
      delMediaEngineRef(owner_);
    out.setIntValue(0);
    return 0;
  }
  return base::kParamBadType;
}

// ---- the data set's views of the call ---------------------------------------

JsonWrapper readCallParameter(base::ConfigEngine& registry, const char* key) {
  JsonWrapper out;
  base::ParameterBase* slot = registry.findHandler(key);
  if (!slot) slot = registry.findHandler2(key);
  if (slot) slot->onGetParameter(key, nullptr, out);
  return out;
}

bool CallContext::Impl::StateReader::boolParameter(const char* key) const {
  JsonWrapper v = readCallParameter(registry_, key);
  return v.isValid() && v.getBooleanValue(false);
}

int CallContext::Impl::StateReader::intParameter(const char* key) const {
  JsonWrapper v = readCallParameter(registry_, key);
  return v.isValid() ? v.getIntValue(0) : 0;
}

int CallContext::Impl::StateReader::clientRole() const { return owner_.clientRole(); }

IVurPeerTable* CallContext::Impl::CurrentPeers::peers() const { return owner_.impl().peerTable; }

bool CallContext::Impl::CurrentPeers::setPeerVurDelay(uint32_t uid, uint16_t delayMs) {
  IVurPeerTable* p = peers();
  return p && p->setPeerVurDelay(uid, delayMs);
}

void CallContext::Impl::CurrentPeers::setLocalVurRtt(int rttMs) {
  if (IVurPeerTable* p = peers()) p->setLocalVurRtt(rttMs);
}

bool CallContext::Impl::CurrentPeers::getAllPeerStreamSubscriptions(
    std::unordered_map<uint32_t, uint32_t>& subscriptions) {
  IVurPeerTable* p = peers();
  return p && p->getAllPeerStreamSubscriptions(subscriptions);
}

bool CallContext::Impl::CurrentPeers::isPeerOnline(uint32_t uid) {
  IVurPeerTable* p = peers();
  return p && p->isPeerOnline(uid);
}

bool CallContext::Impl::CurrentPeers::getAudioResendList(uint32_t uid, int linkId, std::set<uint16_t>& seqs) {
  IVurPeerTable* p = peers();
  return p && p->getAudioResendList(uid, linkId, seqs);
}

bool CallContext::Impl::CurrentPeers::getPeerExpectedVideoStreamType(uint32_t uid, uint8_t& type,
                                                                     SubscriptionPriority priority) {
  if (IVurPeerTable* p = peers()) return p->getPeerExpectedVideoStreamType(uid, type, priority);
  type = 255;
  return false;
}

bool CallContext::Impl::CurrentPeers::getPeerStreamSubscriptions(uint32_t uid, uint32_t& flags) {
  IVurPeerTable* p = peers();
  return p && p->getPeerStreamSubscriptions(uid, flags);
}

void CallContext::Impl::CurrentPeers::syncStreamMessage(const protocol::PStreamMessageSync& packet) {
  if (IVurPeerTable* p = peers()) p->syncStreamMessage(packet);
}

void CallContext::Impl::CurrentPeers::updateUsersStreamInfo(const protocol::PUsersStreamInfoRes& res,
                                                            uint64_t serverTs, uint64_t ts) {
  if (IVurPeerTable* p = peers()) p->updateUsersStreamInfo(res, serverTs, ts);
}

void CallContext::Impl::CurrentPeers::dropUnlistedPeer(uint32_t uid) {
  if (IVurPeerTable* p = peers()) p->dropUnlistedPeer(uid);
}

bool CallContext::Impl::CurrentPeers::endedByBroadcast(uint32_t uid) {
  IVurPeerTable* p = peers();
  return p && p->endedByBroadcast(uid);
}

uint32_t CallContext::Impl::CurrentPeers::getVideoReceivedBytes(uint32_t uid) {
  IVurPeerTable* p = peers();
  return p ? p->getVideoReceivedBytes(uid) : 0;
}

void CallContext::Impl::CurrentPeers::updateVideoStats(const protocol::PRemoteVideoStat& stat) {
  if (IVurPeerTable* p = peers()) p->updateVideoStats(stat);
}

void CallContext::Impl::CurrentPeers::updateLocalVideoStats(const protocol::PLocalVideoStat& stat) {
  if (IVurPeerTable* p = peers()) p->updateLocalVideoStats(stat);
}

int CallContext::Impl::CurrentPeers::getPeerCount() {
  IVurPeerTable* p = peers();
  return p ? p->getPeerCount() : 0;
}

int CallContext::Impl::CurrentPeers::setPeerP2PDelay(uint32_t uid, uint16_t delayMs) {
  IVurPeerTable* p = peers();
  return p ? p->setPeerP2PDelay(uid, delayMs) : -1;
}

// ---- construction ---------------------------------------------------------

CallContext::Impl::Impl(CallContext& owner, ICallEngineContext& h, const std::string& dir)
    : host(h), configDir(dir), params(h.callParameters()), defaultHandler(owner) {}

CallContext::CallContext(ICallEngineContext& context, const std::string& configDir)
    : impl_(new Impl(*this, context, configDir)) {
  if (callServiceCreators().mediaEngineParameters)
    impl_->mediaParameters = callServiceCreators().mediaEngineParameters(*this);
  impl_->offlinePeers.reset(new OfflinePeerStateManager(*this));
  Impl& d = *impl_;
  d.stateReader.reset(new Impl::StateReader(*this, context.callParameters()));
  d.currentPeers.reset(new Impl::CurrentPeers(*this));
  d.dataSet.reset(new SyncDataSet(*d.stateReader, *d.currentPeers, d.sessionSignals));
  d.localDataSet.reset(new SyncLocalDataSet(d.sessionSignals));
  d.ownDataSet.reset(new Impl::PeerDataSet(*d.dataSet));
  d.peerDataSet = d.ownDataSet.get();
  if (callServiceCreators().videoEncoderProfile) impl_->videoProfile = callServiceCreators().videoEncoderProfile(*this);
  markUnset(impl_->apiEncoder);
  markUnset(impl_->customEncoder);
  connectEngineSignals(*this);
  attachHandlers(*this);
  setupCommunicationMode(*this);
  context.callParameters().setDefaultHandler(&impl_->defaultHandler);
  doLastmileTest(impl_->params.network.lastmileTest.value());
  setLogReporterCallbacks(*this);
  if (callServiceCreators().networkTestController)
    impl_->networkTestController = callServiceCreators().networkTestController(*this);
}

CallContext::~CallContext() {
  impl_->networkTestController.reset();
  resetToIdleMode();
  impl_->mediaEngine.reset();
  impl_->mediaEngineRefs = 0;
  if (base::LogReporter* reporter = impl_->host.callLogReporter()) reporter->SetReportCallbacks(base::ReportCallbacks());
  impl_->host.callParameters().setDefaultHandler(nullptr);
  impl_->tracerManager.reset();
  {
    std::lock_guard<std::mutex> guard(impl_->callManagerLock);
    impl_->callManager.reset();
  }
  impl_->peerTable = nullptr;
  impl_->peerManager.reset();
}

// ---- calls ------------------------------------------------------------------

namespace {

// A uid the application registered earlier carries its account into the join.
void prepareUserAccount(CallContext::Impl& d, protocol::CmdJoinChannel& cmd) {
  if (!d.userAccountClient || !cmd.userAccount.empty() || cmd.uid == 0) return;
  std::string account;
  if (d.userAccountClient->IsUserAccountRegistered(cmd.uid, cmd.channelKey, account))
    cmd.userAccount = account;
  else
    log(LOG_FILTER_WARN, "[cc] Can't find user account for uid: %u", cmd.uid);
}

// With an account the join waits for its registration.
int joinOrRegister(CallContext& cc, protocol::CmdJoinChannel& cmd) {
  CallContext::Impl& d = cc.impl();
  if (cmd.userAccount.empty()) return d.callManager ? d.callManager->joinChannel(cmd) : 0;
  cc.registerLocalUserAccount(cmd.channelKey, cmd.userAccount);
  return 0;
}

// A registration's answer: the application hears of it, and a join waiting
// for this account and key goes on (or fails) with it.
void onUserAccountResult(CallContext& cc, uint32_t uid, const std::string& account, const std::string& key,
                         bool notify, int32_t code) {
  CallContext::Impl& d = cc.impl();
  if (!notify) return;
  d.host.notifyLocalUserRegistered(uid, account);
  if (!d.pendingJoin || d.pendingJoin->channelKey != key || d.pendingJoin->userAccount != account) return;
  std::unique_ptr<protocol::CmdJoinChannel> cmd(std::move(d.pendingJoin));
  if (!d.callManager) return;
  if (code != 0) {
    d.callManager->onJoinChannelFailed(CONNECTION_CHANGED_INVALID_APP_ID);
    return;
  }
  cmd->uid = uid;
  d.uid = uid;
  d.callManager->joinChannel(*cmd);
}

}  // namespace

int CallContext::joinChannel(protocol::CmdJoinChannel& cmd) {
  Impl& d = *impl_;
  if (cmd.channelKey.empty()) return refuse(d, 101);
  if (cmd.channelName.empty()) return refuse(d, 102);
  if (d.mode != kIdle) {
    log(LOG_FILTER_ERROR, "failed to join channel due to NOT in IDLE");
    return refuse(d, 17);
  }
  prepareUserAccount(d, cmd);
  prepareContext(*this, kInCall, &cmd, false);
  return joinOrRegister(*this, cmd);
}

int CallContext::switchChannel(protocol::CmdJoinChannel& cmd) {
  Impl& d = *impl_;
  if (cmd.channelKey.empty()) return refuse(d, 101);
  if (cmd.channelName.empty()) return refuse(d, 102);
  if (d.mode == kInCall && d.params.misc.channelProfile.value() == 1 && d.clientRole == 1) {
    log(LOG_FILTER_ERROR, "failed to switch channel due to broadcaster can not switch");
    return refuse(d, 17);
  }
  if (d.mode != kInCall) {
    log(LOG_FILTER_ERROR, "failed to switch channel due to not in channel");
    return refuse(d, 113);
  }
  cmd.uid = d.requestedUid;
  cmd.userAccount = d.userAccount;
  if (d.callManager) d.callManager->leaveChannel(true);
  cleanupContext(*this, kInCall, true);
  prepareUserAccount(d, cmd);
  prepareContext(*this, kInCall, &cmd, true);
  return joinOrRegister(*this, cmd);
}

int CallContext::leaveChannel() {
  Impl& d = *impl_;
  if (d.mode != kInCall) {
    log(LOG_FILTER_ERROR, "failed to leave channel due to NOT in CALL");
    return refuse(d, 18);
  }
  if (!d.joined) log(LOG_FILTER_WARN, "leaving channel that was not joined yet");
  const int result = d.callManager ? d.callManager->leaveChannel(false) : 0;
  cleanupContext(*this, kInCall, false);
  return result;
}

int CallContext::startEchoTest() {
  Impl& d = *impl_;
  if (d.mode != kIdle) {
    log(LOG_FILTER_ERROR, "failed to start echo test due to NOT in IDLE");
    return refuse(d, 5);
  }
  log(LOG_FILTER_INFO, "***ECHO TEST BEGIN");
  prepareContext(*this, kInEchoTest, nullptr, false);
  return d.callManager ? d.callManager->startEchoTest() : 0;
}

int CallContext::stopEchoTest() {
  Impl& d = *impl_;
  if (d.mode != kInEchoTest) {
    log(LOG_FILTER_ERROR, "failed to stop echo test due to NOT in ECHO TEST");
    return refuse(d, 5);
  }
  const int result = d.callManager ? d.callManager->stopEchoTest() : 0;
  cleanupContext(*this, kInEchoTest, false);
  return result;
}

int CallContext::resetToIdleMode() {
  if (impl_->mode == kInCall) return leaveChannel();
  if (impl_->mode == kInEchoTest) return stopEchoTest();
  return impl_->mode;
}

const std::string& CallContext::reportSid() {
  Impl& d = *impl_;
  if (d.mode == kInCall) return d.sid;
  if (d.presetSid.empty()) d.presetSid = commons::uuid();
  return d.presetSid;
}

std::string CallContext::sessionId() const { return impl_->sid; }
int CallContext::clientRole() const { return impl_->clientRole; }

// ---- configuration ------------------------------------------------------------

bool CallContext::loadConfigFromFile(const std::string& dir) {
  std::string path = "tavrosdk.json";
  if (!dir.empty()) path = (dir.back() == '/' || dir.back() == '\\') ? dir + path : dir + "/" + path;
  JsonWrapper file;
  if (!file.fromFile(path.c_str())) return false;
  impl_->host.applyCallParameters(file, false, "config-file");
  return true;
}

void CallContext::applyConfiguration(const std::string& text, unsigned long age) {
  Impl& d = *impl_;
  d.pendingConfiguration.clear();
  d.configurationAge = static_cast<int64_t>(age);
  if (rtc::hasStartCallInEngine(d)) {
    d.pendingConfiguration = text;
    return;
  }
  applyConfigurationNow(d, text);
}

void CallContext::applyStoreConfiguration(std::list<std::string>& items, uint32_t age) {
  Impl& d = *impl_;
  d.storeParams = items;
  d.storeAge = age;
  d.storeApplied = false;
  d.storeReceived = true;
  setStoreParams(d);
}

void CallContext::applyABTestConfiguration(std::list<signal::ABTestData>& items) {
  Impl& d = *impl_;
  d.abReceived = true;
  d.abApplied = false;
  d.abTests = items;
  setABTestConfiguration(d, rtc::hasStartCallInEngine(d));
}

// ---- local mute and roles -------------------------------------------------------

void CallContext::muteLocalAudioStream(bool muted) {
  Impl& d = *impl_;
  // A mute the application set first (a recorder mutes itself before it
  // joins) stays its own: a fall-back to communication keeps it.
  d.defaultMutedAudio = muted && (d.defaultMutedAudio || !d.params.audio.muteMe.value());
  setLocalMuteAudioState(muted, d.defaultPriority);
  storeQuietly(d.params.audio.muteMe, cJSON_CreateBool(muted));
  d.sessionSignals.localAudioMute.emit(muted);
  d.signals.muteAudio.emit(muted);
  applySilently(d, "che.audio.mute_me", cJSON_CreateBool(muted));
}

void CallContext::muteLocalVideoStream(bool muted) {
  Impl& d = *impl_;
  d.defaultMutedVideo = muted && (d.defaultMutedVideo || !d.params.video.muteMe.value());
  setLocalMuteVideoState(muted, d.defaultPriority);
  storeQuietly(d.params.video.muteMe, cJSON_CreateBool(muted));
  d.sessionSignals.localVideoMute.emit(muted);
  d.signals.muteVideo.emit(muted);
  applySilently(d, "che.video.local.send", cJSON_CreateBool(!muted));
}

bool CallContext::setLocalMuteAudioState(bool muted, int priority) {
  log(LOG_FILTER_INFO, "[cc] setLocalMuteAudioState: %s, priority: %u", muted ? "true" : "false",
      static_cast<unsigned>(priority));
  return impl_->subscription &&
         impl_->subscription->setAudioMuteState(muted, static_cast<SubscriptionPriority>(priority));
}

bool CallContext::setLocalMuteVideoState(bool muted, int priority) {
  log(LOG_FILTER_INFO, "[cc] setLocalMuteVideoState: %s, priority: %u", muted ? "true" : "false",
      static_cast<unsigned>(priority));
  if (!impl_->subscription) return false;
  const bool changed = impl_->subscription->setVideoMuteState(muted, static_cast<SubscriptionPriority>(priority));
  impl_->signals.localVideoMuteState.emit(muted, priority);
  return changed;
}

bool CallContext::unsetLocalMuteAudioState(int priority) {
  log(LOG_FILTER_INFO, "[cc] unsetLocalMuteAudioState, priority: %u", static_cast<unsigned>(priority));
  return impl_->subscription && impl_->subscription->unsetAudioMuteState(static_cast<SubscriptionPriority>(priority));
}

bool CallContext::unsetLocalMuteVideoState(int priority) {
  log(LOG_FILTER_INFO, "[cc] unsetLocalMuteVideoState, priority: %u", static_cast<unsigned>(priority));
  if (!impl_->subscription) return false;
  const bool changed = impl_->subscription->unsetVideoMuteState(static_cast<SubscriptionPriority>(priority));
  // The listeners learn the mute now in force.
  impl_->signals.localVideoMuteState.emit(isVideoMuted(), priority);
  return changed;
}

bool CallContext::isAudioMuted() const {
  bool muted = impl_->params.audio.muteMe.value();
  if (impl_->subscription) impl_->subscription->getAudioMuteState(muted, kSubscriptionPriorityInForce);
  return muted;
}

bool CallContext::isVideoMuted() const {
  bool muted = impl_->params.video.muteMe.value();
  if (impl_->subscription) impl_->subscription->getVideoMuteState(muted, kSubscriptionPriorityInForce);
  return muted;
}

void CallContext::onClientRoleChanged(int role) {
  Impl& d = *impl_;
  const int old = d.clientRole;
  if (role != old) {
    if (!initializeChannelProfileAndClientRoleSettings(*this, d.params.misc.channelProfile.value(), role)) {
      log(LOG_FILTER_WARN, "error setting client role to %d", role);
    } else {
      d.roleRaised = d.mode == kInCall && old == 2 && role == 1;
      if (d.roleRaised) {
        doLastmileTest(false);
        doStopLastmileProbeTest();
      }
      d.clientRole = role;
      log(LOG_FILTER_INFO, "set client role to %s", role == 1 ? "broadcaster" : "audience");
      incDataSetVersion(*this);
      d.signals.clientRoleChanged.emit(old, role);
      rtc::onMediaEngineModeChanged(d, false);
      d.host.notifyClientRoleChanged(old, role);
    }
  }
  stopClientRoleChange(d);
}

// ---- last-mile tests ---------------------------------------------------------------

namespace {
bool lastMileAllowed(const CallContext::Impl& d) {
  return d.mode != CallContext::kInCall || (d.params.misc.channelProfile.value() == 1 && d.clientRole == 2);
}
}  // namespace

int CallContext::doLastmileTest(bool enable) {
  Impl& d = *impl_;
  if (enable) {
    if (!d.lastMileTest && lastMileAllowed(d) && callServiceCreators().lastMileTest)
      d.lastMileTest = callServiceCreators().lastMileTest(*this);
  } else if (d.lastMileTest) {
    d.lastMileTest->results(d.lastMileResults);
    d.lastMileTest.reset();
  }
  return 0;
}

int CallContext::doStartLastmileProbeTest(bool up, bool down, unsigned upBitrate, unsigned downBitrate) {
  Impl& d = *impl_;
  log(LOG_FILTER_INFO, "doStartLastmileProbeTest");
  if (!d.lastmileProbe && lastMileAllowed(d) && callServiceCreators().lastmileProbe)
    d.lastmileProbe = callServiceCreators().lastmileProbe(*this, up, down, static_cast<int>(upBitrate),
                                                          static_cast<int>(downBitrate));
  return 0;
}

int CallContext::doStopLastmileProbeTest() {
  log(LOG_FILTER_INFO, "doStopLastmileProbeTest");
  impl_->lastmileProbe.reset();
  return 0;
}

void CallContext::lastMileResults(int32_t out[3]) const {
  for (int i = 0; i < 3; ++i) out[i] = impl_->lastMileResults[i];
}

// ---- cross-channel media relay -------------------------------------------------------

namespace {
bool ensureCrossChannel(CallContext& cc) {
  CallContext::Impl& d = cc.impl();
  if (!d.crossChannel && callServiceCreators().crossChannelManager)
    d.crossChannel = callServiceCreators().crossChannelManager(cc);
  return d.crossChannel != nullptr;
}
}  // namespace

int CallContext::startChannelMediaRelay(const protocol::CmdCrossChannelInfos& infos) {
  Impl& d = *impl_;
  if (d.mode != kInCall) {
    log(LOG_FILTER_ERROR, "[cmr] connect error %d", 5);
    return -5;
  }
  if (!ensureCrossChannel(*this)) return -2;
  if (d.crossChannel->linkState() != 0) {
    log(LOG_FILTER_ERROR, "[cmr] crossChannelParam connect error %d", 12);
    return -12;
  }
  log(LOG_FILTER_INFO, "[cmr] try to requireWorker ");
  return d.crossChannel->requireWorker(infos);
}

int CallContext::updateChannelMediaRelay(const protocol::CmdCrossChannelInfos& infos) {
  Impl& d = *impl_;
  if (d.mode != kInCall) {
    log(LOG_FILTER_ERROR, "[cmr] crossChannelParam update not in call error %d", 5);
    return -5;
  }
  if (!ensureCrossChannel(*this)) return -2;
  if (d.crossChannel->relayState() != 2) {
    log(LOG_FILTER_ERROR, "[cmr] crossChannelParam update state error %d", 5);
    return -5;
  }
  log(LOG_FILTER_INFO, "[cmr] try to updateChannelMediaRelay ");
  return d.crossChannel->updateChannelMediaRelay(infos);
}

int CallContext::stopChannelMediaRelay() {
  Impl& d = *impl_;
  if (!ensureCrossChannel(*this)) return -2;
  if (d.crossChannel->linkState() == 0) {
    log(LOG_FILTER_ERROR, "[cmr] stopChannelMediaRelay connect error %d", 12);
    return -12;
  }
  log(LOG_FILTER_INFO, "[cmr] try to stopCrossChannel");
  d.crossChannel->stopCrossChannel();
  return 0;
}

// ---- services ----------------------------------------------------------------------

void CallContext::setAudioBitrate(int kbps) { impl_->audioBitrate = kbps; }
int CallContext::audioBitrate() const { return impl_->audioBitrate; }

namespace {

// Where registrations go: the user-account servers, otherwise the
// configured access points. False when neither is configured.
bool userAccountServers(CallParameterCollection::Network& n, base::APManager::DefaultConfig& config) {
  for (const std::string& server : n.userAccountServerList.values()) config.customizedApList.push_back(server);
  config.customizedApPort = n.userAccountServerPort.value();
  if (config.customizedApList.empty()) {
    for (const std::string& server : n.apList.values()) config.customizedApList.push_back(server);
    config.customizedApPort = n.apPort.value();
  }
  return !config.customizedApList.empty();
}

// A join that waits for a registration nobody can be asked for fails now
// instead of waiting for ever.
void failRegistration(CallContext& cc, const std::string& appId, const std::string& account, const char* why) {
  CallContext::Impl& d = cc.impl();
  log(LOG_FILTER_ERROR, "[cc] cannot register the local account: %s", why);
  if (!d.pendingJoin || d.pendingJoin->channelKey != appId || d.pendingJoin->userAccount != account) return;
  d.pendingJoin.reset();
  if (d.callManager) d.callManager->onJoinChannelFailed(CONNECTION_CHANGED_JOIN_FAILED);
}

}  // namespace

int CallContext::registerLocalUserAccount(const std::string& appId, const std::string& userAccount) {
  Impl& d = *impl_;
  if (!d.userAccountClient) {
    base::APManager* ap = d.host.callAPManager();
    if (!ap) {
      failRegistration(*this, appId, userAccount, "no access-point service");
      return 0;
    }
    base::APManager::DefaultConfig config;
    if (!userAccountServers(d.params.network, config)) {
      failRegistration(*this, appId, userAccount,
                       "neither \"rtc.user_account_server_list\" nor \"rtc.ap_list\" is set");
      return 0;
    }
    base::UserAccountClient::Callbacks callbacks;
    callbacks.report = [this](const std::string& sid, const signal::APEventData& event) {
      const CallServiceCreators& creators = callServiceCreators();
      if (creators.apEventReport) creators.apEventReport(*this, sid, event);
    };
    callbacks.result = [this](uint32_t uid, const std::string& account, const std::string& key, bool notify,
                              int32_t code) { onUserAccountResult(*this, uid, account, key, notify, code); };
    d.userAccountClient.reset(new base::UserAccountClient(ap->environment(), std::move(callbacks), config));
    if (d.portAllocator) d.userAccountClient->setPortAllocator(d.portAllocator);
  }
  d.userAccountClient->RegisterLocalUserAccount(reportSid(), appId, userAccount);
  return 0;
}

int CallContext::reportAPEvent(const signal::APEventData& event) {
  const CallServiceCreators& creators = callServiceCreators();
  return creators.apEventReport ? creators.apEventReport(*this, reportSid(), event) : -1;
}

namespace {

constexpr int32_t kUnsetField = -100;

void markUnset(protocol::CmdSetVideoEncoderConfiguration& c) {
  c.width = c.height = c.frameRate = c.miniFrameRate = c.bitrate = c.minBitrate = c.orientationMode = kUnsetField;
}

// Every set field of the first seven goes from `from` into `to`.
void mergeEncoderConfiguration(const protocol::CmdSetVideoEncoderConfiguration& from,
                               protocol::CmdSetVideoEncoderConfiguration& to) {
  auto take = [](int32_t value, int32_t& into) {
    if (value != kUnsetField) into = value;
  };
  take(from.width, to.width);
  take(from.height, to.height);
  take(from.frameRate, to.frameRate);
  take(from.miniFrameRate, to.miniFrameRate);
  take(from.bitrate, to.bitrate);
  take(from.minBitrate, to.minBitrate);
  take(from.orientationMode, to.orientationMode);
}

// The eight-field update; a field still unset keeps the profile's current
// value, so no marker reaches the encoder.
bool applyEncoderConfiguration(IVideoEncoderProfile& profile, const protocol::CmdSetVideoEncoderConfiguration& c) {
  VideoNetOptions now;
  profile.getVideoProfileOptions(now);
  auto pick = [](int32_t value, int32_t current) { return value == kUnsetField ? current : value; };
  return profile.setUpdatedProfile(pick(c.width, now.width), pick(c.height, now.height),
                                   pick(c.frameRate, now.frameRate), pick(c.miniFrameRate, now.minFrameRate),
                                   pick(c.bitrate, now.bitrate), pick(c.minBitrate, now.minBitrate),
                                   pick(c.orientationMode, now.orientationMode),
                                   pick(c.degradationPrefer, now.degradationPreference));
}

// The profile changed: the media engine takes it, the call's listeners
// (the relay's options among them) hear of it.
void announceVideoProfile(CallContext::Impl& d) {
  if (d.mediaEngine) d.mediaEngine->applyVideoProfile();
  d.signals.videoProfileUpdated.emit();
}

int onVideoProfileChanged(CallContext::Impl& d, int profile, bool swap) {
  if (!d.videoProfile) return 0;  // no profile to check against: kept as set
  if (profile == -1 || !d.videoProfile->setUpdatedProfile(profile, swap)) return base::kParamBadType;
  VideoNetOptions o;
  d.videoProfile->getVideoProfileOptions(o);
  protocol::CmdSetVideoEncoderConfiguration& api = d.apiEncoder;
  api.width = o.width;
  api.height = o.height;
  api.frameRate = o.frameRate;
  api.bitrate = o.bitrate;
  api.minBitrate = o.minBitrate;
  api.orientationMode = o.orientationMode;
  protocol::CmdSetVideoEncoderConfiguration merged = api;
  mergeEncoderConfiguration(d.customEncoder, merged);
  if (!applyEncoderConfiguration(*d.videoProfile, merged)) return base::kParamBadType;
  announceVideoProfile(d);
  log(LOG_FILTER_INFO, "video profile is set to %d swap %s", profile, swap ? "true" : "false");
  return 0;
}

// An integer member, or unset when absent or not a number.
int32_t customField(const JsonWrapper& json, const char* name) {
  cJSON* object = json.node();
  const cJSON* v = object && cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
  return cJSON_IsNumber(v) ? v->valueint : kUnsetField;
}

bool allSixSet(const protocol::CmdSetVideoEncoderConfiguration& c) {
  for (int32_t v : {c.width, c.height, c.frameRate, c.bitrate, c.minBitrate, c.orientationMode})
    if (v == kUnsetField) return false;
  return true;
}

}  // namespace

int CallContext::setVideoEncoderConfiguration(protocol::CmdSetVideoEncoderConfiguration& cfg) {
  Impl& d = *impl_;
  mergeEncoderConfiguration(cfg, d.apiEncoder);
  d.apiEncoder.degradationPrefer = cfg.degradationPrefer;
  mergeEncoderConfiguration(d.customEncoder, cfg);
  if (d.videoProfile) {
    if (!applyEncoderConfiguration(*d.videoProfile, cfg)) return -2;
  } else {
    VideoNetOptions& o = d.apiVideoOptions;
    o.width = cfg.width;
    o.height = cfg.height;
    o.frameRate = cfg.frameRate;
    o.minFrameRate = cfg.miniFrameRate;
    o.bitrate = cfg.bitrate;
    o.minBitrate = cfg.minBitrate;
    o.orientationMode = cfg.orientationMode;
    o.degradationPreference = cfg.degradationPrefer;
    d.apiVideoOptionsSet = true;
  }
  announceVideoProfile(d);
  return 0;
}

int CallContext::setVideoProfileEx(protocol::CmdSetVideoProfileEx& profile) {
  Impl& d = *impl_;
  const int bitrate = profile.bitrate == 0 ? -1 : profile.bitrate;
  d.apiEncoder.width = profile.width;
  d.apiEncoder.height = profile.height;
  d.apiEncoder.frameRate = profile.frameRate;
  d.apiEncoder.bitrate = profile.bitrate;
  const protocol::CmdSetVideoEncoderConfiguration& custom = d.customEncoder;
  if (custom.width != kUnsetField) profile.width = custom.width;
  if (custom.height != kUnsetField) profile.height = custom.height;
  if (custom.frameRate != kUnsetField) profile.frameRate = custom.frameRate;
  if (custom.bitrate != kUnsetField) profile.bitrate = custom.bitrate;
  if (d.videoProfile) {
    if (!d.videoProfile->setUpdatedProfile(profile.width, profile.height, profile.frameRate, -1, bitrate, -1, -1, 0))
      return -2;
  } else {
    VideoNetOptions o;
    o.width = profile.width;
    o.height = profile.height;
    o.frameRate = profile.frameRate;
    o.bitrate = bitrate;
    d.apiVideoOptions = o;
    d.apiVideoOptionsSet = true;
  }
  announceVideoProfile(d);
  return 0;
}

void CallContext::onSetCustomVideoProfile(const JsonWrapper& json) {
  Impl& d = *impl_;
  protocol::CmdSetVideoEncoderConfiguration& custom = d.customEncoder;
  markUnset(custom);
  custom.width = customField(json, "width");
  custom.height = customField(json, "height");
  custom.frameRate = customField(json, "frameRate");
  custom.bitrate = customField(json, "bitrate");
  custom.minBitrate = customField(json, "minBitrate");
  custom.orientationMode = customField(json, "orientationMode");
  mergeEncoderConfiguration(custom, d.apiEncoder);
  if (!allSixSet(d.apiEncoder)) return;
  protocol::CmdSetVideoEncoderConfiguration cfg = d.apiEncoder;
  setVideoEncoderConfiguration(cfg);
}

void CallContext::revalidateVideoParameters() {
  Impl& d = *impl_;
  if (d.videoProfile && d.videoProfile->revalidateVideoParameters() && d.mediaEngine)
    d.mediaEngine->applyVideoProfile();
}

void CallContext::updateVideoBitrate() {
  Impl& d = *impl_;
  if (d.videoProfile && d.videoProfile->revalidateVideoParameters() && d.mediaEngine)
    d.mediaEngine->updateVideoBitrate();
}

// Without a call reporter the rating cannot be handed on.
int CallContext::sendCallRating(RtcContext& context, const std::string& callId, int rating,
                                const std::string& description) {
  const auto& report = callServiceCreators().callRating;
  return report ? report(context, callId, rating, description) : -2;
}

// The application's customized-data object, member by member (a later
// duplicate wins), to the call reporter's customized-data report.
void CallContext::onReportCustomizedData(const JsonWrapper& json) {
  signal::CustomizedData data;
  auto number = [](const cJSON* v) { return cJSON_IsNumber(v) ? v->valueint : 0; };
  auto text = [](const cJSON* v) { return std::string(cJSON_IsString(v) && v->valuestring ? v->valuestring : ""); };
  cJSON* object = json.node();
  for (const cJSON* m = object && cJSON_IsObject(object) ? object->child : nullptr; m; m = m->next) {
    const std::string key = m->string ? m->string : "";
    if (key == "eventType") data.eventType = number(m);
    else if (key == "sid") data.sid = text(m);
    else if (key == "avcUid") data.avcUid = text(m);
    else if (key == "netType") data.netType = number(m);
    else if (key == "success") data.success = cJSON_IsBool(m) ? cJSON_IsTrue(m) != 0 : true;
    else if (key == "elapse") data.elapse = number(m);
    else if (key == "requestType") data.requestType = text(m);
    else if (key == "deviceType") data.deviceType = number(m);
    else if (key == "osType") data.osType = number(m);
    else if (key == "osVersion") data.osVersion = text(m);
    else if (key == "appVersion") data.appVersion = text(m);
    else if (key == "ec") data.ec = number(m);
    else if (key == "reservedValue") data.reservedValue = text(m);
    else if (key == "index" && cJSON_IsObject(m))
      data.index = signal::CommonIndexType{text(cJSON_GetObjectItemCaseSensitive(m, "index1")),
                                           text(cJSON_GetObjectItemCaseSensitive(m, "index2")),
                                           text(cJSON_GetObjectItemCaseSensitive(m, "index3"))};
  }
  if (callServiceCreators().customizedDataReport) callServiceCreators().customizedDataReport(*this, reportSid(), data);
}

ICallReporter* CallContext::getICallReporter() {
  return impl_->callManager ? impl_->callManager->getCallReporter() : nullptr;
}

ICallStat* CallContext::getICallStat() { return impl_->callManager ? impl_->callManager->getCallStat() : nullptr; }

ICapabilityManager* CallContext::getICapabilityManager() { return impl_->capabilityManager.get(); }

uint32_t CallContext::getInitialTotalBitrate() {
  Impl& d = *impl_;
  VideoNetOptions options;
  getVideoProfileOptions(options);
  if (d.audioBitrate == 0) d.audioBitrate = 50;
  const uint32_t audio = static_cast<uint32_t>(d.audioBitrate);
  const uint32_t video = options.bitrate < 0 ? 0 : static_cast<uint32_t>(options.bitrate);
  const uint32_t total = audio + video;
  log(LOG_FILTER_INFO, "[zezi] report bitrate: a/v/t: %u/%u/%u", audio, video, total);
  return total;
}

std::unique_ptr<base::TimeConsumptionReporter> CallContext::createTimeConsumptionReporter(int id) {
  Impl& d = *impl_;
  return std::unique_ptr<base::TimeConsumptionReporter>(new base::TimeConsumptionReporter(
      d.host.callClock(),
      [this, &d](const char* name, int itemId, unsigned ms) {
        if (!d.reportingEnabled) {
          log(LOG_FILTER_INFO, "[time] disable callreporter: can't report %s", name);
          return;
        }
        if (ICallReporter* reporter = getICallReporter()) {
          reporter->reportTimeConsumption(name, itemId, ms);
          return;
        }
        const CallServiceCreators& creators = callServiceCreators();
        if (creators.timeConsumptionReport) creators.timeConsumptionReport(*this, reportSid(), name, itemId, ms);
      },
      static_cast<base::TimeConsumptionReporter::ReportId>(id)));
}

void CallContext::switchVideoStream(uint32_t uid, int streamType) {
  log(LOG_FILTER_INFO, "[cc] request to switch user %u video stream to %d", uid, streamType);
  impl_->signals.remoteStreamSwitch.emit(uid, streamType);
}

// ---- accessors ---------------------------------------------------------------------

CallParameterCollection& CallContext::parameters() { return impl_->params; }
IPeerManager* CallContext::getPeerManager() { return impl_->peerManager.get(); }
ICallManager* CallContext::getCallManager() { return impl_->callManager.get(); }
void setupCallCommunicationMode(CallContext& cc) { setupCommunicationMode(cc); }
base::IRtcClock& CallContext::clock() { return impl_->host.callClock(); }
CallContext::SignalCollection& CallContext::signals() { return impl_->signals; }

bool CallContext::isUnifiedCommunicationMode() const {
  return impl_->unifiedMode || impl_->params.misc.forceUnifiedCommunicationMode.value();
}

MediaEngine* CallContext::getMediaEngine() { return impl_->mediaEngine.get(); }

config::IParameterCollection* CallContext::mediaEngineParameters() { return impl_->mediaParameters.get(); }

bool CallContext::getVideoProfileOptions(VideoNetOptions& options) {
  Impl& d = *impl_;
  if (d.videoProfile) return d.videoProfile->getVideoProfileOptions(options);
  if (d.apiVideoOptionsSet) {
    options = d.apiVideoOptions;
    return true;
  }
  return d.host.callVideoProfileOptions(d.params.video.profile.first(), d.params.video.profile.second(), options);
}

int CallContext::sendStreamMessage(uint16_t streamId, uint32_t seq, std::string&& message) {
  ICallManager* manager = getCallManager();
  return manager ? manager->sendStreamMessage(streamId, seq, std::move(message)) : -7;
}

bool CallContext::setRemoteUserPriority(uint32_t uid, int priority) {
  ICallManager* manager = getCallManager();
  if (manager) manager->onUserSetStreamPriority(uid, priority);
  return manager != nullptr;
}

void CallContext::deliverStreamMessage(uint32_t uid, uint16_t streamId, const std::string& payload) {
  impl_->host.notifyStreamMessage(uid, streamId, payload.data(), payload.size());
}
bool CallContext::hasStartCallInEngine() const { return rtc::hasStartCallInEngine(*impl_); }

int CallContext::networkType() const { return impl_->host.callNetworkType(); }

bool CallContext::isEncryptionEnabled() const { return !impl_->params.misc.encryptionMasterKey.value().empty(); }

std::vector<unsigned char> CallContext::getSeiInfo() { return impl_->host.callCustomizedSei(); }

void CallContext::onMediaEngineModeChanged(bool force) { rtc::onMediaEngineModeChanged(*impl_, force); }

void CallContext::onLocalViewSettingChanged(bool) { rtc::onMediaEngineModeChanged(*impl_, true); }

void CallContext::storeEngineProfile(int profile) {
  auto& slot = impl_->params.video.engineProfile;
  cJSON* node = cJSON_CreateArray();
  cJSON_AddItemToArray(node, cJSON_CreateNumber(profile));
  cJSON_AddItemToArray(node, cJSON_CreateBool(false));
  slot.base::ParameterHelper2<int, bool>::onSetParameter(slot.key(), node);
  cJSON_Delete(node);
}

int CallContext::getConnectionState() const {
  return impl_->callManager ? impl_->callManager->getConnectionState() : 1;
}
int CallContext::callState() const { return impl_->mode; }
std::string CallContext::applicationId() const { return impl_->host.callApplicationId(); }
std::string CallContext::joinInfo() const { return impl_->info; }
std::string CallContext::channelKey() const { return impl_->channelKey; }
void CallContext::setChannelKey(const std::string& key) { impl_->channelKey = key; }
std::string CallContext::userAccount() const { return impl_->userAccount; }
uint32_t CallContext::vid() const { return impl_->vid; }
void CallContext::setVid(uint32_t vid) { impl_->vid = vid; }
int CallContext::loginStrategy() const { return impl_->loginStrategy; }
void CallContext::setLoginStrategy(int strategy) { impl_->loginStrategy = strategy; }
int CallContext::countryFlag() const { return impl_->countryFlag; }
void CallContext::setCountryFlag(int flag) { impl_->countryFlag = flag; }
void CallContext::setServerTime(int64_t serverMs, int64_t arrivalMs) {
  impl_->serverTime = serverMs;
  impl_->serverTimeArrival = arrivalMs;
}
int64_t CallContext::serverTime() const { return impl_->serverTime; }
int64_t CallContext::serverTimeArrival() const { return impl_->serverTimeArrival; }
std::string CallContext::vurLoginHint() const { return impl_->vurLoginHint; }
void CallContext::setVurLoginHint(const std::string& hint) { impl_->vurLoginHint = hint; }
std::shared_ptr<commons::port_allocator> CallContext::portAllocator() const { return impl_->portAllocator; }
const commons::socks5_client* CallContext::proxyClient() const { return impl_->proxyClient; }
void CallContext::setProxyClient(const commons::socks5_client* proxy) {
  const bool changed = impl_->proxyClient != proxy;
  impl_->proxyClient = proxy;
  if (base::INetworkTester* tester = impl_->host.callNetworkTester())
    tester->setProxyServer(proxy ? &proxy->relay_address : nullptr);
  // The last-mile echo test's socket goes through the proxy it was made with.
  if (changed && impl_->lastMileTest) {
    doLastmileTest(false);
    doLastmileTest(true);
  }
}
void CallContext::onProxyAddrUpdated(const commons::ip::sockaddr_t* address) {
  Impl& d = *impl_;
  if (address) d.proxyAddress.relay_address = *address;
  const commons::socks5_client* stored = address ? &d.proxyAddress : nullptr;
  d.proxyClient = stored;
  if (inCall(d)) {
    d.signals.proxyAddressChanged.emit();
    d.signals.proxyAddressChanged2.emit();
  }
  if (base::ReportService* reports = d.host.callReportService()) reports->setProxyServer(stored);
  if (base::APManager* ap = d.host.callAPManager()) ap->setProxyServer(stored);
  if (base::INetworkTester* tester = d.host.callNetworkTester()) tester->setProxyServer(address);
  // The last-mile echo test's socket goes through the proxy it was made with.
  if (d.lastMileTest) {
    doLastmileTest(false);
    doLastmileTest(true);
  }
}
base::INetworkTester* CallContext::networkTester() { return impl_->host.callNetworkTester(); }
base::ReportService* CallContext::reportService() { return impl_->host.callReportService(); }
void CallContext::onRenewToken() {
  log(LOG_FILTER_INFO, "[cc] token renewed");
  if (impl_->callManager) impl_->callManager->onRenewToken();
}

bool CallContext::mediaLinkUp() const { return impl_->joined; }
std::string CallContext::channelName() const { return impl_->channelName; }
uint32_t CallContext::localUid() const { return impl_->uid; }
uint32_t CallContext::joinStartTime() const { return static_cast<uint32_t>(impl_->startTime); }
bool CallContext::audioQualityIndication() const { return impl_->params.misc.audioQualityIndication.value(); }
bool CallContext::transportQualityIndication() const {
  return impl_->params.misc.transportQualityIndication.value();
}
int CallContext::reportType() const { return impl_->params.network.reportType.value(); }
std::vector<std::string> CallContext::apList() const { return impl_->params.network.apList.values(); }
uint16_t CallContext::apPort() const { return impl_->params.network.apPort.value(); }
bool CallContext::cacheConfig() const { return impl_->params.misc.cacheConfig.value(); }
bool CallContext::applyDefaultConfig() const { return impl_->params.misc.applyDefaultConfig.value(); }
commons::cjson::JsonWrapper CallContext::testConfigService() const {
  return impl_->params.misc.testConfigService.value();
}

}  // namespace rtc
}  // namespace tavro
