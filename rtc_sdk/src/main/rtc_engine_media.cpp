// Media controls: each one parameter change or one JSON parameter text.
#include <algorithm>

#include <cjson/cJSON.h>

#include "rtc_sdk/src/base/json_wrapper.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_services.h"
#include "rtc_sdk/src/chat_engine/media_engine_facade.h"
#include "rtc_sdk/src/main/media_io_controller.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "rtc_sdk/src/main/rtc_engine.h"
#include "rtc_sdk/src/main/rtc_engine_parameter.h"
#include "rtc_sdk/src/report/api_tracer.h"

namespace tavro {
namespace rtc {

using commons::cjson::JsonWrapper;

namespace {

const char* tf(bool b) { return b ? "true" : "false"; }

// A file path as a JSON string literal, quotes included: the path cannot
// close the string and add members of its own.
std::string jsonText(const char* path) {
  cJSON* node = cJSON_CreateString(path);
  char* printed = node ? cJSON_PrintUnformatted(node) : nullptr;
  std::string out = printed ? printed : "\"\"";
  if (printed) cJSON_free(printed);
  cJSON_Delete(node);
  return out;
}

int clampVolume(int v) { return std::min(400, std::max(0, v)); }

}  // namespace

#define TAVRO_STARTED_OR_RETURN() \
  do {                            \
    if (!started_.load()) return -7; \
  } while (0)

// ---- audio ----

int RtcEngine::enableAudio() {
  TAVRO_STARTED_OR_RETURN();
  commons::log(commons::LOG_FILTER_INFO, "API call to enable audio");
  return setTextParameters("{\"rtc.audio.enabled\":true, \"che.audio.enable.recording.device\":true}");
}

int RtcEngine::disableAudio() {
  TAVRO_STARTED_OR_RETURN();
  commons::log(commons::LOG_FILTER_INFO, "API call to disable audio");
  return setTextParameters("{\"rtc.audio.enabled\":false, \"che.audio.enable.recording.device\":false}");
}

int RtcEngine::enableLocalAudio(bool enabled) {
  TAVRO_STARTED_OR_RETURN();
  commons::log(commons::LOG_FILTER_INFO, "API call to enable local audio");
  return setBoolParameter("che.audio.enable.recording.device", enabled);
}

int RtcEngine::muteLocalAudioStream(bool mute) {
  TAVRO_STARTED_OR_RETURN();
  return doSetParameters("{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}", tf(mute), tf(mute));
}

int RtcEngine::muteAllRemoteAudioStreams(bool mute) {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("rtc.audio.mute_peers", mute);
}

int RtcEngine::setDefaultMuteAllRemoteAudioStreams(bool mute) {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("rtc.audio.set_default_mute_peers", mute);
}

int RtcEngine::muteRemoteAudioStream(unsigned int uid, bool mute) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("rtc.audio.mute_peer", "{\"uid\":%u,\"mute\":%s}", uid, tf(mute));
}

int RtcEngine::enableAudioVolumeIndication(int interval, int smooth) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("che.audio.volume_indication", "{\"interval\":%d,\"smooth\":%d}", interval < 0 ? 0 : interval,
                   smooth);
}

int RtcEngine::adjustRecordingSignalVolume(int volume) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.record.signal.volume", clampVolume(volume));
}

int RtcEngine::adjustPlaybackSignalVolume(int volume) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.playout.signal.volume", clampVolume(volume));
}

int RtcEngine::startAudioRecording(const char* filePath, AUDIO_RECORDING_QUALITY_TYPE quality) {
  TAVRO_STARTED_OR_RETURN();
  if (!filePath || !*filePath) return -2;
  return setObject("che.audio.start_recording", "{\"filePath\":%s,\"quality\":%d}", jsonText(filePath).c_str(),
                   static_cast<int>(quality));
}

int RtcEngine::stopAudioRecording() {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("che.audio.stop_recording", true);
}

