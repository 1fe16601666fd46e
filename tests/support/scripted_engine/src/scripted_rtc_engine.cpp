#include "scripted_rtc_engine.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "ITavroService.h"
#include "recorder.h"

namespace tavro {
namespace scripted {

using namespace tavro::rtc;

namespace {

const char* Bool(bool b) { return b ? "true" : "false"; }

// Characters allowed in channel names and user accounts.
bool AllowedChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr(" !#$%&()+,-.:;<=>?@[]^_{|}~`", c) != nullptr && c != 0;
}

bool AllowedText(const std::string& text) {
  for (unsigned char c : text) {
    if (!AllowedChar(c)) return false;
  }
  return true;
}

bool ValidChannelName(const char* name) {
  const std::string text = name ? name : "";
  return !text.empty() && text.size() <= 64 && text != "null" && AllowedText(text);
}

bool ValidUserAccount(const char* account) {
  const std::string text = account ? account : "";
  return !text.empty() && text.size() <= 255 && AllowedText(text);
}

const char* TokenState(const char* token) {
  if (!token) return "\"null\"";
  return *token ? "\"set\"" : "\"empty\"";
}

std::string Quote(const char* text) { return JsonQuote(text ? text : ""); }

const char* EncryptionModeText(int mode) {
  static const char* kModes[] = {"aes-128-xts", "aes-128-ecb", "aes-256-xts",
                                 "sm4-128-ecb", "aes-128-gcm", "aes-256-gcm"};
  return mode >= 1 && mode <= 6 ? kModes[mode - 1] : nullptr;
}

std::string Vformat(const char* format, va_list args) {
  // The real engine formats into 512 bytes and keeps at most 510 characters.
  char buffer[512];
  std::vsnprintf(buffer, 511, format, args);
  return buffer;
}

}  // namespace

ScriptedRtcEngine::ScriptedRtcEngine(std::shared_ptr<EngineCore> core) : core_(std::move(core)) {}

ScriptedRtcEngine::~ScriptedRtcEngine() { core_->stop(false); }

void ScriptedRtcEngine::api(const char* name, const std::string& args) { RecordApi(name, args); }

int ScriptedRtcEngine::param(const char* via, const std::string& key, const std::string& valueJson) {
  if (!started()) return -7;
  core_->applyParameter(key, valueJson, via);
  return 0;
}

int ScriptedRtcEngine::text(const char* via, const char* format, ...) {
  if (!started()) return -7;
  va_list args;
  va_start(args, format);
  const std::string t = Vformat(format, args);
  va_end(args);
  core_->applyParametersText(t, via);
  return 0;
}

int ScriptedRtcEngine::object(const char* via, const char* key, const char* format, ...) {
  if (!started()) return -7;
  va_list args;
  va_start(args, format);
  const std::string value = Vformat(format, args);
  va_end(args);
  cJSON* parsed = cJSON_Parse(value.c_str());
  if (!parsed) {
    RecordInvalidParameters("{" + JsonQuote(key) + ":" + value + "}", via);
    return -2;
  }
  cJSON_Delete(parsed);
  core_->applyParameter(key, value, via);
  return 0;
}

int ScriptedRtcEngine::getInt(const char* key) {
  if (!started()) return -7;
  std::string value;
  if (!core_->parameterValue(key, &value)) return -7;
  cJSON* parsed = cJSON_Parse(value.c_str());
  const int result = cJSON_IsNumber(parsed) ? parsed->valueint : -2;
  cJSON_Delete(parsed);
  return result;
}

// ---------------------------------------------------------------- lifecycle

int ScriptedRtcEngine::initialize(const RtcEngineContext& context) {
  RtcEngineContextEx ex;
  ex.eventHandler = context.eventHandler;
  ex.isExHandler = false;
  ex.reservedFlag = false;
  ex.appId = context.appId;
  ex.context = context.context;
  ex.configDir = nullptr;
  ex.dataDir = nullptr;
  return initializeEx(ex);
}

int ScriptedRtcEngine::initializeEx(const RtcEngineContextEx& context) {
  std::string masked = context.appId ? context.appId : "";
  for (size_t i = 2; i + 2 < masked.size(); ++i) masked[i] = '*';
  api("initializeEx", "{\"appId\":" + JsonQuote(masked) + ",\"isExHandler\":" +
                          Bool(context.isExHandler) + ",\"configDir\":" + Quote(context.configDir) +
                          ",\"dataDir\":" + Quote(context.dataDir) + "}");
  if (!context.appId || std::strlen(context.appId) != 32) return -101;
  if (!context.eventHandler) return -2;
  if (started()) return 0;
  if (core_->script().initResult != 0) return core_->script().initResult;
  appId_ = context.appId;
  return core_->start(context.eventHandler, context.isExHandler, appId_, context.configDir,
                      context.dataDir);
}

void ScriptedRtcEngine::release(bool sync) {
  api("release", std::string("{\"sync\":") + Bool(sync) + "}");
  // Threads are joined either way (a test double has no reason to leave
  // them running), except one that is releasing from inside its own work.
  core_->stop(sync);
  delete this;
}

int ScriptedRtcEngine::queryInterface(tavro::INTERFACE_ID_TYPE iid, void** inter) {
  api("queryInterface", "{\"iid\":" + std::to_string(static_cast<int>(iid)) + "}");
  if (!started()) return -7;
  if (!inter) return -2;
  switch (static_cast<int>(iid)) {
    case tavro::TAVRO_IID_RTC_ENGINE_PARAMETER:
      if (core_->script().failParameterInterface) return -7;
      *inter = static_cast<IRtcEngineParameter*>(new ScriptedEngineParameter(this));
      return 0;
    case tavro::TAVRO_IID_RTC_ENGINE_EX:
      *inter = static_cast<IRtcEngineEx*>(this);
      return 0;
    case tavro::TAVRO_IID_AUDIO_DEVICE_MANAGER:
    case tavro::TAVRO_IID_VIDEO_DEVICE_MANAGER:
    case tavro::TAVRO_IID_MEDIA_ENGINE:
      return -4;  // not provided by the scripted engine
    default:
      return -2;
  }
}

const char* ScriptedRtcEngine::getVersion(int* build) {
  return tavro::base::ITavroServiceEx::getSdkVersion(build);
}

const char* ScriptedRtcEngine::getErrorDescription(int code) {
  return getTavroSdkErrorDescription(code);
}

tavro::rtc::RtcContext* ScriptedRtcEngine::getRtcContext() { return nullptr; }

// ---------------------------------------------------------------- channel

int ScriptedRtcEngine::setChannelProfile(CHANNEL_PROFILE_TYPE profile) {
  api("setChannelProfile", "{\"profile\":" + std::to_string(static_cast<int>(profile)) + "}");
  if (!started()) return 0;  // always 0, also before the start
  text("setChannelProfile", "{\"rtc.allow_communication_fallback\":%s}", Bool(profile != 1));
  param("setChannelProfile", "rtc.user_set_channel_profile", std::to_string(static_cast<int>(profile)));
  return 0;
}

int ScriptedRtcEngine::setClientRole(CLIENT_ROLE_TYPE role) {
  api("setClientRole", "{\"role\":" + std::to_string(static_cast<int>(role)) + "}");
  if (role != CLIENT_ROLE_BROADCASTER && role != CLIENT_ROLE_AUDIENCE) return -2;
  return param("setClientRole", "rtc.client_role", std::to_string(static_cast<int>(role)));
}

int ScriptedRtcEngine::joinChannel(const char* token, const char* channelId, const char* info,
                                   unsigned int uid) {
  api("joinChannel", std::string("{\"token\":") + TokenState(token) + ",\"channel\":" +
                         Quote(channelId) + ",\"info\":" + Quote(info) +
                         ",\"uid\":" + std::to_string(uid) + "}");
  if (!started()) return -7;
  if (!token && appId_.empty()) return -2;
  if (!ValidChannelName(channelId)) return -102;
  if (core_->script().joinResult != 0) return core_->script().joinResult;
  core_->requestJoin(channelId, uid, "");
  return 0;
}

int ScriptedRtcEngine::joinChannelWithUserAccount(const char* token, const char* channelId,
                                                  const char* userAccount) {
  api("joinChannelWithUserAccount", std::string("{\"token\":") + TokenState(token) +
                                        ",\"channel\":" + Quote(channelId) +
                                        ",\"userAccount\":" + Quote(userAccount) + "}");
  if (!started()) return -7;
  if (!token && appId_.empty()) return -2;
  if (!ValidUserAccount(userAccount)) return -134;
  if (!ValidChannelName(channelId)) return -102;
  if (core_->script().joinResult != 0) return core_->script().joinResult;
  core_->requestJoin(channelId, 0, userAccount);
  return 0;
}

int ScriptedRtcEngine::switchChannel(const char* token, const char* channelId) {
  api("switchChannel", std::string("{\"token\":") + TokenState(token) + ",\"channel\":" +
                           Quote(channelId) + "}");
  if (!started()) return -7;
  if (!token && appId_.empty()) return -2;
  if (!ValidChannelName(channelId)) return -102;
  return 0;
}

int ScriptedRtcEngine::leaveChannel() {
  api("leaveChannel");
  if (!started()) return -7;
  core_->requestLeave();
  return 0;
}

int ScriptedRtcEngine::renewToken(const char* token) {
  api("renewToken", std::string("{\"token\":") + TokenState(token) + "}");
  if (!token) return -2;
  return param("renewToken", "rtc.renew_token", JsonQuote(token));
}

int ScriptedRtcEngine::registerLocalUserAccount(const char* appId, const char* userAccount) {
  api("registerLocalUserAccount", "{\"userAccount\":" + Quote(userAccount) + "}");
  if (!started()) return -7;
  if (!appId && appId_.empty()) return -101;
  if (!ValidUserAccount(userAccount)) return -134;
  core_->requestRegisterAccount(userAccount);
  return 0;
}

int ScriptedRtcEngine::getUserInfoByUserAccount(const char* userAccount, UserInfo* userInfo) {
  if (!started()) return -7;
  if (!userInfo) return -2;
  if (!userAccount || !*userAccount) return -134;
  unsigned int uid = 0;
  if (!core_->lookupAccount(userAccount, &uid)) return -113;
  userInfo->uid = uid;
  std::snprintf(userInfo->userAccount, sizeof userInfo->userAccount, "%s", userAccount);
  return 0;
}

int ScriptedRtcEngine::getUserInfoByUid(unsigned int uid, UserInfo* userInfo) {
  api("getUserInfoByUid", "{\"uid\":" + std::to_string(uid) + "}");
  if (!started()) return -7;
  if (!userInfo) return -2;
  std::string account;
  if (!core_->lookupUser(uid, &account)) return -113;
  userInfo->uid = uid;
  std::snprintf(userInfo->userAccount, sizeof userInfo->userAccount, "%s", account.c_str());
  return 0;
}

bool ScriptedRtcEngine::registerEventHandler(IRtcEngineEventHandler* eventHandler) {
  api("registerEventHandler");
  if (!started()) return false;
  core_->registerHandler(eventHandler, true);
  return true;
}

bool ScriptedRtcEngine::unregisterEventHandler(IRtcEngineEventHandler* eventHandler) {
  api("unregisterEventHandler");
  if (!started()) return false;
  core_->registerHandler(eventHandler, false);
  return true;
}

CONNECTION_STATE_TYPE ScriptedRtcEngine::getConnectionState() {
  if (!started()) return CONNECTION_STATE_DISCONNECTED;
  return core_->connectionState();
}

int ScriptedRtcEngine::getCallId(tavro::util::AutoPtr<tavro::util::IString>& callId) {
  if (!started()) return -7;
  std::string value = core_->callId();
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  if (value.empty()) return -1;
  callId.reset(new ScriptedString(value));
  return 0;
}

// ---------------------------------------------------------------- parameters

int ScriptedRtcEngine::setParameters(const char* parameters) {
  if (!started()) return -7;
  if (!parameters) return -2;
  // Like the real engine, the text is queued: a text that does not parse is
  // refused later, not here.
  core_->applyParametersText(parameters, "setParameters");
  return 0;
}

int ScriptedRtcEngine::getParameters(const char* key, tavro::commons::cjson::JsonWrapper&) {
  if (!started()) return -7;
  if (!key || !*key) return -2;
  return -4;  // the JSON wrapper is not part of the scripted engine
}

int ScriptedRtcEngine::setProfile(const char* profile, bool merge) {
  api("setProfile", std::string("{\"profile\":") + Quote(profile) + ",\"merge\":" + Bool(merge) + "}");
  if (!started()) return -7;
  if (!profile) return -2;
  core_->post([](IRtcEngineEventHandler& h) { h.onApiCallExecuted(0, "rtc.api.set_profile", nullptr); });
  return 0;
}

int ScriptedRtcEngine::getProfile(tavro::commons::cjson::JsonWrapper&) {
  if (!started()) return -7;
  return -4;
}

int ScriptedRtcEngine::setLogFile(const char* filePath) {
  if (!started()) return -7;
  if (!filePath || !*filePath) return -2;
  return param("setLogFile", "rtc.log_file", JsonQuote(filePath));
}

int ScriptedRtcEngine::setLogFilter(unsigned int filter) {
  return param("setLogFilter", "rtc.log_filter", std::to_string(filter & 0x80Fu));
}

int ScriptedRtcEngine::setLogFileSize(unsigned int fileSizeInKBytes) {
  return param("setLogFileSize", "rtc.log_size", std::to_string(fileSizeInKBytes));
}

int ScriptedRtcEngine::setLogCallback(bool enabled) {
  api("setLogCallback", std::string("{\"enabled\":") + Bool(enabled) + "}");
  if (!started()) return -7;
  if (enabled && !core_->hasExHandler()) return -2;
  core_->setLogCallback(enabled);
  return 0;
}

int ScriptedRtcEngine::printLog(int filter, const char* message) {
  if (!message) return -2;
  if (filter != 1 && filter != 2 && filter != 4 && filter != 8 && filter != 0x800 &&
      filter != 0x8000) {
    return -2;
  }
  core_->logText(filter, message);
  return 0;
}

int ScriptedRtcEngine::runOnWorkerThread(std::function<void()>&& task) {
  if (!started()) return -7;
  core_->requestTask(std::move(task));
  return 0;
}

int ScriptedRtcEngine::notifyNetworkChange(tavro::commons::network::network_info_t&&) {
  api("notifyNetworkChange");
  return started() ? 0 : -7;
}

// ---------------------------------------------------------------- media controls

int ScriptedRtcEngine::enableVideo() { api("enableVideo"); return param("enableVideo", "rtc.video.enabled", "true"); }
int ScriptedRtcEngine::disableVideo() { api("disableVideo"); return param("disableVideo", "rtc.video.enabled", "false"); }
int ScriptedRtcEngine::startPreview() { return param("startPreview", "rtc.video.preview", "true"); }
int ScriptedRtcEngine::stopPreview() { return param("stopPreview", "rtc.video.preview", "false"); }

int ScriptedRtcEngine::enableAudio() {
  return text("enableAudio", "{\"rtc.audio.enabled\":true, \"che.audio.enable.recording.device\":true}");
}
int ScriptedRtcEngine::disableAudio() {
  return text("disableAudio", "{\"rtc.audio.enabled\":false, \"che.audio.enable.recording.device\":false}");
}
int ScriptedRtcEngine::enableLocalAudio(bool enabled) {
  return param("enableLocalAudio", "che.audio.enable.recording.device", Bool(enabled));
}
int ScriptedRtcEngine::muteLocalAudioStream(bool mute) {
  return text("muteLocalAudioStream", "{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}", Bool(mute),
              Bool(mute));
}
int ScriptedRtcEngine::muteAllRemoteAudioStreams(bool mute) {
  return param("muteAllRemoteAudioStreams", "rtc.audio.mute_peers", Bool(mute));
}
int ScriptedRtcEngine::setDefaultMuteAllRemoteAudioStreams(bool mute) {
  return param("setDefaultMuteAllRemoteAudioStreams", "rtc.audio.set_default_mute_peers", Bool(mute));
}
int ScriptedRtcEngine::muteRemoteAudioStream(unsigned int uid, bool mute) {
  return object("muteRemoteAudioStream", "rtc.audio.mute_peer", "{\"uid\":%u,\"mute\":%s}", uid, Bool(mute));
}
int ScriptedRtcEngine::muteLocalVideoStream(bool mute) {
  return text("muteLocalVideoStream", "{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}", Bool(mute),
              Bool(!mute));
}
int ScriptedRtcEngine::enableLocalVideo(bool enabled) {
  const char* e = Bool(enabled);
  return text("enableLocalVideo",
              "{\"rtc.video.capture\":%s,\"che.video.local.capture\":%s,\"che.video.local.render\":%s,"
              "\"che.video.local.send\":%s}",
              e, e, e, e);
}
int ScriptedRtcEngine::muteAllRemoteVideoStreams(bool mute) {
  return param("muteAllRemoteVideoStreams", "rtc.video.mute_peers", Bool(mute));
}
int ScriptedRtcEngine::setDefaultMuteAllRemoteVideoStreams(bool mute) {
  return param("setDefaultMuteAllRemoteVideoStreams", "rtc.video.set_default_mute_peers", Bool(mute));
}
int ScriptedRtcEngine::muteRemoteVideoStream(unsigned int uid, bool mute) {
  return object("muteRemoteVideoStream", "rtc.video.mute_peer", "{\"uid\":%u,\"mute\":%s}", uid, Bool(mute));
}
int ScriptedRtcEngine::setRemoteVideoStreamType(unsigned int uid, REMOTE_VIDEO_STREAM_TYPE streamType) {
  const int t = static_cast<int>(streamType);
  return text("setRemoteVideoStreamType",
              "{\"rtc.video.set_remote_video_stream\":{\"uid\":%u,\"stream\":%d}, "
              "\"che.video.setstream\":{\"uid\":%u,\"stream\":%d}}",
              uid, t, uid, t);
}
int ScriptedRtcEngine::setRemoteDefaultVideoStreamType(REMOTE_VIDEO_STREAM_TYPE streamType) {
  return param("setRemoteDefaultVideoStreamType", "rtc.video.set_remote_default_video_stream_type",
               std::to_string(static_cast<int>(streamType)));
}
int ScriptedRtcEngine::enableAudioVolumeIndication(int interval, int smooth) {
  return object("enableAudioVolumeIndication", "che.audio.volume_indication",
                "{\"interval\":%d,\"smooth\":%d}", interval < 0 ? 0 : interval, smooth);
}
int ScriptedRtcEngine::startAudioRecording(const char* filePath, AUDIO_RECORDING_QUALITY_TYPE quality) {
  if (!started()) return -7;
  if (!filePath || !*filePath) return -2;
  return object("startAudioRecording", "che.audio.start_recording", "{\"filePath\":%s,\"quality\":%d}",
                JsonQuote(filePath).c_str(), static_cast<int>(quality));
}
int ScriptedRtcEngine::stopAudioRecording() {
  return param("stopAudioRecording", "che.audio.stop_recording", "true");
}
int ScriptedRtcEngine::startAudioMixing(const char* filePath, bool loopback, bool replace, int cycle) {
  if (!started()) return -7;
  if (!filePath || !*filePath) return -2;
  return object("startAudioMixing", "che.audio.start_file_as_playout",
                "{\"filePath\":%s,\"loopback\":%s,\"replace\":%s,\"cycle\":%d}",
                JsonQuote(filePath).c_str(), Bool(loopback), Bool(replace), cycle);
}
int ScriptedRtcEngine::stopAudioMixing() { return param("stopAudioMixing", "che.audio.stop_file_as_playout", "true"); }
int ScriptedRtcEngine::pauseAudioMixing() { return param("pauseAudioMixing", "che.audio.pause_file_as_playout", "true"); }
int ScriptedRtcEngine::resumeAudioMixing() { return param("resumeAudioMixing", "che.audio.pause_file_as_playout", "false"); }
int ScriptedRtcEngine::adjustAudioMixingVolume(int volume) {
  const int first = adjustAudioMixingPlayoutVolume(volume);
  return first != 0 ? first : adjustAudioMixingPublishVolume(volume);
}
int ScriptedRtcEngine::adjustAudioMixingPlayoutVolume(int volume) {
  return param("adjustAudioMixingPlayoutVolume", "che.audio.set_file_as_playout_volume", std::to_string(volume));
}
int ScriptedRtcEngine::getAudioMixingPlayoutVolume() { return getInt("che.audio.get_file_as_playout_volume"); }
int ScriptedRtcEngine::adjustAudioMixingPublishVolume(int volume) {
  return param("adjustAudioMixingPublishVolume", "che.audio.set_file_as_playout_publish_volume",
               std::to_string(volume));
}
int ScriptedRtcEngine::getAudioMixingPublishVolume() { return getInt("che.audio.get_file_as_playout_publish_volume"); }
int ScriptedRtcEngine::getAudioMixingDuration() { return getInt("che.audio.get_mixing_file_length_ms"); }
int ScriptedRtcEngine::getAudioMixingCurrentPosition() { return getInt("che.audio.get_mixing_file_played_ms"); }
int ScriptedRtcEngine::setAudioMixingPosition(int pos) {
  return param("setAudioMixingPosition", "che.audio.mixing.file.position", std::to_string(pos));
}
int ScriptedRtcEngine::getEffectsVolume() { return getInt("che.audio.game_get_effects_volume"); }
int ScriptedRtcEngine::setEffectsVolume(int volume) {
  return param("setEffectsVolume", "che.audio.game_set_effects_volume", std::to_string(volume));
}
int ScriptedRtcEngine::setVolumeOfEffect(int soundId, int volume) {
  return object("setVolumeOfEffect", "che.audio.game_adjust_effect_volume", "{\"soundId\":%d,\"gain\":%d}",
                soundId, volume);
}
int ScriptedRtcEngine::playEffect(int soundId, const char* filePath, int loopCount, double pitch,
                                  double pan, int gain, bool send2far) {
  if (!started()) return -7;
  if (!filePath || !*filePath) return -2;
  return object("playEffect", "che.audio.game_play_effect",
                "{\"soundId\":%d,\"filePath\":%s,\"loopCount\":%d, \"pitch\":%lf,\"pan\":%lf,\"gain\":%d, "
                "\"send2far\":%d}",
                soundId, JsonQuote(filePath).c_str(), loopCount, pitch, pan, gain, send2far ? 1 : 0);
}
int ScriptedRtcEngine::stopEffect(int soundId) {
  return param("stopEffect", "che.audio.game_stop_effect", std::to_string(soundId));
}
int ScriptedRtcEngine::stopAllEffects() { return param("stopAllEffects", "che.audio.game_stop_all_effects", "true"); }
int ScriptedRtcEngine::preloadEffect(int soundId, const char* filePath) {
  if (!started()) return -7;
  if (!filePath || !*filePath) return -2;
  return object("preloadEffect", "che.audio.game_preload_effect", "{\"soundId\":%d,\"filePath\":%s}", soundId,
                JsonQuote(filePath).c_str());
}
int ScriptedRtcEngine::unloadEffect(int soundId) {
  return param("unloadEffect", "che.audio.game_unload_effect", std::to_string(soundId));
}
int ScriptedRtcEngine::pauseEffect(int soundId) {
  return param("pauseEffect", "che.audio.game_pause_effect", std::to_string(soundId));
}
int ScriptedRtcEngine::pauseAllEffects() { return param("pauseAllEffects", "che.audio.game_pause_all_effects", "true"); }
int ScriptedRtcEngine::resumeEffect(int soundId) {
  return param("resumeEffect", "che.audio.game_resume_effect", std::to_string(soundId));
}
int ScriptedRtcEngine::resumeAllEffects() {
  return param("resumeAllEffects", "che.audio.game_resume_all_effects", "true");
}
int ScriptedRtcEngine::enableSoundPositionIndication(bool enabled) {
  return param("enableSoundPositionIndication", "che.audio.enable_sound_position", Bool(enabled));
}
int ScriptedRtcEngine::setRemoteVoicePosition(int uid, double pan, double gain) {
  return object("setRemoteVoicePosition", "che.audio.game_place_sound_position",
                "{\"uid\":%d,\"pan\":%lf,\"gain\":%lf}", uid, pan, gain);
}
int ScriptedRtcEngine::setLocalVoicePitch(double pitch) {
  return param("setLocalVoicePitch", "che.audio.morph.pitch_shift",
               std::to_string(static_cast<int>(std::trunc(pitch * 100.0))));
}
int ScriptedRtcEngine::setLocalVoiceEqualization(AUDIO_EQUALIZATION_BAND_FREQUENCY bandFrequency,
                                                 int bandGain) {
  return object("setLocalVoiceEqualization", "che.audio.morph.equalization", "{\"index\":%d,\"gain\":%d}",
                static_cast<int>(bandFrequency), bandGain);
}
int ScriptedRtcEngine::setLocalVoiceReverb(AUDIO_REVERB_TYPE reverbKey, int value) {
  return object("setLocalVoiceReverb", "che.audio.morph.reverb", "{\"key\":%d,\"value\":%d}",
                static_cast<int>(reverbKey), value);
}
int ScriptedRtcEngine::setLocalVoiceChanger(VOICE_CHANGER_PRESET voiceChanger) {
  return param("setLocalVoiceChanger", "che.audio.morph.voice_changer",
               std::to_string(static_cast<int>(voiceChanger)));
}
int ScriptedRtcEngine::setLocalVoiceReverbPreset(AUDIO_REVERB_PRESET reverbPreset) {
  return param("setLocalVoiceReverbPreset", "che.audio.morph.reverb_preset",
               std::to_string(static_cast<int>(reverbPreset)));
}
int ScriptedRtcEngine::setLocalRenderMode(RENDER_MODE_TYPE renderMode) {
  return setRemoteRenderMode(0, renderMode);
}
int ScriptedRtcEngine::setRemoteRenderMode(unsigned int uid, RENDER_MODE_TYPE renderMode) {
  return object("setRemoteRenderMode", "che.video.render_mode", "{\"uid\":%u,\"mode\":%d}", uid,
                static_cast<int>(renderMode));
}
int ScriptedRtcEngine::setLocalVideoMirrorMode(VIDEO_MIRROR_MODE_TYPE mirrorMode) {
  if (!started()) return -7;
  static const char* kModes[] = {"\"default\"", "\"forceMirror\"", "\"disableMirror\""};
  const int m = static_cast<int>(mirrorMode);
  if (m < 0 || m > 2) return -2;
  return param("setLocalVideoMirrorMode", "che.video.localViewMirrorSetting", kModes[m]);
}
int ScriptedRtcEngine::enableDualStreamMode(bool enabled) {
  return text("enableDualStreamMode", "{\"rtc.dual_stream_mode\":%s,\"che.video.enableLowBitRateStream\":%d}",
              Bool(enabled), enabled ? 1 : 0);
}
int ScriptedRtcEngine::setExternalAudioSource(bool enabled, int sampleRate, int channels) {
  if (enabled) {
    return text("setExternalAudioSource",
                "{\"che.audio.external_capture\":true,\"che.audio.external_capture.push\":true,"
                "\"che.audio.set_capture_raw_audio_format\":{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d}}",
                sampleRate, channels, 2);
  }
  return text("setExternalAudioSource",
              "{\"che.audio.external_capture\":false,\"che.audio.external_capture.push\":false}");
}
int ScriptedRtcEngine::setExternalAudioSink(bool enabled, int sampleRate, int channels) {
  if (enabled) {
    return text("setExternalAudioSink",
                "{\"che.audio.external_render\":true,\"che.audio.external_render.pull\":true,"
                "\"che.audio.set_render_raw_audio_format\":{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d}}",
                sampleRate, channels, 0);
  }
  return text("setExternalAudioSink",
              "{\"che.audio.external_render\":false,\"che.audio.external_render.pull\":false}");
}
int ScriptedRtcEngine::setRecordingAudioFrameParameters(int sampleRate, int channel,
                                                        RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                                        int samplesPerCall) {
  return object("setRecordingAudioFrameParameters", "che.audio.set_capture_raw_audio_format",
                "{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d,\"samplesPerCall\":%d}", sampleRate, channel,
                static_cast<int>(mode), samplesPerCall);
}
int ScriptedRtcEngine::setPlaybackAudioFrameParameters(int sampleRate, int channel,
                                                       RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                                       int samplesPerCall) {
  return object("setPlaybackAudioFrameParameters", "che.audio.set_render_raw_audio_format",
                "{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d,\"samplesPerCall\":%d}", sampleRate, channel,
                static_cast<int>(mode), samplesPerCall);
}
int ScriptedRtcEngine::setMixedAudioFrameParameters(int sampleRate, int samplesPerCall) {
  return object("setMixedAudioFrameParameters", "che.audio.set_mixed_raw_audio_format",
                "{\"sampleRate\":%d,\"samplesPerCall\":%d}", sampleRate, samplesPerCall);
}
int ScriptedRtcEngine::adjustRecordingSignalVolume(int volume) {
  return param("adjustRecordingSignalVolume", "che.audio.record.signal.volume",
               std::to_string(std::min(400, std::max(0, volume))));
}
int ScriptedRtcEngine::adjustPlaybackSignalVolume(int volume) {
  return param("adjustPlaybackSignalVolume", "che.audio.playout.signal.volume",
               std::to_string(std::min(400, std::max(0, volume))));
}
int ScriptedRtcEngine::enableWebSdkInteroperability(bool enabled) {
  return text("enableWebSdkInteroperability",
              "{\"rtc.video.web_h264_interop_enable\":%s,\"che.video.web_h264_interop_enable\":%s}",
              Bool(enabled), Bool(enabled));
}
int ScriptedRtcEngine::setCameraCapturerConfiguration(const CameraCapturerConfiguration& config) {
  return param("setCameraCapturerConfiguration", "che.video.camera_capture_mode",
               std::to_string(config.captureMode));
}
int ScriptedRtcEngine::setLocalPublishFallbackOption(STREAM_FALLBACK_OPTIONS option) {
  return param("setLocalPublishFallbackOption", "rtc.local_publish_fallback_option",
               std::to_string(static_cast<int>(option)));
}
int ScriptedRtcEngine::setRemoteSubscribeFallbackOption(STREAM_FALLBACK_OPTIONS option) {
  return param("setRemoteSubscribeFallbackOption", "rtc.remote_subscribe_fallback_option",
               std::to_string(static_cast<int>(option)));
}
int ScriptedRtcEngine::setBeautyEffectOptions(bool, BeautyOptions) { return started() ? -4 : -7; }

int ScriptedRtcEngine::setAudioProfile(AUDIO_PROFILE_TYPE profile, AUDIO_SCENARIO_TYPE scenario) {
  api("setAudioProfile", "{\"profile\":" + std::to_string(static_cast<int>(profile)) +
                             ",\"scenario\":" + std::to_string(static_cast<int>(scenario)) + "}");
  if (!started()) return -7;
  if (static_cast<unsigned int>(profile) > 6 || static_cast<unsigned int>(scenario) > 6) return -2;
  return object("setAudioProfile", "che.audio.profile", "{\"config\":%d,\"scenario\":%d}",
                static_cast<int>(profile), static_cast<int>(scenario));
}

// ---------------------------------------------------------------- video profile

int ScriptedRtcEngine::setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) {
  if (static_cast<int>(profile) < 0) return -2;
  return param("setVideoProfile", "rtc.video.profile",
               "[" + std::to_string(static_cast<int>(profile)) + "," + Bool(swapWidthAndHeight) + "]");
}

