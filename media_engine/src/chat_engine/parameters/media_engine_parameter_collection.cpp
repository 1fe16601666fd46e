#include "chat_engine/parameters/media_engine_parameter_collection.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "IAudioEngineWrapper.h"
#include "IChatEngine.h"
#include "IVideoEngine.h"
#include "chat_engine/audio_io_slots.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/video_params.h"
#include "modules/utility/interface/codec_mode.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

using config::AnyValue;
using config::IConfigEngine;
using TavroRTC::Trace;

namespace {

constexpr AnyValue::Type kBool = AnyValue::VALUE_BOOL;
constexpr AnyValue::Type kInt = AnyValue::VALUE_INT;
constexpr AnyValue::Type kUint = AnyValue::VALUE_UINT;
constexpr AnyValue::Type kDouble = AnyValue::VALUE_DOUBLE;
constexpr AnyValue::Type kString = AnyValue::VALUE_CSTR;
constexpr AnyValue::Type kJson = AnyValue::VALUE_JSON;
constexpr ParameterKind kPlain = ParameterKind::kPlain;
constexpr ParameterKind kObserved = ParameterKind::kObserved;
constexpr ParameterKind kTrigger = ParameterKind::kTrigger;
constexpr ParameterKind kFiltered = ParameterKind::kFiltered;
constexpr ParameterBinder kNoBinder = ParameterBinder::kNone;
constexpr ParameterBinder kCollection = ParameterBinder::kCollection;
constexpr ParameterBinder kAudioEngineWrapper = ParameterBinder::kAudioEngineWrapper;
constexpr ParameterBinder kVideoEngine = ParameterBinder::kVideoEngine;

constexpr int kInvalidArgument = -22;

IConfigEngine::PARAMETER_TYPE registryKind(ParameterKind kind) {
  switch (kind) {
    case kObserved:
      return IConfigEngine::PARAMETER_TYPE_WITH_EXTERNAL_OBSERVER;
    case kTrigger:
      return IConfigEngine::PARAMETER_TYPE_TRIGGER_WITH_EXTERNAL_OBSERVER;
    case kFiltered:
      return IConfigEngine::PARAMETER_TYPE_WITH_EXTERNAL_FILTER;
    case kPlain:
      break;
  }
  return IConfigEngine::PARAMETER_TYPE_NORMAL;
}

bool defaultValue(const ParameterDefinition& def, AnyValue* value) {
  if (!def.defaultText) return false;
  const char* t = def.defaultText;
  switch (def.type) {
    case AnyValue::VALUE_BOOL:
      *value = AnyValue(std::strcmp(t, "true") == 0);
      return true;
    case AnyValue::VALUE_INT:
      *value = AnyValue(static_cast<int>(std::strtol(t, nullptr, 10)));
      return true;
    case AnyValue::VALUE_UINT:
      *value = AnyValue(static_cast<unsigned>(std::strtoul(t, nullptr, 10)));
      return true;
    case AnyValue::VALUE_DOUBLE:
      *value = AnyValue(std::strtod(t, nullptr));
      return true;
    case AnyValue::VALUE_CSTR:
      *value = AnyValue(t);
      return true;
    case AnyValue::VALUE_JSON:
      break;
  }
  return false;
}

std::unique_ptr<ParameterBinding> makeBinding(const ParameterDefinition& def) {
  if (def.kind == kPlain) return nullptr;
  if (def.kind == kFiltered) return std::unique_ptr<ParameterBinding>(new FilterBinding());
  switch (def.type) {
    case AnyValue::VALUE_BOOL:
      return std::unique_ptr<ParameterBinding>(new BoolObserverBinding());
    case AnyValue::VALUE_INT:
      return std::unique_ptr<ParameterBinding>(new IntObserverBinding());
    case AnyValue::VALUE_UINT:
      return std::unique_ptr<ParameterBinding>(new UintObserverBinding());
    case AnyValue::VALUE_DOUBLE:
      return std::unique_ptr<ParameterBinding>(new DoubleObserverBinding());
    case AnyValue::VALUE_CSTR:
      return std::unique_ptr<ParameterBinding>(new StringObserverBinding());
    case AnyValue::VALUE_JSON:
      return std::unique_ptr<ParameterBinding>(new JsonObserverBinding());
  }
  return nullptr;
}

// Reads an integer member; false when missing or not a number.
bool intMember(const void* node, const char* name, int* value) {
  const cJSON* object = static_cast<const cJSON*>(node);
  if (!object || !cJSON_IsObject(object)) return false;
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!item || !cJSON_IsNumber(item)) return false;
  *value = item->valueint;
  return true;
}