int RtcEngine::enableSoundPositionIndication(bool enabled) {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("che.audio.enable_sound_position", enabled);
}

int RtcEngine::setRemoteVoicePosition(int uid, double pan, double gain) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("che.audio.game_place_sound_position", "{\"uid\":%d,\"pan\":%lf,\"gain\":%lf}", uid, pan, gain);
}

int RtcEngine::setAudioProfile(AUDIO_PROFILE_TYPE profile, AUDIO_SCENARIO_TYPE scenario) {
  if (!started_.load() || !context_) return -7;
  if (static_cast<unsigned>(profile) > 6 || static_cast<unsigned>(scenario) > 6) return -2;
  const int p = static_cast<int>(profile);
  postTask([this, p] {
    static const int kKbps[] = {0, 18, 48, 56, 128, 192, 50};
    int kbps = kKbps[p];
    if (p == 0) {
      JsonWrapper answer;
      context_->parameters().onGetParameters("[\"rtc.channel_profile\"]", answer);
      const int channelProfile = answer.getIntValue("rtc.channel_profile", 0);
      kbps = (channelProfile == 0 || channelProfile == 2) ? 18 : 50;
    }
    if (CallContext* call = context_->getCallContext()) call->setAudioBitrate(kbps);
  });
  JsonWrapper value;
  value.setObjectType();
  value.setIntValue("config", p);
  value.setIntValue("scenario", static_cast<int>(scenario));
  RtcEngineParameterImpl parameter(this);
  return parameter.setObject("che.audio.profile", value.toString(false).c_str());
}

// ---- audio mixing ----

int RtcEngine::startAudioMixing(const char* filePath, bool loopback, bool replace, int cycle) {
  TAVRO_STARTED_OR_RETURN();
  if (!filePath || !*filePath) return -2;
  return setObject("che.audio.start_file_as_playout", "{\"filePath\":%s,\"loopback\":%s,\"replace\":%s,\"cycle\":%d}",
                   jsonText(filePath).c_str(), tf(loopback), tf(replace), cycle);
}

int RtcEngine::stopAudioMixing() {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("che.audio.stop_file_as_playout", true);
}

int RtcEngine::pauseAudioMixing() {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("che.audio.pause_file_as_playout", true);
}

int RtcEngine::resumeAudioMixing() {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("che.audio.pause_file_as_playout", false);
}

int RtcEngine::adjustAudioMixingVolume(int volume) {
  TAVRO_STARTED_OR_RETURN();
  const int first = adjustAudioMixingPlayoutVolume(volume);
  if (first != 0) return first;
  return adjustAudioMixingPublishVolume(volume);
}

int RtcEngine::adjustAudioMixingPlayoutVolume(int volume) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.set_file_as_playout_volume", volume);
}

int RtcEngine::getAudioMixingPlayoutVolume() {
  TAVRO_STARTED_OR_RETURN();
  return getIntParameter("che.audio.get_file_as_playout_volume");
}

int RtcEngine::adjustAudioMixingPublishVolume(int volume) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.set_file_as_playout_publish_volume", volume);
}

int RtcEngine::getAudioMixingPublishVolume() {
  TAVRO_STARTED_OR_RETURN();
  return getIntParameter("che.audio.get_file_as_playout_publish_volume");
}

int RtcEngine::getAudioMixingDuration() {
  TAVRO_STARTED_OR_RETURN();
  return getIntParameter("che.audio.get_mixing_file_length_ms");
}

int RtcEngine::getAudioMixingCurrentPosition() {
  TAVRO_STARTED_OR_RETURN();
  return getIntParameter("che.audio.get_mixing_file_played_ms");
}

int RtcEngine::setAudioMixingPosition(int pos) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.mixing.file.position", pos);
}

// ---- sound effects ----

int RtcEngine::getEffectsVolume() {
  TAVRO_STARTED_OR_RETURN();
  return getIntParameter("che.audio.game_get_effects_volume");
}