int ScriptedRtcEngine::setVideoProfileEx(int width, int height, int frameRate, int bitrate) {
  api("setVideoProfileEx", "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                               ",\"frameRate\":" + std::to_string(frameRate) +
                               ",\"bitrate\":" + std::to_string(bitrate) + "}");
  if (!started()) return -7;
  if (width < 1 || height < 1 || frameRate < 1 || bitrate < 1) return -2;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    VideoEncoderConfiguration& e = core_->params.encoder;
    e.width = width;
    e.height = height;
    e.frameRate = frameRate;
    e.bitrate = bitrate;
  }
  core_->post([](IRtcEngineEventHandler& h) {
    h.onApiCallExecuted(0, "rtc.api.set_video_profile_ex", nullptr);
  });
  return 0;
}

int ScriptedRtcEngine::setVideoEncoderConfiguration(const VideoEncoderConfiguration& c) {
  api("setVideoEncoderConfiguration",
      "{\"width\":" + std::to_string(c.width) + ",\"height\":" + std::to_string(c.height) +
          ",\"frameRate\":" + std::to_string(c.frameRate) + ",\"miniFrameRate\":" +
          std::to_string(c.miniFrameRate) + ",\"bitrate\":" + std::to_string(c.bitrate) +
          ",\"minBitrate\":" + std::to_string(c.minBitrate) + ",\"orientationMode\":" +
          std::to_string(c.orientationMode) + ",\"degradationPrefer\":" +
          std::to_string(c.degradationPrefer) + "}");
  if (!started()) return -7;
  if (c.width <= 0 || c.height <= 0 || c.frameRate <= 0 || c.bitrate < -1 ||
      static_cast<unsigned int>(c.orientationMode) > 2) {
    return -2;
  }
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->params.encoder = c;
  }
  core_->post([](IRtcEngineEventHandler& h) {
    h.onApiCallExecuted(0, "rtc.api.set_video_encoder_configuration", nullptr);
  });
  return 0;
}