std::string jsonText(const void* node) {
  if (!node) return "null";
  char* text = cJSON_PrintUnformatted(static_cast<const cJSON*>(node));
  if (!text) return "null";
  std::string result(text);
  cJSON_free(text);
  return result;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

const std::vector<ParameterDefinition>& mediaEngineParameterDefinitions() {
  static const std::vector<ParameterDefinition> defs = {
    {"che.extSmoothMode", kBool, kPlain, "false", kNoBinder},
    {"che.audio.live_for_comm", kBool, kPlain, "false", kNoBinder},
    {"che.enable.unified.comm", kBool, kPlain, "false", kNoBinder},
    {"che.android_simulator", kBool, kPlain, "false", kNoBinder},
    {"che.audio.AESforSpeaker", kBool, kPlain, "false", kNoBinder},
    {"che.audio.hardwareMp3", kBool, kPlain, "false", kNoBinder},
    {"che.audio.hwAPM", kBool, kPlain, "false", kNoBinder},
    {"che.audio.useOpensl", kBool, kPlain, "false", kNoBinder},
    {"che.audio.faultHwEncoder", kBool, kPlain, "false", kNoBinder},
    {"che.video.captureFormatNV21", kBool, kPlain, "false", kNoBinder},
    {"che.audio.music.codec", kBool, kPlain, "false", kNoBinder},
    {"che.audio.use.dualmic", kBool, kPlain, "false", kNoBinder},
    {"che.audio.stereo.capture", kBool, kPlain, "false", kNoBinder},
    {"che.audio.keep.audiosession", kBool, kPlain, "false", kNoBinder},
    {"che.audio.use.remoteio", kBool, kPlain, "false", kNoBinder},
    {"che.audio.use.vpio", kBool, kPlain, "false", kNoBinder},
    {"che.audio.mixable.option", kBool, kPlain, "false", kNoBinder},
    {"che.audio.nonmixable.option", kBool, kPlain, "false", kNoBinder},
    {"che.audio.farend.record.raw", kBool, kPlain, "false", kNoBinder},
    {"che.audio.stream_music", kBool, kPlain, "false", kNoBinder},
    {"che.audio.stereo.codec", kBool, kPlain, "false", kNoBinder},
    {"che.audio.enable.livehc", kBool, kPlain, "false", kNoBinder},
    {"che.audio.external.to.apm", kBool, kPlain, "false", kNoBinder},
    {"che.audio.override_apm", kBool, kPlain, "false", kNoBinder},
    {"che.audio.disable.builtin.apm", kBool, kPlain, "false", kNoBinder},
    {"che.audio.force.bluetooth.a2dp", kBool, kPlain, "false", kNoBinder},
    {"che.audio.low_volume_indication_threshold", kBool, kPlain, "false", kNoBinder},
    {"che.audio.bypass.apm", kBool, kPlain, "false", kNoBinder},
    {"che.audio.headset_to_normal_mode", kBool, kPlain, "false", kNoBinder},
    {"che.audio.new_avsync_method", kBool, kPlain, "false", kNoBinder},
    {"che.audio.audienceMode", kBool, kPlain, "false", kNoBinder},
    {"che.audio.multiframe.bypass", kBool, kPlain, "false", kNoBinder},
    {"che.audio.encoder.bypass", kBool, kPlain, "false", kNoBinder},
    {"che.audio.server_low_computation", kBool, kPlain, "false", kNoBinder},
    {"che.audio.output.agc", kBool, kPlain, "false", kNoBinder},
    {"che.audio.opus", kBool, kPlain, "false", kNoBinder},
    {"che.audio.opensl", kBool, kPlain, "false", kNoBinder},
    {"che.audio.simulator.enableOpenSL", kBool, kPlain, "false", kNoBinder},
    {"che.audio.enable_sound_position", kBool, kPlain, "false", kNoBinder},
    {"che.audio.morph.earsback", kBool, kPlain, "false", kNoBinder},
    {"che.video.enableRemoteViewMirror", kBool, kPlain, "false", kNoBinder},
    {"che.video.enable_external_texture_input", kBool, kPlain, "false", kNoBinder},
    {"che.video.audienceMode", kBool, kPlain, "false", kNoBinder},
    {"che.video.standardVP8", kBool, kPlain, "false", kNoBinder},
    {"che.video.recording", kBool, kPlain, "false", kNoBinder},
    {"che.video.monitorClient", kBool, kPlain, "false", kNoBinder},
    {"che.video.allowProfiling", kBool, kPlain, "false", kNoBinder},
    {"che.video.customRotation", kBool, kPlain, "false", kNoBinder},
    {"che.video.prefer_frame_rate", kBool, kPlain, "false", kNoBinder},
    {"che.video.recordingScene", kBool, kPlain, "false", kNoBinder},
    {"che.video.raw_audio_mode", kBool, kPlain, "false", kNoBinder},
    {"che.video.compact_memory", kBool, kPlain, "false", kNoBinder},
    {"che.video.freestyle_customer", kBool, kPlain, "false", kNoBinder},
    {"che.video.screen_sharing_bitrate", kBool, kPlain, "false", kNoBinder},
    {"che.video.ref_sei", kBool, kPlain, "false", kNoBinder},
    {"che.video.mobile_1080p", kBool, kPlain, "false", kNoBinder},
    {"che.video.enable_fesk", kBool, kPlain, "false", kNoBinder},
    {"che.video.h265_dec_enable", kBool, kPlain, "false", kNoBinder},
    {"che.video.h265_dec_auto_adjust", kBool, kPlain, "false", kNoBinder},
    {"che.audio.hardwareAAC", kBool, kPlain, "true", kNoBinder},
    {"che.audio.panning.both.speakers", kBool, kPlain, "true", kNoBinder},
    {"che.audio.farend.record.mixing", kBool, kPlain, "true", kNoBinder},
    {"che.audio.enable.howling_control", kBool, kPlain, "true", kNoBinder},
    {"che.audio.aec.new.filter", kBool, kPlain, "true", kNoBinder},
    {"che.audio.enable.md", kBool, kPlain, "true", kNoBinder},
    {"che.audio.headset_quality_mode", kBool, kPlain, "true", kNoBinder},
    {"che.audio.quality.streaming", kBool, kPlain, "true", kNoBinder},
    {"che.audio.uplink.fec", kBool, kPlain, "true", kNoBinder},
    {"che.audio.uplink.allow_codec_change", kBool, kPlain, "true", kNoBinder},
    {"che.audio.codec.opus_celt", kBool, kPlain, "true", kNoBinder},
    {"che.audio.hard.limiter.mixing", kBool, kPlain, "true", kNoBinder},
    {"che.audio.dejitter.delay_tune", kBool, kPlain, "true", kNoBinder},
    {"che.audio.dejitter.pre_buffing", kBool, kPlain, "true", kNoBinder},
    {"che.audio.recording.allow_mixing", kBool, kPlain, "true", kNoBinder},
    {"che.audio.highQuality.enableOpenSL", kBool, kPlain, "true", kNoBinder},
    {"che.audio.SL.outStereo", kBool, kPlain, "true", kNoBinder},
    {"che.audio.profileWithBuild-inAEC", kBool, kPlain, "true", kNoBinder},
    {"che.video.enableLocalViewMirror", kBool, kPlain, "true", kNoBinder},
    {"che.video.keepLastFrame", kBool, kPlain, "true", kNoBinder},
    {"che.video.keep_prerotation", kBool, kPlain, "true", kNoBinder},
    {"che.video.ref_rtp_extension", kBool, kPlain, "true", kNoBinder},
    {"che.video.has_intra_request", kBool, kPlain, "true", kNoBinder},
    {"che.video.cap_intra_request", kBool, kPlain, "true", kNoBinder},
    {"che.video.cap_intra_request_neg", kBool, kPlain, "true", kNoBinder},
    {"che.video.end2end_bwe", kBool, kPlain, "true", kNoBinder},
    {"che.video.skar_encode", kBool, kPlain, "true", kNoBinder},
    {"che.video.setting_fr_auto_adjust", kBool, kPlain, "true", kNoBinder},
    {"che.video.fixed_fec_enable", kBool, kPlain, "true", kNoBinder},
    {"che.video.new_vqc", kBool, kPlain, "true", kNoBinder},
    {"che.audio.recordingDevice", kInt, kPlain, "-2", kNoBinder},
    {"che.device_capability", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.bitrate.level", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.dtx.mode", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.stream_type", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.active.speaker.rate", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.aec.aggressiveness", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.ns.aggressiveness", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.adm.active", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.codec.opus_channel", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.default.speaker.set", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.codec.max_payload_size", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.opus_recording_channel", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.agc.targetlevelBov", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.agc.compressionGain", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.scaleFrameGainSpk", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.scaleFrameGainNotSpk", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.sl.comm.outputSR", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.sl.live.outputSR", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.sl.headset.outputSR", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.inputSR", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.outputSR", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.inputSource", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.jni.comm.inputSR", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.jni.comm.outputSR", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.jni.comm.inputSource", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.jni.comm.audiomode", kInt, kPlain, "-1", kNoBinder},
    {"che.audio.jni.live.outputSR", kInt, kPlain, "-1", kNoBinder},
    {"che.video.startFramerate", kInt, kPlain, "-1", kNoBinder},
    {"che.video.minFramerate", kInt, kPlain, "-1", kNoBinder},
    {"che.video.maxQP", kInt, kPlain, "-1", kNoBinder},
    {"che.video.minQP", kInt, kPlain, "-1", kNoBinder},
    {"che.video.maxBitRateSupported", kInt, kPlain, "-1", kNoBinder},
    {"che.hardware_encoding", kInt, kPlain, "-1", kNoBinder},
    {"che.hardware_decoding", kInt, kPlain, "-1", kNoBinder},
    {"che.video.recordingDelay", kInt, kPlain, "-1", kNoBinder},
    {"che.android_version", kInt, kPlain, "0", kNoBinder},
    {"che.audio.javaInMiniBufferMs", kInt, kPlain, "0", kNoBinder},
    {"che.audio.playoutBufferLength", kInt, kPlain, "0", kNoBinder},
    {"che.audio.magicId", kInt, kPlain, "0", kNoBinder},
    {"che.audio.profileLowCPUDevice", kInt, kPlain, "0", kNoBinder},
    {"che.audio.windows.audio.platform", kInt, kPlain, "0", kNoBinder},
    {"che.audio.aec.delay.type", kInt, kPlain, "0", kNoBinder},
    {"che.audio.pushPipe", kInt, kPlain, "0", kNoBinder},
    {"che.audio.pullPipe", kInt, kPlain, "0", kNoBinder},
    {"che.audio.rawcallbackPipe", kInt, kPlain, "0", kNoBinder},
    {"che.audio.stereo", kInt, kPlain, "0", kNoBinder},
    {"che.audio.sl.comm.streamType", kInt, kPlain, "0", kNoBinder},
    {"che.audio.sl.liveaudiomode", kInt, kPlain, "0", kNoBinder},
    {"che.audio.sl.headset.audiomode", kInt, kPlain, "0", kNoBinder},
    {"che.audio.stream.Type", kInt, kPlain, "0", kNoBinder},
    {"che.audio.jni.comm.streamType", kInt, kPlain, "0", kNoBinder},
    {"che.audio.jni.live.audiomode", kInt, kPlain, "0", kNoBinder},
    {"che.audio.jni.headset.audiomode", kInt, kPlain, "0", kNoBinder},
    {"che.audio.highQuality.audiomode", kInt, kPlain, "0", kNoBinder},
    {"che.audio.simulator.audiomode", kInt, kPlain, "0", kNoBinder},
    {"che.video.videoCaptureType", kInt, kPlain, "0", kNoBinder},
    {"che.video.video_content", kInt, kPlain, "0", kNoBinder},
    {"che.video.screen_sharing_subclass", kInt, kPlain, "0", kNoBinder},
    {"che.video.camera_capture_mode", kInt, kPlain, "0", kNoBinder},
    {"che.video.fec_outside_bw_ratio", kInt, kPlain, "0", kNoBinder},
    {"che.video.context", kInt, kPlain, "0", kNoBinder},
    {"che.audio.external_render.pull.channel", kInt, kPlain, "1", kNoBinder},
    {"che.audio.sl.outputBufs", kInt, kPlain, "1", kNoBinder},
    {"che.audio.sl.live.inputSource", kInt, kPlain, "1", kNoBinder},
    {"che.audio.sl.headset.inputSource", kInt, kPlain, "1", kNoBinder},
    {"che.audio.sl.headset.stereoOut", kInt, kPlain, "1", kNoBinder},
    {"che.audio.jni.live.inputSource", kInt, kPlain, "1", kNoBinder},
    {"che.audio.jni.headset.inputSource", kInt, kPlain, "1", kNoBinder},
    {"che.audio.jni.headset.stereoOut", kInt, kPlain, "1", kNoBinder},
    {"che.audio.highQuality.inputSource", kInt, kPlain, "1", kNoBinder},
    {"che.audio.simulator.inputSource", kInt, kPlain, "1", kNoBinder},
    {"che.video.enableAutoVideoResize", kInt, kPlain, "1", kNoBinder},
    {"che.video.video_quality_preference", kInt, kPlain, "1", kNoBinder},
    {"che.video.rcMethod", kInt, kPlain, "1", kNoBinder},
    {"che.video.max_bw_increase_step", kInt, kPlain, "1", kNoBinder},
    {"che.video.hw265_enc_enable", kInt, kPlain, "1", kNoBinder},
    {"che.video.hw265_dec_enable", kInt, kPlain, "1", kNoBinder},
    {"che.video.videoCodecIndex", kInt, kPlain, "2", kNoBinder},
    {"che.video.h265_min_enc_level", kInt, kPlain, "2", kNoBinder},
    {"che.audio.audioMode", kInt, kPlain, "3", kNoBinder},
    {"che.audio.sl.inputBufs", kInt, kPlain, "3", kNoBinder},
    {"che.audio.sl.comm.audiomode", kInt, kPlain, "3", kNoBinder},
    {"che.audio.sl.livestreamType", kInt, kPlain, "3", kNoBinder},
    {"che.audio.sl.headset.streamType", kInt, kPlain, "3", kNoBinder},
    {"che.audio.sysAudiomode", kInt, kPlain, "3", kNoBinder},
    {"che.audio.jni.live.streamType", kInt, kPlain, "3", kNoBinder},
    {"che.audio.jni.headset.streamType", kInt, kPlain, "3", kNoBinder},
    {"che.audio.highQuality.streamType", kInt, kPlain, "3", kNoBinder},
    {"che.audio.simulator.streamType", kInt, kPlain, "3", kNoBinder},
    {"che.video.skar_largest_distance", kInt, kPlain, "4", kNoBinder},
    {"che.video.min_holdtime_auto_resize_zoomin", kInt, kPlain, "5", kNoBinder},
    {"che.video.max_fixed_fec_level", kInt, kPlain, "6", kNoBinder},
    {"che.audio.sl.comm.inputSource", kInt, kPlain, "7", kNoBinder},
    {"che.video.min_holdtime_auto_resize_zoomout", kInt, kPlain, "10", kNoBinder},
    {"che.video.maxVideoFrameRate", kInt, kPlain, "15", kNoBinder},
    {"che.video.capture_fps", kInt, kPlain, "15", kNoBinder},
    {"che.audio.banned_sl_level", kInt, kPlain, "22", kNoBinder},
    {"che.audio.jni.renderblocksMs", kInt, kPlain, "40", kNoBinder},
    {"che.audio.javaOutMiniBufferMs", kInt, kPlain, "100", kNoBinder},
    {"che.video.h264Profile", kInt, kPlain, "100", kNoBinder},
    {"che.video.h265Profile", kInt, kPlain, "100", kNoBinder},
    {"che.video.min_intra_request_interval", kInt, kPlain, "250", kNoBinder},
    {"che.video.default_codec_height", kInt, kPlain, "360", kNoBinder},
    {"che.video.capture_height", kInt, kPlain, "480", kNoBinder},
    {"che.video.capture_width", kInt, kPlain, "640", kNoBinder},
    {"che.video.default_codec_width", kInt, kPlain, "640", kNoBinder},
    {"che.audio.external_render.pull.samplerate", kInt, kPlain, "16000", kNoBinder},
    {"che.audio.sl.comm.inputSR", kInt, kPlain, "16000", kNoBinder},
    {"che.audio.earbackSR", kInt, kPlain, "32000", kNoBinder},
    {"che.audio.sl.live.inputSR", kInt, kPlain, "48000", kNoBinder},
    {"che.audio.sl.headSet.inputSR", kInt, kPlain, "48000", kNoBinder},
    {"che.audio.jni.live.inputSR", kInt, kPlain, "48000", kNoBinder},
    {"che.audio.jni.headset.inputSR", kInt, kPlain, "48000", kNoBinder},
    {"che.audio.jni.headset.outputSR", kInt, kPlain, "48000", kNoBinder},
    {"che.audio.highQuality.inputSR", kInt, kPlain, "48000", kNoBinder},
    {"che.audio.highQuality.outputSR", kInt, kPlain, "48000", kNoBinder},
    {"che.audio.simulator.inputSR", kInt, kPlain, "48000", kNoBinder},
    {"che.audio.simulator.outputSR", kInt, kPlain, "48000", kNoBinder},
    {"che.video.loss_window_size", kInt, kPlain, "100301", kNoBinder},
    {"che.video.frameMaxSize", kInt, kPlain, "300000", kNoBinder},
    {"che.video.low_br_coeff_for_auto_resize", kDouble, kPlain, "0.5", kNoBinder},
    {"che.video.high_br_coeff_for_auto_resize", kDouble, kPlain, "1.5", kNoBinder},
    {"che.video.screen_density", kDouble, kPlain, "2.0", kNoBinder},
    {"che.audio.micSpacing", kDouble, kPlain, "13.0", kNoBinder},
    {"che.audio.targetAngle", kDouble, kPlain, "90.0", kNoBinder},
    {"che.audio.keep.audio_category", kString, kPlain, "", kNoBinder},
    {"che.audio.keep.audio_mode", kString, kPlain, "", kNoBinder},
    {"che.video.render.profiling.path", kString, kPlain, "/sdcard/", kNoBinder},
    {"che.video.localViewMirrorSetting", kString, kPlain, "default", kNoBinder},
    {"che.video.h265_save_br_ratio", kJson, kPlain, nullptr, kNoBinder},
    {"che.audio.enable.builtin.aec", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.bssOn", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.mute_me", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.voice_over_mode", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.bwe_status", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.transient_status", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.loopback.recording", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.mute_output", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.postpone.setmode", kBool, kObserved, "false", kCollection},
    {"che.audio.external_device", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.external_capture", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.external_render", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.external_capture.push", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.external_render.pull", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.use_raw_stream", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.headset.monitoring", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.disable.audio", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.pause.audio", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.enable.replaykit", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.server_mode", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.input.mute", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.output.mute", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.audio.device.defaultDevice.optimal", kBool, kObserved, "false", kAudioEngineWrapper},
    {"che.video.server_mode", kBool, kObserved, "false", kVideoEngine},
    {"che.video.web_h264_interop_enable", kBool, kObserved, "false", kVideoEngine},
    {"che.video.camera.face_detection", kBool, kObserved, "false", kVideoEngine},
    {"che.video.render.profiling", kBool, kObserved, "false", kVideoEngine},
    {"che.audio.enable.recording.device", kBool, kObserved, "true", kAudioEngineWrapper},
    {"che.audio.enable.aec", kBool, kObserved, "true", kCollection},
    {"che.audio.enable.ns", kBool, kObserved, "true", kCollection},
    {"che.audio.enable.agc", kBool, kObserved, "true", kCollection},
    {"che.video.local.capture", kBool, kObserved, "true", kVideoEngine},
    {"che.video.local.render", kBool, kObserved, "true", kVideoEngine},
    {"che.video.local.send", kBool, kObserved, "true", kVideoEngine},
    {"che.video.color_enhancement", kBool, kObserved, "false", kVideoEngine},
    {"che.video.h264_new_packetizer", kBool, kObserved, "true", kVideoEngine},
    {"che.audio.output.routing", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.input.volume", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.output.volume", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.record.signal.volume", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.playout.signal.volume", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.recap.interval", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.frame.number", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.interleave.number", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.set_capture_raw_audio_interval", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.set_render_raw_audio_interval", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.audio.current.recording.minMicVolume", kInt, kObserved, "-1", kAudioEngineWrapper},
    {"che.video.enableLowBitRateStream", kInt, kObserved, "-1", kVideoEngine},
    {"che.video.renderer.type", kInt, kObserved, "-1", kVideoEngine},
    {"che.video.LogcatVideoQoS", kInt, kObserved, "-1", kVideoEngine},
    {"che.video.startVideoBitRate", kInt, kObserved, "-1", kVideoEngine},
    {"che.audio.aec_delay_offset", kInt, kObserved, "0", kAudioEngineWrapper},
    {"che.audio.aec_delay_offset_opensl", kInt, kObserved, "0", kAudioEngineWrapper},
    {"che.video.local.max_bitrate", kInt, kObserved, "0", kVideoEngine},
    {"che.video.capture.rotate", kInt, kObserved, "0", kVideoEngine},
    {"che.video.fec_protection_factor", kInt, kObserved, "0", kVideoEngine},
    {"che.video.local.camera_index", kInt, kObserved, "1", kVideoEngine},
    {"che.video.set_dynamic_paced_sender_enabled", kInt, kObserved, "2", kVideoEngine},
    {"che.video.fecMethod", kInt, kObserved, "2", kVideoEngine},
    {"che.video.keyFrameInterval", kInt, kObserved, "2", kVideoEngine},
    {"che.video.bandwidth_aggressive_level", kInt, kObserved, "3", kVideoEngine},
    {"che.audio.agc_gain", kInt, kObserved, "9", kAudioEngineWrapper},
    {"che.audio.gamestreaming.volume", kInt, kObserved, "80", kAudioEngineWrapper},
    {"che.audio.headset.monitoring.parameter", kInt, kObserved, "100", kAudioEngineWrapper},
    {"che.audio.set_file_as_playout_volume", kInt, kObserved, "100", kAudioEngineWrapper},
    {"che.audio.set_file_as_playout_publish_volume", kInt, kObserved, "100", kAudioEngineWrapper},
    {"che.video.maxVideoPayload", kInt, kObserved, "1272", kVideoEngine},
    {"che.audio.audioSampleRate", kInt, kObserved, "16000", kAudioEngineWrapper},
    {"che.audio.codec.bitrate", kInt, kObserved, "52000", kAudioEngineWrapper},
    {"che.audio.loopback.deviceName", kString, kObserved, "", kAudioEngineWrapper},
    {"che.audio.loopback.captureDeviceName", kString, kObserved, "", kAudioEngineWrapper},
    {"che.audio.set_playback_device", kString, kObserved, "", kAudioEngineWrapper},
    {"che.audio.set_recording_device", kString, kObserved, "", kAudioEngineWrapper},
    {"che.audio.set_default_playback_device", kString, kObserved, "", kAudioEngineWrapper},
    {"che.video.local.camera_id", kString, kObserved, "", kVideoEngine},
    {"che.audio.codec.name", kString, kObserved, "ZIRA", kAudioEngineWrapper},
    {"che.audio.volume_indication", kJson, kObserved, nullptr, kAudioEngineWrapper},
    {"che.audio.profile", kJson, kObserved, nullptr, kCollection},
    {"che.video.local.resolution", kJson, kObserved, nullptr, kVideoEngine},
    {"che.video.local.bitrate", kJson, kObserved, nullptr, kVideoEngine},
    {"che.video.render_mode", kJson, kObserved, nullptr, kVideoEngine},
    {"che.video.view_orientation", kJson, kObserved, nullptr, kVideoEngine},
    {"che.video.codec.sei", kJson, kObserved, nullptr, kVideoEngine},
    {"che.video.lowBitRateStreamParameter", kJson, kObserved, nullptr, kVideoEngine},
    {"che.video.beauty_options", kJson, kObserved, nullptr, kVideoEngine},
    {"che.video.live.default_min_delay", kInt, kFiltered, "200", kVideoEngine},
    {"che.audio.recap.start_play", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.stop_recording", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.stop_nearend_recording", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.stop_farend_recording", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.stop_debug_recording", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.stop_file_as_playout", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.pause_file_as_playout", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.set_file_as_playout_replace", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.stop_record_intro", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.stop_playout_intro", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.test.stop_playback_device", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.test.stop_recording_device", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.test.stop_audioDevice_loopback", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.listening_enhancement", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.do.setmode", kBool, kTrigger, nullptr, kCollection},
    {"che.audio.restart", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.enable.speakerphone", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_stop_all_effects", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_pause_all_effects", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_resume_all_effects", kBool, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.video.peer.stop_all_renders", kBool, kTrigger, nullptr, kVideoEngine},
    {"che.video.stopVideoFile", kBool, kTrigger, nullptr, kVideoEngine},
    {"che.video.stop_rtp_dump", kBool, kTrigger, nullptr, kVideoEngine},
    {"che.video.avsync", kBool, kTrigger, nullptr, kVideoEngine},
    {"che.video.stop_screen_capture", kBool, kTrigger, nullptr, kVideoEngine},
    {"che.video.camera.flash", kBool, kTrigger, nullptr, kVideoEngine},
    {"che.audio.test.start_recording_device", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.test.start_audioDevice_loopback", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.mixing.file.position", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_stop_effect", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_unload_effect", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_pause_effect", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_resume_effect", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.morph.pitch_shift", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.morph.voice_changer", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.morph.reverb_preset", kInt, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.video.screen_capture_content_hint", kInt, kTrigger, nullptr, kVideoEngine},
    {"che.video.local.adjust.frame_rate", kInt, kTrigger, nullptr, kVideoEngine},
    {"che.video.layout.type", kInt, kTrigger, nullptr, kVideoEngine},
    {"che.video.peer.stop_render", kUint, kTrigger, nullptr, kVideoEngine},
    {"che.audio.game_set_effects_volume", kDouble, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.video.camera.zoom", kDouble, kTrigger, nullptr, kVideoEngine},
    {"che.audio.start_nearend_recording", kString, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.start_farend_recording", kString, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.test.start_playback_device", kString, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.start_debug_recording", kString, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.start_record_intro", kString, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.start_playout_intro", kString, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.specify.codec", kString, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.video.start_video_file", kString, kTrigger, nullptr, kVideoEngine},
    {"che.video.start_rtp_dump", kString, kTrigger, nullptr, kVideoEngine},
    {"che.engine_mode", kJson, kTrigger, nullptr, kCollection},
    {"che.audio.playout.uid.volume", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.start_recording", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_adjust_effect_volume", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_play_effect", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_preload_effect", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.game_place_sound_position", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.morph.reverb", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.morph.equalization", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.start_file_as_playout", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.start_file_as_record", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.set_capture_raw_audio_format", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.set_render_raw_audio_format", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.audio.set_mixed_raw_audio_format", kJson, kTrigger, nullptr, kAudioEngineWrapper},
    {"che.video.start_screen_capture_screen", kJson, kTrigger, nullptr, kVideoEngine},
    {"che.video.start_screen_capture_window", kJson, kTrigger, nullptr, kVideoEngine},
    {"che.video.update_screen_capture_parameters", kJson, kTrigger, nullptr, kVideoEngine},
    {"che.video.update_screen_capture_region", kJson, kTrigger, nullptr, kVideoEngine},
    {"che.video.switch_view_by_uid", kJson, kTrigger, nullptr, kVideoEngine},
    {"che.video.peer.receive", kJson, kTrigger, nullptr, kVideoEngine},
    {"che.video.setstream", kJson, kTrigger, nullptr, kVideoEngine},
    {"che.video.camera.focus", kJson, kTrigger, nullptr, kVideoEngine},
    {"che.video.camera.exposure", kJson, kTrigger, nullptr, kVideoEngine},
    // Second creations: refused by the registry, so the first defaults stay.
    {"che.audio.rawcallbackPipe", kInt, kPlain, "0", kNoBinder},
    {"che.audio.simulator.streamType", kInt, kPlain, "100", kNoBinder},
  };
  return defs;
}

MediaEngineParameterCollection::MediaEngineParameterCollection(config::IConfigEngine* registry) {
  const std::vector<ParameterDefinition>& defs = mediaEngineParameterDefinitions();
  slots_.resize(defs.size());
  // A value set before the collection existed waits in the registry; the
  // slot takes it on creation, and the default written after is then
  // replaced by it again.
  base::ConfigEngine* store = dynamic_cast<base::ConfigEngine*>(registry);
  const base::JsonWrapper waiting = store ? store->pending() : base::JsonWrapper();
  for (size_t i = 0; i < defs.size(); ++i) {
    const ParameterDefinition& def = defs[i];
    Slot& slot = slots_[i];
    slot.parameter = registry ? registry->createParameter(def.key, def.type, registryKind(def.kind))
                              : nullptr;
    if (!slot.parameter) continue;
    AnyValue value;
    if (defaultValue(def, &value)) {
      slot.parameter->setValue(value, true);
      cJSON* set = waiting.isValid() ? waiting.findNode(def.key) : nullptr;
      base::ParameterBase* handler = set ? store->findHandler(def.key) : nullptr;
      if (handler) handler->onSetParameter(def.key, set);
    }
    slot.binding = makeBinding(def);
    if (slot.binding) slot.binding->parameter = slot.parameter;
    index_.emplace(def.key, i);
  }
  bindOwnHandlers();
  // The front reaches keys through the access table of the live collection.
  installMediaEngineParameterCollection();
}

MediaEngineParameterCollection::~MediaEngineParameterCollection() {
  for (config::IParameter* p : connected_) {
    p->disconnectExternalObserver();
    p->disconnectExternalFilter();
  }
  connected_.clear();
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
    if (it->parameter) it->parameter->release();
    it->parameter = nullptr;
  }
}

void MediaEngineParameterCollection::bindOwnHandlers() {
  // Only the table's own rows: a key another module binds is never taken.
  auto connect = [this](const char* key, bool fireNow) {
    auto it = index_.find(key);
    if (it == index_.end() || mediaEngineParameterDefinitions()[it->second].binder != kCollection)
      return;
    ParameterBinding* b = slots_[it->second].binding.get();
    if (!b || !b->parameter) return;
    connected_.insert(b->parameter);
    b->connect(fireNow);
  };
  if (BoolObserverBinding* b = observerBinding<bool>("che.audio.postpone.setmode"))
    b->setCallback = [](const bool&) { return 0; };
  connect("che.audio.postpone.setmode", false);

  if (BoolObserverBinding* b = observerBinding<bool>("che.audio.do.setmode")) {
    b->setCallback = [](const bool& value) {
      if (value)
        Trace::Add(TavroRTC::kTraceWarning, TavroRTC::kTraceChatEngine, -1,
                   "do.setmode is not supported on current platform");
      return 0;
    };
  }
  connect("che.audio.do.setmode", true);

  const struct {
    const char* key;
    int type;
  } overrides[] = {{"che.audio.enable.aec", 1}, {"che.audio.enable.agc", 2}, {"che.audio.enable.ns", 3}};
  for (const auto& o : overrides) {
    if (BoolObserverBinding* b = observerBinding<bool>(o.key)) {
      const int type = o.type;
      b->setCallback = [this, type](const bool& value) { return overrideApm(type, value); };
    }
    connect(o.key, false);
  }

  if (JsonObserverBinding* b = observerBinding<JsonValue>("che.engine_mode"))
    b->setCallback = [this](const void* const& node) { return applyMediaEngineMode(node); };
  connect("che.engine_mode", true);

  if (JsonObserverBinding* b = observerBinding<JsonValue>("che.audio.profile"))
    b->setCallback = [this](const void* const& node) { return applyAudioProfile(node); };
  connect("che.audio.profile", true);
}

config::IParameter* MediaEngineParameterCollection::parameter(const char* key) const {
  if (!key) return nullptr;
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : slots_[it->second].parameter;
}

ParameterBinding* MediaEngineParameterCollection::binding(const char* key) const {
  if (!key) return nullptr;
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : slots_[it->second].binding.get();
}

bool MediaEngineParameterCollection::connectedByCollection(const char* key) const {
  config::IParameter* p = parameter(key);
  return p && connected_.count(p) != 0;
}

int MediaEngineParameterCollection::createdCount() const {
  int n = 0;
  for (const Slot& s : slots_) n += s.parameter ? 1 : 0;
  return n;
}

bool MediaEngineParameterCollection::readBool(const char* key, bool* value) const {
  config::IParameter* p = parameter(key);
  AnyValue v;
  if (!p || !p->getValue(v) || v.type != AnyValue::VALUE_BOOL) return false;
  *value = v.val_bool;
  return true;
}

bool MediaEngineParameterCollection::readInt(const char* key, int* value) const {
  config::IParameter* p = parameter(key);
  AnyValue v;
  if (!p || !p->getValue(v) || v.type != AnyValue::VALUE_INT) return false;
  *value = v.val_int;
  return true;
}

bool MediaEngineParameterCollection::readDouble(const char* key, double* value) const {
  config::IParameter* p = parameter(key);
  AnyValue v;
  if (!p || !p->getValue(v) || v.type != AnyValue::VALUE_DOUBLE) return false;
  *value = v.val_double;
  return true;
}

bool MediaEngineParameterCollection::writeBool(const char* key, bool value) {
  config::IParameter* p = parameter(key);
  return p && p->setValue(AnyValue(value), true);
}

bool MediaEngineParameterCollection::writeInt(const char* key, int value) {
  config::IParameter* p = parameter(key);
  return p && p->setValue(AnyValue(value), true);
}

bool MediaEngineParameterCollection::writeString(const char* key, const char* value) {
  config::IParameter* p = parameter(key);
  return p && value && p->setValue(AnyValue(value), true);
}

bool MediaEngineParameterCollection::readString(const char* key, std::string* value) const {
  config::IParameter* p = parameter(key);
  AnyValue v;
  if (!p || !p->getValue(v)) return false;
  if (v.type == AnyValue::VALUE_CSTR && v.val_cstr) {
    *value = v.val_cstr;
    return true;
  }
  return false;
}

bool MediaEngineParameterCollection::isTrue(const char* key) const {
  bool value = false;
  return readBool(key, &value) && value;
}

int MediaEngineParameterCollection::overrideApm(int type, bool enable) {
  writeBool("che.audio.override_apm", true);
  IAudioEngineWrapper* wrapper = owner_ ? owner_->getAudioEngine() : nullptr;
  if (!wrapper) return -1;
  return wrapper->overrideApm(type, enable);
}

int MediaEngineParameterCollection::applyAudioProfile(const void* node) {
  int config = 0;
  int scenario = 0;
  if (!intMember(node, "config", &config) || !intMember(node, "scenario", &scenario))
    return kInvalidArgument;
  IAudioEngineWrapper* wrapper = owner_ ? owner_->getAudioEngine() : nullptr;
  if (wrapper && wrapper->isCalling()) {
    Trace::Add(TavroRTC::kTraceWarning, TavroRTC::kTraceChatEngine, -1,
               "Audio Profile should be set prior to joinChannel)");
    return -1;
  }
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "Audio Profile is set to: (config = %d, scenario = %d)", config, scenario);
  audioProfileConfig = config;
  if (isTrue("che.android_simulator")) scenario = 3;
  audioProfileScenario = scenario;
  if (config == 3 || config == 5) writeBool("che.audio.stereo.codec", true);
  if (scenario == 3) writeBool("che.audio.disable.builtin.apm", true);
  if (scenario == 5) writeInt("che.audio.bitrate.level", 0);
  return 0;
}

int MediaEngineParameterCollection::applyMediaEngineMode(const void* node) {
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "ChatEngineParameterHelper::applyMediaEngineMode: %s", jsonText(node).c_str());
  int mode = 0;
  if (!intMember(node, "mode", &mode)) return kInvalidArgument;
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "applyMediaEngineMode(): 264_Hardware decoding %s,265_Hardware decoding %s",
             boolText(useHardwareDecoder(1)), boolText(useHardwareDecoder(2)));
  if (static_cast<unsigned>(mode) > 5) return kInvalidArgument;

  // A call that falls back from the live audience to communication gets its
  // listener flags back as they were before the audience mode set them: a
  // sender sends again, while an application that made itself a listener (a
  // recorder) stays one. A flag the application cleared meanwhile stays
  // clear.
  auto communication = [this]() {
    writeBool("che.video.standardVP8", false);
    writeBool("che.audio.live_for_comm", false);
    writeBool("che.enable.unified.comm", false);
    if (!audienceHeld_) return;
    if (isTrue("che.audio.audienceMode")) writeBool("che.audio.audienceMode", heldAudioAudience_);
    if (isTrue("che.video.audienceMode")) writeBool("che.video.audienceMode", heldVideoAudience_);
    audienceHeld_ = false;
  };
  auto live = [this](bool audience) {
    writeBool("che.video.standardVP8", true);
    int index = 0;
    if (readInt("che.video.videoCodecIndex", &index) && index == -1)
      writeInt("che.video.videoCodecIndex", 1);
    if (audience && !audienceHeld_) {
      heldAudioAudience_ = isTrue("che.audio.audienceMode");
      heldVideoAudience_ = isTrue("che.video.audienceMode");
      audienceHeld_ = true;
    } else if (!audience) {
      audienceHeld_ = false;
    }
    writeBool("che.audio.audienceMode", audience);
    writeBool("che.video.audienceMode", audience);
  };
  switch (mode) {
    case 0:
      engineMode = 0;
      communication();
      break;
    case 1:
      engineMode = 1;
      live(false);
      soloBroadcaster = false;
      break;
    case 2:
      engineMode = 1;
      live(false);
      soloBroadcaster = !isTrue("che.audio.live_for_comm");
      break;
    case 3:
      engineMode = 1;
      live(true);
      soloBroadcaster = false;
      break;
    case 4:
      engineMode = 2;
      communication();
      break;
    case 5:
      engineMode = 1;
      writeBool("che.video.standardVP8", true);
      writeInt("che.video.videoCodecIndex", 1);
      writeBool("che.audio.live_for_comm", true);
      writeBool("che.enable.unified.comm", true);
      soloBroadcaster = false;
      break;
  }
  liveNotCommunication = mode >= 1 && mode <= 3 && !isTrue("che.audio.live_for_comm");
  TavroRTC::SetMediaEngineModeValue(engineMode);

  const int scenario = audioProfileScenario;
  if (scenario == 1 || scenario == 5 || isTrue("che.android_simulator")) {
    if (mode == 2 || mode == 3) {
      soloBroadcaster = false;
      writeBool("che.audio.audienceMode", false);
    }
  } else if (scenario == 2 || scenario == 3) {
    if (mode == 2) soloBroadcaster = false;
  } else if (scenario == 4) {
    writeBool("che.audio.bypass.apm", mode != 1);
  }

  if (!owner_) return 0;
  int result = 0;
  if (IAudioEngineWrapper* wrapper = owner_->getAudioEngine()) result = wrapper->applyEngineMode(mode);
  if (IVideoEngine* video = owner_->getVideoEngine()) {
    const cJSON* item =
        cJSON_GetObjectItemCaseSensitive(static_cast<const cJSON*>(node), "videoEnabled");
    result = video->applyEngineMode(mode, item && cJSON_IsTrue(item));
  }
  return result;
}

bool MediaEngineParameterCollection::useHardwareDecoder(int codecType) const {
  if (engineMode != 1) return false;
  int value = 0;
  if (codecType == 1) {
    if (!readInt("che.hardware_decoding", &value) || value == -1) return false;
    return value == 1;
  }
  if (codecType == 2) {
    if (!readInt("che.video.hw265_dec_enable", &value)) value = 0;
    return value != -1 && value == 1;
  }
  return false;
}

bool MediaEngineParameterCollection::useHardwareEncoder(int, int, int) const {
  if (engineMode != 1) return false;
  if (isTrue("che.video.raw_audio_mode")) return false;
  int magic = 0;
  if (!readInt("che.audio.magicId", &magic)) magic = 0;
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "Device type: %d", magic);
  if (isTrue("che.audio.faultHwEncoder")) return false;
  int index = 0;
  if (!readInt("che.video.videoCodecIndex", &index)) return false;
  int value = 0;
  if (index == 1) {
    if (!readInt("che.hardware_encoding", &value) || value == -1) return false;
    return value == 1;
  }
  if (index == 2) {
    if (!readInt("che.video.hw265_enc_enable", &value)) value = 0;
    return value != -1 && value == 1;
  }
  return false;
}

namespace {

MediaEngineParameterCollection* collectionOf(config::IParameterCollection* c) {
  return asMediaEngineCollection(c);
}

bool accessReadBool(config::IParameterCollection* c, const char* key, bool* value) {
  MediaEngineParameterCollection* m = collectionOf(c);
  return m && m->readBool(key, value);
}
bool accessReadInt(config::IParameterCollection* c, const char* key, int* value) {
  MediaEngineParameterCollection* m = collectionOf(c);
  return m && m->readInt(key, value);
}
bool accessWriteInt(config::IParameterCollection* c, const char* key, int value) {
  MediaEngineParameterCollection* m = collectionOf(c);
  return m && m->writeInt(key, value);
}
void accessSetChatEngine(config::IParameterCollection* c, IChatEngine* engine) {
  if (MediaEngineParameterCollection* m = collectionOf(c)) m->setOwner(engine);
}
bool accessLargeGroupCall(config::IParameterCollection* c) {
  MediaEngineParameterCollection* m = collectionOf(c);
  return m && m->largeGroupCall;
}
bool accessWriteBool(config::IParameterCollection* c, const char* key, bool value) {
  MediaEngineParameterCollection* m = collectionOf(c);
  return m && m->writeBool(key, value);
}
int accessProfileConfiguration(config::IParameterCollection* c) {
  MediaEngineParameterCollection* m = collectionOf(c);
  return m ? m->audioProfileConfig : -1;
}
int accessEngineMode(config::IParameterCollection* c) {
  MediaEngineParameterCollection* m = collectionOf(c);
  return m ? m->engineMode : -1;
}
bool accessReadDouble(config::IParameterCollection* c, const char* key, double* value) {
  MediaEngineParameterCollection* m = collectionOf(c);
  return m && m->readDouble(key, value);
}

const void* accessFindSlot(config::IParameterCollection* c, const char* key) {
  MediaEngineParameterCollection* m = collectionOf(c);
  return m ? m->parameter(key) : nullptr;
}
bool accessReadBoolSlot(const void* slot, bool* value) {
  AnyValue v;
  if (!static_cast<const config::IParameter*>(slot)->getValue(v) || v.type != AnyValue::VALUE_BOOL)
    return false;
  *value = v.val_bool;
  return true;
}
bool accessReadIntSlot(const void* slot, int* value) {
  AnyValue v;
  if (!static_cast<const config::IParameter*>(slot)->getValue(v) || v.type != AnyValue::VALUE_INT)
    return false;
  *value = v.val_int;
  return true;
}

unsigned accessValueStores() { return base::slotValueStores(); }

const ParameterCollectionAccess kAccess = {
    &accessReadBool,       &accessReadInt,   &accessWriteInt,           &accessSetChatEngine,
    &accessLargeGroupCall, &accessWriteBool, &accessProfileConfiguration, &accessEngineMode,
    &accessReadDouble,     &accessFindSlot,  &accessReadBoolSlot,         &accessReadIntSlot,
    &accessValueStores};

// What the video parameter check reads; a key without a value is false (0).
bool readVideoParameterOptions(config::IParameterCollection* c, VideoParameterOptions* options) {
  MediaEngineParameterCollection* m = collectionOf(c);
  if (!m || !options) return false;
  bool value = false;
  options->rawAudioMode = m->readBool("che.video.raw_audio_mode", &value) && value;
  value = false;
  options->freestyleCustomer = m->readBool("che.video.freestyle_customer", &value) && value;
  value = false;
  options->screenSharingBitrate = m->readBool("che.video.screen_sharing_bitrate", &value) && value;
  int content = 0;
  options->videoContent = m->readInt("che.video.video_content", &content) ? content : 0;
  return true;
}

config::IParameterCollection* createCollection(base::ConfigEngine* registry) {
  return new MediaEngineParameterCollection(registry);
}

}  // namespace

void installMediaEngineParameterCollection() {
  setParameterCollectionAccess(&kAccess);
  setParameterCollectionCreator(&createCollection);
  SetVideoParameterReader(&readVideoParameterOptions);
}

}  // namespace media
}  // namespace tavro