int RtcEngine::setEffectsVolume(int volume) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.game_set_effects_volume", volume);
}

int RtcEngine::setVolumeOfEffect(int soundId, int volume) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("che.audio.game_adjust_effect_volume", "{\"soundId\":%d,\"gain\":%d}", soundId, volume);
}

int RtcEngine::playEffect(int soundId, const char* filePath, int loopCount, double pitch, double pan, int gain,
                          bool send2far) {
  TAVRO_STARTED_OR_RETURN();
  if (!filePath || !*filePath) return -2;
  return setObject("che.audio.game_play_effect",
                   "{\"soundId\":%d,\"filePath\":%s,\"loopCount\":%d, \"pitch\":%lf,\"pan\":%lf,\"gain\":%d, "
                   "\"send2far\":%d}",
                   soundId, jsonText(filePath).c_str(), loopCount, pitch, pan, gain, send2far ? 1 : 0);
}

int RtcEngine::stopEffect(int soundId) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.game_stop_effect", soundId);
}

int RtcEngine::stopAllEffects() {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("che.audio.game_stop_all_effects", true);
}

int RtcEngine::preloadEffect(int soundId, const char* filePath) {
  TAVRO_STARTED_OR_RETURN();
  if (!filePath || !*filePath) return -2;
  return setObject("che.audio.game_preload_effect", "{\"soundId\":%d,\"filePath\":%s}", soundId,
                   jsonText(filePath).c_str());
}

int RtcEngine::unloadEffect(int soundId) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.game_unload_effect", soundId);
}

int RtcEngine::pauseEffect(int soundId) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.game_pause_effect", soundId);
}

int RtcEngine::pauseAllEffects() {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("che.audio.game_pause_all_effects", true);
}

int RtcEngine::resumeEffect(int soundId) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.game_resume_effect", soundId);
}

int RtcEngine::resumeAllEffects() {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("che.audio.game_resume_all_effects", true);
}

// ---- voice changes ----

int RtcEngine::setLocalVoicePitch(double pitch) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.morph.pitch_shift", static_cast<int>(pitch * 100.0));
}

int RtcEngine::setLocalVoiceEqualization(AUDIO_EQUALIZATION_BAND_FREQUENCY bandFrequency, int bandGain) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("che.audio.morph.equalization", "{\"index\":%d,\"gain\":%d}", static_cast<int>(bandFrequency),
                   bandGain);
}

int RtcEngine::setLocalVoiceReverb(AUDIO_REVERB_TYPE reverbKey, int value) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("che.audio.morph.reverb", "{\"key\":%d,\"value\":%d}", static_cast<int>(reverbKey), value);
}

int RtcEngine::setLocalVoiceChanger(VOICE_CHANGER_PRESET voiceChanger) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.morph.voice_changer", static_cast<int>(voiceChanger));
}

int RtcEngine::setLocalVoiceReverbPreset(AUDIO_REVERB_PRESET reverbPreset) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.audio.morph.reverb_preset", static_cast<int>(reverbPreset));
}

// ---- raw and external audio ----

int RtcEngine::setRecordingAudioFrameParameters(int sampleRate, int channel, RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                                int samplesPerCall) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("che.audio.set_capture_raw_audio_format",
                   "{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d,\"samplesPerCall\":%d}", sampleRate, channel,
                   static_cast<int>(mode), samplesPerCall);
}

int RtcEngine::setPlaybackAudioFrameParameters(int sampleRate, int channel, RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                               int samplesPerCall) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("che.audio.set_render_raw_audio_format",
                   "{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d,\"samplesPerCall\":%d}", sampleRate, channel,
                   static_cast<int>(mode), samplesPerCall);
}

int RtcEngine::setMixedAudioFrameParameters(int sampleRate, int samplesPerCall) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("che.audio.set_mixed_raw_audio_format", "{\"sampleRate\":%d,\"samplesPerCall\":%d}", sampleRate,
                   samplesPerCall);
}