int ScriptedRtcEngine::getOptionsByVideoProfile(int, VideoNetOptions&) { return started() ? -2 : -7; }

// ---------------------------------------------------------------- views and media I/O

int ScriptedRtcEngine::setVideoCanvas(const VideoCanvas& canvas) {
  api("setVideoCanvas", "{\"uid\":" + std::to_string(canvas.uid) + "}");
  return started() ? 0 : -7;
}
int ScriptedRtcEngine::setupLocalVideo(const VideoCanvas& canvas) {
  VideoCanvas local = canvas;
  local.uid = 0;
  return setVideoCanvas(local);
}
int ScriptedRtcEngine::setupRemoteVideo(const VideoCanvas& canvas) {
  if (canvas.uid == 0) return -2;
  return setVideoCanvas(canvas);
}
int ScriptedRtcEngine::addVideoWatermark(const RtcImage& watermark) {
  if (!started()) return -7;
  if (!watermark.url || !*watermark.url) return -2;
  api("addVideoWatermark", "{\"url\":" + Quote(watermark.url) + "}");
  return 0;
}
int ScriptedRtcEngine::clearVideoWatermarks() { api("clearVideoWatermarks"); return started() ? 0 : -7; }
// The scripted engine does not take over capturers and renderers.
int ScriptedRtcEngine::addVideoCapture(tavro::VideoCapturerInterface*, MediaIOType type) {
  api("addVideoCapture", "{\"type\":" + std::to_string(static_cast<int>(type)) + "}");
  return started() ? 0 : -7;
}
int ScriptedRtcEngine::addLocalVideoRender(tavro::VideoRendererInterface*, MediaIOType type) {
  api("addLocalVideoRender", "{\"type\":" + std::to_string(static_cast<int>(type)) + "}");
  return started() ? 0 : -7;
}
int ScriptedRtcEngine::addVideoReceiveTrack(unsigned int uid, tavro::VideoRendererInterface*, MediaIOType type) {
  api("addVideoReceiveTrack", "{\"uid\":" + std::to_string(uid) + ",\"type\":" +
                                  std::to_string(static_cast<int>(type)) + "}");
  return started() ? 0 : -7;
}
int ScriptedRtcEngine::removeVideoReceiveTrack(unsigned int uid) {
  api("removeVideoReceiveTrack", "{\"uid\":" + std::to_string(uid) + "}");
  return started() ? 0 : -7;
}
int ScriptedRtcEngine::registerAvTransportPacketInfoObserver(IRtcAvTransportPacketInfoObserver* observer) {
  api("registerAvTransportPacketInfoObserver", std::string("{\"observer\":") + Bool(observer != nullptr) + "}");
  if (!started()) return -7;
  core_->setTransportObserver(observer);
  return 0;
}
int ScriptedRtcEngine::registerPacketObserver(IPacketObserver* observer) {
  api("registerPacketObserver", std::string("{\"observer\":") + Bool(observer != nullptr) + "}");
  return started() ? 0 : -7;
}
int ScriptedRtcEngine::registerMediaMetadataObserver(IMetadataObserver* observer,
                                                     IMetadataObserver::METADATA_TYPE type) {
  if (!started()) return -7;
  if (!observer || type != IMetadataObserver::METADATA_VIDEO) return 2;
  api("registerMediaMetadataObserver");
  return 0;
}
int ScriptedRtcEngine::setRemoteUserPriority(unsigned int uid, PRIORITY_TYPE userPriority) {
  api("setRemoteUserPriority", "{\"uid\":" + std::to_string(uid) + ",\"priority\":" +
                                   std::to_string(static_cast<int>(userPriority)) + "}");
  return started() ? 0 : -7;
}
int ScriptedRtcEngine::setAppType(AppType appType) {
  api("setAppType", "{\"type\":" + std::to_string(static_cast<int>(appType)) + "}");
  return started() ? 0 : -7;
}

// ---------------------------------------------------------------- encryption

int ScriptedRtcEngine::setEncryptionSecret(const char* secret) {
  (void)secret;  // never recorded
  return param("setEncryptionSecret", "rtc.encryption.master_key", "\"\"");
}

int ScriptedRtcEngine::setEncryptionMode(const char* encryptionMode) {
  return param("setEncryptionMode", "rtc.encryption.mode", Quote(encryptionMode));
}

int ScriptedRtcEngine::enableEncryption(bool enabled, const EncryptionConfig& config) {
  const size_t keyLength = config.encryptionKey ? std::strlen(config.encryptionKey) : 0;
  api("enableEncryption", std::string("{\"enabled\":") + Bool(enabled) + ",\"mode\":" +
                              std::to_string(config.encryptionMode) + ",\"keyLength\":" +
                              std::to_string(keyLength) + "}");
  if (!started()) return -7;
  if (!enabled) return param("enableEncryption", "rtc.encryption.master_key", "\"\"");
  const char* mode = EncryptionModeText(config.encryptionMode);
  if (!mode) return -4;
  if (keyLength == 0) return -2;
  core_->log(1, "API call to %s, encryptionMode: '%s'", "enableEncryption", mode);
  param("enableEncryption", "rtc.encryption.mode", JsonQuote(mode));
  return param("enableEncryption", "rtc.encryption.master_key", "\"\"");
}