int RtcEngine::setExternalAudioSource(bool enabled, int sampleRate, int channels) {
  TAVRO_STARTED_OR_RETURN();
  if (!enabled)
    return doSetParameters("{\"che.audio.external_capture\":false,\"che.audio.external_capture.push\":false}");
  return doSetParameters(
      "{\"che.audio.external_capture\":true,\"che.audio.external_capture.push\":true,"
      "\"che.audio.set_capture_raw_audio_format\":{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d}}",
      sampleRate, channels, 2);
}

int RtcEngine::setExternalAudioSink(bool enabled, int sampleRate, int channels) {
  TAVRO_STARTED_OR_RETURN();
  if (!enabled)
    return doSetParameters("{\"che.audio.external_render\":false,\"che.audio.external_render.pull\":false}");
  return doSetParameters(
      "{\"che.audio.external_render\":true,\"che.audio.external_render.pull\":true,"
      "\"che.audio.set_render_raw_audio_format\":{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d}}",
      sampleRate, channels, 0);
}

// ---- video ----

int RtcEngine::enableVideo() {
  TAVRO_STARTED_OR_RETURN();
  commons::log(commons::LOG_FILTER_INFO, "API call to enable video");
  return setBoolParameter("rtc.video.enabled", true);
}

int RtcEngine::disableVideo() {
  TAVRO_STARTED_OR_RETURN();
  commons::log(commons::LOG_FILTER_INFO, "API call to disable video");
  return setBoolParameter("rtc.video.enabled", false);
}

int RtcEngine::startPreview() {
  TAVRO_STARTED_OR_RETURN();
  commons::log(commons::LOG_FILTER_INFO, "API call to start preview");
  return setBoolParameter("rtc.video.preview", true);
}

int RtcEngine::stopPreview() {
  TAVRO_STARTED_OR_RETURN();
  commons::log(commons::LOG_FILTER_INFO, "API call to stop preview");
  return setBoolParameter("rtc.video.preview", false);
}

int RtcEngine::enableLocalVideo(bool enabled) {
  TAVRO_STARTED_OR_RETURN();
  return doSetParameters(
      "{\"rtc.video.capture\":%s,\"che.video.local.capture\":%s,\"che.video.local.render\":%s,"
      "\"che.video.local.send\":%s}",
      tf(enabled), tf(enabled), tf(enabled), tf(enabled));
}

int RtcEngine::muteLocalVideoStream(bool mute) {
  TAVRO_STARTED_OR_RETURN();
  return doSetParameters("{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}", tf(mute), tf(!mute));
}

int RtcEngine::muteAllRemoteVideoStreams(bool mute) {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("rtc.video.mute_peers", mute);
}

int RtcEngine::setDefaultMuteAllRemoteVideoStreams(bool mute) {
  TAVRO_STARTED_OR_RETURN();
  return setBoolParameter("rtc.video.set_default_mute_peers", mute);
}

int RtcEngine::muteRemoteVideoStream(unsigned int uid, bool mute) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("rtc.video.mute_peer", "{\"uid\":%u,\"mute\":%s}", uid, tf(mute));
}

int RtcEngine::setRemoteVideoStreamType(unsigned int uid, REMOTE_VIDEO_STREAM_TYPE streamType) {
  TAVRO_STARTED_OR_RETURN();
  const int type = static_cast<int>(streamType);
  return doSetParameters(
      "{\"rtc.video.set_remote_video_stream\":{\"uid\":%u,\"stream\":%d}, "
      "\"che.video.setstream\":{\"uid\":%u,\"stream\":%d}}",
      uid, type, uid, type);
}

int RtcEngine::setRemoteDefaultVideoStreamType(REMOTE_VIDEO_STREAM_TYPE streamType) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("rtc.video.set_remote_default_video_stream_type", static_cast<int>(streamType));
}