// ---------------------------------------------------------------- reports

int ScriptedRtcEngine::reportOmbrisCounters(int* counterIds, int* values, int count, unsigned int uid) {
  if (!started()) return -7;
  if (!counterIds || !values || count <= 0) return -2;
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ",";
    items += "[" + std::to_string(counterIds[i]) + "," + std::to_string(values[i]) + "]";
  }
  api("reportOmbrisCounters", "{\"uid\":" + std::to_string(uid) + ",\"counters\":[" + items + "]}");
  return 0;
}

int ScriptedRtcEngine::reportRecordingOmbrisEvent(unsigned int* eventIds, long* timestamps, int count,
                                                  RecordingEventType type) {
  if (!started()) return -7;
  if (!eventIds || !timestamps || count <= 0 || type == 0) return -2;
  unsigned int first = 0, last = 0;
  if (type == RECORDING_EVENT_JOIN) {
    first = 1;
    last = 33;
  } else if (type == RECORDING_EVENT_LEAVE) {
    first = 101;
    last = 106;
  }
  // Ids outside the type's range are dropped; a repeated id keeps its first
  // time stamp.
  std::map<unsigned int, long> kept;
  for (int i = 0; i < count; ++i) {
    if (eventIds[i] >= first && eventIds[i] <= last) {
      kept.emplace(eventIds[i], timestamps[i]);
    } else {
      core_->log(4, "OUT of range! Recording Eventtype:%u, range[%d,%d], EventId:%u",
                 static_cast<unsigned int>(type), static_cast<int>(first), static_cast<int>(last),
                 eventIds[i]);
    }
  }
  std::string items;
  for (const auto& item : kept) {
    if (!items.empty()) items += ",";
    items += "[" + std::to_string(item.first) + "," + std::to_string(item.second) + "]";
  }
  api("reportRecordingOmbrisEvent", "{\"type\":" + std::to_string(static_cast<int>(type)) +
                                        ",\"events\":[" + items + "]}");
  return 0;
}

int ScriptedRtcEngine::sendReportMessage(const char* data, std::size_t length, int type) {
  if (!data || length < 1 || length > 1200) return -2;
  if (!started()) return -7;
  api("sendReportMessage", "{\"length\":" + std::to_string(length) + ",\"type\":" + std::to_string(type) + "}");
  return 0;
}

int ScriptedRtcEngine::reportWebAgentVideoStats(const WebAgentVideoStats& stats) {
  api("reportWebAgentVideoStats", "{\"uid\":" + std::to_string(stats.uid) + "}");
  return started() ? 0 : -7;
}

int ScriptedRtcEngine::makeQualityReportUrl(const char* channelName, unsigned int listenerUid,
                                            unsigned int speakerUid, QUALITY_REPORT_FORMAT_TYPE format,
                                            tavro::util::AutoPtr<tavro::util::IString>& url) {
  if (!started()) return -7;
  if (!channelName || listenerUid == 0) return -2;
  std::string text = "http://report.invalid/kelda/public/report?";
  if (speakerUid) text += "speaker=" + std::to_string(speakerUid) + "&";
  text += "listener=" + std::to_string(listenerUid) + "&venderID=" + appId_ + "&channelName=" + channelName;
  if (format == QUALITY_REPORT_HTML) text += "&needHtml=1";
  url.reset(new ScriptedString(text));
  return 0;
}