int RtcEngine::enableDualStreamMode(bool enabled) {
  TAVRO_STARTED_OR_RETURN();
  return doSetParameters("{\"rtc.dual_stream_mode\":%s,\"che.video.enableLowBitRateStream\":%d}", tf(enabled),
                         enabled ? 1 : 0);
}

int RtcEngine::enableWebSdkInteroperability(bool enabled) {
  TAVRO_STARTED_OR_RETURN();
  return doSetParameters("{\"rtc.video.web_h264_interop_enable\":%s,\"che.video.web_h264_interop_enable\":%s}",
                         tf(enabled), tf(enabled));
}

int RtcEngine::setRemoteRenderMode(unsigned int uid, RENDER_MODE_TYPE renderMode) {
  TAVRO_STARTED_OR_RETURN();
  return setObject("che.video.render_mode", "{\"uid\":%u,\"mode\":%d}", uid, static_cast<int>(renderMode));
}

int RtcEngine::setLocalRenderMode(RENDER_MODE_TYPE renderMode) {
  TAVRO_STARTED_OR_RETURN();
  return setRemoteRenderMode(0, renderMode);
}

int RtcEngine::setLocalVideoMirrorMode(VIDEO_MIRROR_MODE_TYPE mirrorMode) {
  TAVRO_STARTED_OR_RETURN();
  static const char* const kModes[] = {"default", "forceMirror", "disableMirror"};
  const unsigned mode = static_cast<unsigned>(mirrorMode);
  if (mode > 2) return -2;
  return setStringParameter("che.video.localViewMirrorSetting", kModes[mode]);
}

int RtcEngine::setCameraCapturerConfiguration(const CameraCapturerConfiguration& config) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("che.video.camera_capture_mode", config.captureMode);
}

int RtcEngine::setLocalPublishFallbackOption(STREAM_FALLBACK_OPTIONS option) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("rtc.local_publish_fallback_option", static_cast<int>(option));
}

int RtcEngine::setRemoteSubscribeFallbackOption(STREAM_FALLBACK_OPTIONS option) {
  TAVRO_STARTED_OR_RETURN();
  return setIntParameter("rtc.remote_subscribe_fallback_option", static_cast<int>(option));
}

int RtcEngine::setBeautyEffectOptions(bool /*enabled*/, BeautyOptions /*options*/) {
  TAVRO_STARTED_OR_RETURN();
  return -4;
}

#undef TAVRO_STARTED_OR_RETURN

// ---- views and watermarks ----

int RtcEngine::setVideoCanvas(const VideoCanvas& canvas) {
  if (!started_.load() || !context_) return -7;
  // The pending step runs at once; the binding keeps its place among the tasks.
  pendingUserView(canvas.priv, canvas.view, canvas.uid);
  const VideoCanvas copy = canvas;
  return postTask([this, copy] {
    JsonWrapper trace;
    trace.setObjectType();
    trace.setUIntValue("rtc.api.set_video_canvas", copy.uid);
    trace.setIntValue("renderMode", copy.renderMode);
    if (base::ApiTracer* tracer = context_->getServiceContext().getApiTracer())
      tracer->trace(trace.toString(false), true, false);
    bindUserView(copy.uid, copy.view, copy.renderMode, nullptr);
    if (copy.uid == 0) local_view_bound_ = copy.view != nullptr;
    CallContext* call = context_->getCallContext();
    if (MediaEngine* media = call ? call->getMediaEngine() : nullptr) media->startVideoRenderer(copy.uid);
    context_->notification().onApiCallExecuted(0, "rtc.api.set_video_canvas", nullptr);
  });
}

int RtcEngine::setupLocalVideo(const VideoCanvas& canvas) {
  commons::log(commons::LOG_FILTER_INFO, "API call to setupLocalVideo %p", canvas.view);
  VideoCanvas local = canvas;
  local.uid = 0;
  return setVideoCanvas(local);
}

int RtcEngine::setupRemoteVideo(const VideoCanvas& canvas) {
  if (canvas.uid == 0) return -2;
  commons::log(commons::LOG_FILTER_INFO, "API call to setupRemoteVideo uid %u", canvas.uid);
  return setVideoCanvas(canvas);
}