int ScriptedRtcEngine::rate(const char* callId, int rating, const char* description) {
  (void)description;
  if (rating < 1 || rating > 5) return -2;
  if (!callId || !*callId) return -2;
  if (!started()) return -7;
  api("rate", "{\"rating\":" + std::to_string(rating) + "}");
  return 0;
}

int ScriptedRtcEngine::complain(const char* callId, const char* description) {
  (void)description;
  if (!callId || !*callId) return -2;
  if (!started()) return -7;
  api("complain");
  return 0;
}

// ---------------------------------------------------------------- tests, streams, relay

int ScriptedRtcEngine::startEchoTest() { api("startEchoTest"); return started() ? 0 : -7; }
int ScriptedRtcEngine::startEchoTest(int intervalInSeconds) {
  if (!started()) return -7;
  if (intervalInSeconds < 2 || intervalInSeconds > 10) return -2;
  param("startEchoTest", "rtc.echo_test_interval", std::to_string(intervalInSeconds));
  return startEchoTest();
}
int ScriptedRtcEngine::stopEchoTest() { api("stopEchoTest"); return started() ? 0 : -7; }
int ScriptedRtcEngine::enableLastmileTest() { return param("enableLastmileTest", "rtc.lastmile_test", "true"); }
int ScriptedRtcEngine::disableLastmileTest() { return param("disableLastmileTest", "rtc.lastmile_test", "false"); }
int ScriptedRtcEngine::startLastmileProbeTest(const LastmileProbeConfig&) {
  api("startLastmileProbeTest");
  return started() ? 0 : -7;
}
int ScriptedRtcEngine::stopLastmileProbeTest() { api("stopLastmileProbeTest"); return started() ? 0 : -7; }

int ScriptedRtcEngine::createDataStream(int* streamId, bool reliable, bool ordered) {
  if (!streamId) return -2;
  if (!started()) return -7;
  if (reliable != ordered) return -4;
  if (streamCount_ >= 5) return -116;
  ++streamCount_;
  ++lastStreamNumber_;
  int id = lastStreamNumber_;
  if (reliable) id += 0x8000;
  if (ordered) id += 0x4000;
  *streamId = id;
  api("createDataStream", "{\"id\":" + std::to_string(id) + "}");
  return 0;
}

int ScriptedRtcEngine::sendStreamMessage(int streamId, const char* data, std::size_t length) {
  if (!data || length == 0) return -2;
  if (length > 1024) return -114;
  if (!started()) return -7;
  const int number = streamId & 0x3FFF;
  if ((streamId & 0x2000) == 0 && (number < 1 || number > lastStreamNumber_)) return -2;
  api("sendStreamMessage", "{\"id\":" + std::to_string(streamId) + ",\"length\":" + std::to_string(length) + "}");
  return 0;
}

int ScriptedRtcEngine::checkRelay(const ChannelMediaRelayConfiguration& configuration) {
  if (!started()) return -7;
  if (!configuration.srcInfo || !configuration.destInfos || configuration.destCount == 0) return -2;
  for (int i = 0; i < configuration.destCount; ++i) {
    if (!configuration.destInfos[i].channelName) return -2;
  }
  return 0;
}
int ScriptedRtcEngine::startChannelMediaRelay(const ChannelMediaRelayConfiguration& configuration) {
  api("startChannelMediaRelay");
  return checkRelay(configuration);
}
int ScriptedRtcEngine::updateChannelMediaRelay(const ChannelMediaRelayConfiguration& configuration) {
  api("updateChannelMediaRelay");
  return checkRelay(configuration);
}
int ScriptedRtcEngine::stopChannelMediaRelay() { api("stopChannelMediaRelay"); return started() ? 0 : -7; }
int ScriptedRtcEngine::addPublishStreamUrl(const char*, bool) { return 0; }
int ScriptedRtcEngine::removePublishStreamUrl(const char*) { return 0; }
int ScriptedRtcEngine::setLiveTranscoding(const LiveTranscoding&) { return 0; }
int ScriptedRtcEngine::addInjectStreamUrl(const char*, const InjectStreamConfig&) { return 0; }
int ScriptedRtcEngine::addInjectStreamUrl2(const char*, protocol::CmdInjectStreamConfig&) { return 0; }
int ScriptedRtcEngine::removeInjectStreamUrl(const char*) { return 0; }

// ---------------------------------------------------------------- parameter interface

int ScriptedEngineParameter::set(const char* via, const char* key, const std::string& valueJson) {
  if (!key || !*key) return -2;
  if (!engine_->core().started()) return -7;
  engine_->core().applyParameter(key, valueJson, via);
  return 0;
}

int ScriptedEngineParameter::setBool(const char* key, bool value) { return set("setBool", key, Bool(value)); }
int ScriptedEngineParameter::setInt(const char* key, int value) {
  return set("setInt", key, std::to_string(value));
}
int ScriptedEngineParameter::setUInt(const char* key, unsigned int value) {
  return set("setUInt", key, std::to_string(value));
}
int ScriptedEngineParameter::setNumber(const char* key, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return set("setNumber", key, std::isfinite(value) ? text : "null");
}
int ScriptedEngineParameter::setString(const char* key, const char* value) {
  if (!value) return -2;
  return set("setString", key, JsonQuote(value));
}
int ScriptedEngineParameter::setObject(const char* key, const char* jsonText) {
  if (!key || !*key || !jsonText) return -2;
  // The key goes into the text unescaped, as the real facade builds it.
  const std::string whole = std::string("{\"") + key + "\":" + jsonText + "}";
  cJSON* parsed = cJSON_Parse(whole.c_str());
  if (!parsed || !cJSON_IsObject(parsed)) {
    cJSON_Delete(parsed);
    return -2;
  }
  cJSON_Delete(parsed);
  if (!engine_->core().started()) return -7;
  engine_->core().applyParametersText(whole, "setObject");
  return 0;
}
int ScriptedEngineParameter::setParameters(const char* jsonText) {
  if (!jsonText || !*jsonText) return -2;
  if (!engine_->core().started()) return -7;
  engine_->core().applyParametersText(jsonText, "setParameters");
  return 0;
}
int ScriptedEngineParameter::setProfile(const char* profile, bool merge) {
  if (!profile || !*profile) return -2;
  return engine_->setProfile(profile, merge);
}

int ScriptedEngineParameter::get(const char* key, int wantedType, std::string* valueJson,
                                 double* number, bool* flag) {
  if (!key || !*key) return -2;
  if (!engine_->core().started()) return -7;
  std::string stored;
  if (!engine_->core().parameterValue(key, &stored)) return -7;
  cJSON* value = cJSON_Parse(stored.c_str());
  if (!value || !(value->type & wantedType)) {
    cJSON_Delete(value);
    return -2;
  }
  if (number) *number = value->valuedouble;
  if (flag) *flag = cJSON_IsTrue(value) != 0;
  if (valueJson) {
    if (cJSON_IsString(value)) {
      *valueJson = value->valuestring;
    } else {
      char* printed = cJSON_PrintUnformatted(value);
      *valueJson = printed ? printed : "";
      cJSON_free(printed);
    }
  }
  cJSON_Delete(value);
  return 0;
}

int ScriptedEngineParameter::getBool(const char* key, bool& value) {
  bool flag = false;
  const int rc = get(key, cJSON_True | cJSON_False, nullptr, nullptr, &flag);
  if (rc == 0) value = flag;
  return rc;
}
int ScriptedEngineParameter::getInt(const char* key, int& value) {
  double number = 0;
  const int rc = get(key, cJSON_Number, nullptr, &number, nullptr);
  if (rc == 0) value = static_cast<int>(number);
  return rc;
}
int ScriptedEngineParameter::getUInt(const char* key, unsigned int& value) {
  double number = 0;
  const int rc = get(key, cJSON_Number, nullptr, &number, nullptr);
  if (rc == 0) value = static_cast<unsigned int>(static_cast<long long>(number));
  return rc;
}
int ScriptedEngineParameter::getNumber(const char* key, double& value) {
  double number = 0;
  const int rc = get(key, cJSON_Number, nullptr, &number, nullptr);
  if (rc == 0) value = number;
  return rc;
}
int ScriptedEngineParameter::getString(const char* key, tavro::util::AutoPtr<tavro::util::IString>& value) {
  std::string text;
  const int rc = get(key, cJSON_String, &text, nullptr, nullptr);
  if (rc == 0) value.reset(new ScriptedString(text));
  return rc;
}
int ScriptedEngineParameter::getObject(const char* key, tavro::util::AutoPtr<tavro::util::IString>& value) {
  std::string text;
  const int rc = get(key, cJSON_Object, &text, nullptr, nullptr);
  if (rc == 0) value.reset(new ScriptedString(text));
  return rc;
}
int ScriptedEngineParameter::getArray(const char* key, tavro::util::AutoPtr<tavro::util::IString>& value) {
  std::string text;
  const int rc = get(key, cJSON_Array, &text, nullptr, nullptr);
  if (rc == 0) value.reset(new ScriptedString(text));
  return rc;
}
int ScriptedEngineParameter::convertPath(const char* path, tavro::util::AutoPtr<tavro::util::IString>& value) {
  if (!path || !*path) return -2;
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  value.reset(new ScriptedString(text));
  return 0;
}

}  // namespace scripted
}  // namespace tavro