int RtcEngine::addVideoWatermark(const RtcImage& watermark) {
  if (!started_.load() || !context_) return -7;
  if (!watermark.url || !*watermark.url) return -2;
  const std::string url = watermark.url;
  const int x = watermark.x, y = watermark.y, width = watermark.width, height = watermark.height;
  return postTask([this, url, x, y, width, height] {
    if (base::ApiTracer* tracer = context_->getServiceContext().getApiTracer())
      tracer->trace("rtc.api.add_video_watermark", false, false);
    CallContext* call = context_->getCallContext();
    if (MediaEngine* media = call ? call->getMediaEngine() : nullptr)
      media->setVideoWatermark(url.c_str(), x, y, width, height);
    context_->notification().onApiCallExecuted(0, "rtc.api.add_video_watermark", nullptr);
  });
}

int RtcEngine::clearVideoWatermarks() {
  if (!started_.load() || !context_) return -7;
  return postTask([this] {
    if (base::ApiTracer* tracer = context_->getServiceContext().getApiTracer())
      tracer->trace("rtc.api.clear_video_watermark", false, false);
    CallContext* call = context_->getCallContext();
    if (MediaEngine* media = call ? call->getMediaEngine() : nullptr) media->setVideoWatermark(nullptr, 0, 0, 0, 0);
    context_->notification().onApiCallExecuted(0, "rtc.api.clear_video_watermark", nullptr);
  });
}

// ---- media I/O: the engine context's controller takes the objects --------------

void RtcEngine::runMediaIOTask(const std::string& traceText, bool json, const char* name,
                               const std::function<void(MediaIOController&)>& work) {
  if (base::ApiTracer* tracer = context_->getServiceContext().getApiTracer()) tracer->trace(traceText, json, false);
  if (MediaIOController* controller = context_->mediaIO()) work(*controller);
  context_->notification().onApiCallExecuted(0, name, nullptr);
}

namespace {
std::string UidTrace(const char* key, unsigned int uid) {
  JsonWrapper trace;
  trace.setObjectType();
  trace.setUIntValue(key, uid);
  return trace.toString(false);
}
}  // namespace

int RtcEngine::addVideoCapture(tavro::VideoCapturerInterface* capturer, MediaIOType type) {
  if (!started_.load() || !context_) return -7;
  return postTask([this, capturer, type] {
    runMediaIOTask("rtc.api.update.capturer", false, "rtc.api.update.capturer",
                   [&](MediaIOController& c) { c.addVideoCapture(capturer, type); });
  });
}

int RtcEngine::addLocalVideoRender(tavro::VideoRendererInterface* renderer, MediaIOType type) {
  if (!started_.load() || !context_) return -7;
  return postTask([this, renderer, type] {
    runMediaIOTask("rtc.api.add.local.render", false, "rtc.api.add.local.render",
                   [&](MediaIOController& c) { c.addLocalVideoRender(renderer, type); });
  });
}

int RtcEngine::addVideoReceiveTrack(unsigned int uid, tavro::VideoRendererInterface* renderer, MediaIOType type) {
  if (!started_.load() || !context_) return -7;
  return postTask([this, uid, renderer, type] {
    runMediaIOTask(UidTrace("rtc.api.add.remote.render", uid), true, "rtc.api.add.remote.render",
                   [&](MediaIOController& c) { c.addVideoReceiveTrack(uid, renderer, type); });
  });
}

int RtcEngine::removeVideoReceiveTrack(unsigned int uid) {
  if (!started_.load() || !context_) return -7;
  return postTask([this, uid] {
    runMediaIOTask(UidTrace("rtc.api.remove.remote.render", uid), true, "rtc.api.remove.remote.render",
                   [&](MediaIOController& c) { c.removeVideoReceiveTrack(uid); });
  });
}

}  // namespace rtc
}  // namespace tavro
