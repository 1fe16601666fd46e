// The audio engine wrapper's modes: the application mode, the media engine
// mode, the routing configuration of the audio processing, the APM
// override, the settings update before a call and game sound suppression.
#include <algorithm>
#include <string>

#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

using TavroRTC::Trace;

namespace {

constexpr int kAudioRouteWord = 25;

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

bool AudioEngineWrapper::readBoolKey(const char* key) const {
  bool value = false;
  return context_ && readBoolParameter(context_->parameters, key, &value) && value;
}

int AudioEngineWrapper::nsLevel() const {
  int level = 0;
  return readInt("che.audio.ns.aggressiveness", &level) ? level : 0;
}

void AudioEngineWrapper::setApplicationMode() {
  MediaEngineParameterCollection* c = collection_;
  const int engine_mode = c ? c->engineMode : 1;
  const bool unified = isSet("che.enable.unified.comm");
  int mode = 0;
  if (!unified) {
    if (engine_mode == 2) mode = 2;
    if (engine_mode == 1) {
      const int scenario = c ? c->audioProfileScenario : -1;
      const int audience_or_live = isSet("che.audio.audienceMode") ? 6 : 4;
      bool streaming = true;
      bool howling = false;
      switch (scenario) {
        case 1:
          mode = 4;
          break;
        case 2:
          mode = audience_or_live;
          howling = true;
          streaming = false;
          break;
        case 5:
          mode = 5;
          howling = true;
          streaming = false;
          break;
        default:  // 3 and the others
          mode = audience_or_live;
          break;
      }
      writeBool("che.audio.quality.streaming", streaming);
      writeBool("che.audio.enable.howling_control", howling);
      if (isSet("che.audio.enable.livehc")) {
        writeBool("che.audio.enable.howling_control", true);
        if (apm_) {
          apm_->SetHowlingControl(true);
          apm_->EnableExceptionDetection(1);
        }
      }
    }
  }
  if (c) c->applicationMode = mode;
  int uc = 0;
  if (!readInt("che.enable.unified.comm", &uc)) uc = unified ? 1 : 0;
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "Set Application Mode in RTC Engine to No. %d UC %d", mode, uc);
  const int event = engine_mode == 0                     ? 23
                    : engine_mode == 2                   ? 24
                    : c && c->liveNotCommunication       ? 20
                    : isSet("che.audio.audienceMode")    ? 22
                                                         : 21;
  raiseEngineEvent(event);
}

int AudioEngineWrapper::applyEngineModeNow(int mode) {
  const int scenario = collection_ ? collection_->audioProfileScenario : -1;
  if (capture_allowed_ && (mode == 1 || mode == 2)) {
    if (scenario == 2 || scenario == 3 || !isSet("che.audio.enable.recording.device")) return 0;
  }
  if (mode == applied_engine_mode_ || scenario == 1 || scenario == 5) return 0;
  applied_engine_mode_ = mode;
  const int expected = capture_allowed_ ? 3 : 1;
  if (isSet("che.audio.live_for_comm") && mode != expected) return 0;
  setApplicationMode();
  return 0;
}

int AudioEngineWrapper::applyRoutingNow(int routing) {
  routing_ = routing;
  const int magic = magicId();
  const bool hw_apm = isSet("che.audio.hwAPM");
  aec_on_ = isSet("che.audio.enable.aec");
  agc_on_ = isSet("che.audio.enable.agc");
  ns_on_ = isSet("che.audio.enable.ns");
  bss_on_ = isSet("che.audio.bssOn") && stereo_ && routing > 2;
  getChatEngineEventData()->words[kAudioRouteWord] = routing;
  if (base_) base_->SetAudioRouting(routing);
  const int echo_route = routing >= 0 && routing <= 4 ? routing : 1;
  // This device model is processed as if on the earpiece route.
  const int used = magic == 990 ? 1 : routing;
  if (apm_) apm_->SetAPMMagicIDRouting(magic, used);
  applyDeviceDelayProfile(magic, used);

  int apm_mode = 3;
  ns_on_ = true;
  agc_on_ = true;
  const TavroRTC::AgcConfig agc{1, 10, true};
  howling_allowed_ = false;
  if (isSet("che.audio.override_apm")) {
    aec_on_ = isSet("che.audio.enable.aec");
    agc_on_ = isSet("che.audio.enable.agc");
    ns_on_ = isSet("che.audio.enable.ns");
    apm_mode = !aec_on_ ? 5 : isSet("che.audio.AESforSpeaker") ? 4 : 3;
  }
  int low_cpu = 0;
  const bool low_cpu_known = readInt("che.audio.profileLowCPUDevice", &low_cpu);
  if (low_cpu_known && low_cpu > 0) agc_on_ = false;
  setEchoControlMode(apm_mode);
  if (apm_) {
    int offset = aec_delay_offset_;
    int aggressiveness = 0;
    if (!readInt("che.audio.aec.aggressiveness", &aggressiveness)) aggressiveness = 0;
    if (apm_mode == 3) {
      apm_->SetEcMetricsStatus(true);
      apm_->SetDelayOffsetMs(offset);
      apm_->EnableAutoDelayOffset(true);
      apm_->SetAecOptions(isSet("che.audio.aec.new.filter"), hw_apm, offset, aggressiveness);
    } else if (apm_mode == 4) {
      apm_->SetAECMMode(echo_route, true, magic);
    } else {
      setEchoControlMode(5);
    }
    apm_->SetNsStatus(ns_on_, nsLevel());
    apm_->SetAgcStatus(agc_on_, 1);
    apm_->SetAgcConfig(agc);
  }
  if (base_) base_->SetDualChannelProcessing(bss_on_);
  if (apm_) {
    apm_->SetBssStatus(bss_on_);
    if (bss_on_) {
      double angle = 0;
      double spacing = 0;
      if (!collection_ || !collection_->readDouble("che.audio.targetAngle", &angle)) angle = 0;
      if (!collection_ || !collection_->readDouble("che.audio.micSpacing", &spacing)) spacing = 0;
      apm_->SetBssTargetAngle(static_cast<float>(angle));
      apm_->SetBssMicrophoneSpacing(static_cast<float>(spacing));
      apm_->SetBssDoaTrackingStatus(false);
    }
    if (low_cpu_known && low_cpu != 0)
      apm_->EnableVoiceDetection(false);
    else if (isSet("che.audio.voice_over_mode"))
      apm_->EnableVoiceDetection(true);
    if (!isSet("che.audio.enable.livehc")) apm_->EnableExceptionDetection(howling_allowed_ ? 1 : 0);
  }
  setVoiceOverMode(isSet("che.audio.voice_over_mode"));
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "Application Config module:  Route %d, NS %s, AEC %s, AGC %s, BSS %s, HC %s", routing,
             OnOff(ns_on_), OnOff(aec_on_), OnOff(agc_on_), OnOff(bss_on_), "off");
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "MID = %d, Routing = %d",
             magic, used);
  processing_routing_ = used;
  storeAppConfigFlag(headset_monitoring_);
  return 0;
}

int AudioEngineWrapper::overrideApm(int type, bool enable) {
  int offset = 0;
  if (!readInt("che.audio.aec_delay_offset", &offset)) offset = 0;
  const int magic = magicId();
  const bool hw_apm = isSet("che.audio.hwAPM");
  switch (type) {
    case 1:
      aec_on_ = enable;
      if (enable) {
        setEchoControlMode(3);
        applyDeviceDelayProfile(magic, routing_);
        if (apm_) {
          int aggressiveness = 0;
          if (!readInt("che.audio.aec.aggressiveness", &aggressiveness)) aggressiveness = 0;
          apm_->SetEcMetricsStatus(true);
          apm_->SetDelayOffsetMs(offset);
          apm_->EnableAutoDelayOffset(true);
          apm_->SetAecOptions(isSet("che.audio.aec.new.filter"), hw_apm, offset, aggressiveness);
        }
      } else {
        setEchoControlMode(5);
      }
      break;
    case 2:
      if (enable && apm_) apm_->SetAgcConfig(TavroRTC::AgcConfig{3, 9, true});
      agc_on_ = enable;
      if (apm_) apm_->SetAgcStatus(agc_on_, 3);
      break;
    case 3:
      ns_on_ = enable;
      if (apm_) apm_->SetNsStatus(ns_on_, nsLevel());
      break;
    default:
      break;
  }
  Trace::Add(TavroRTC::kTraceWarning, TavroRTC::kTraceChatEngine, -1,
             "APM is overrided, aec %d, ns %d, agc %d", aec_on_ ? 1 : 0, ns_on_ ? 1 : 0,
             agc_on_ ? 1 : 0);
  return 0;
}

int AudioEngineWrapper::setAgcEnabled(bool enable) {
  agc_on_ = enable;
  if (!in_call_ || !apm_) return -1;
  apm_->SetAgcStatus(enable, 1);
  return 0;
}

int AudioEngineWrapper::setNsEnabled(bool enable) {
  ns_on_ = enable;
  if (!in_call_ || !apm_) return -1;
  apm_->SetNsStatus(enable, nsLevel());
  return 0;
}

int AudioEngineWrapper::updateSettings(const void*) {
  if (!engine_ || in_call_) return -1;
  auto intKey = [this](const char* key) {
    int v = 0;
    return readInt(key, &v) ? v : 0;
  };
  audio_mode_ = intKey("che.audio.audioMode");
  record_source_ = intKey("che.audio.recordingDevice");
  record_sample_rate_ = intKey("che.audio.audioSampleRate");
  builtin_aec_ = isSet("che.audio.enable.builtin.aec");
  howling_control_ = isSet("che.audio.enable.howling_control");
  int level = 0;
  if (!readInt("che.audio.bitrate.level", &level)) level = 0;
  if (level == 0 || level == 1 || level == 2) {
    writeInt("che.audio.dtx.mode", level == 2 ? 0 : 2);
    writeBool("che.audio.voice_over_mode", level == 0);
  }
  aec_on_ = isSet("che.audio.enable.aec");
  ns_on_ = isSet("che.audio.enable.ns");
  agc_on_ = isSet("che.audio.enable.agc");
  bss_on_ = isSet("che.audio.bssOn") && stereo_;
  aec_delay_offset_ = intKey("che.audio.aec_delay_offset");
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "Update settings: mode %d, rec_source %d, rec_fs %d, builtin aec %d", audio_mode_,
             record_source_, record_sample_rate_, builtin_aec_ ? 1 : 0);
  setApplicationMode();
  std::string name;
  const bool named = collection_ && collection_->readString("che.audio.codec.name", &name);
  if (isSet("che.enable.unified.comm")) setCodecByName("OPUSFB", false);
  else if (named) setCodecByName(name.c_str(), false);
  if (collection_ && collection_->engineMode == 1) {
    if (isSet("che.audio.live_for_comm")) {
      writeBool("che.audio.quality.streaming", false);
      collection_->liveNotCommunication = false;
    } else {
      setDtxMode(0);
      setMultiFrameInterleave(1, 0);
    }
  }
  int dtx = 0;
  const bool known = readInt("che.audio.dtx.mode", &dtx);
  if (known && dtx < 0) return 0;
  setDtxMode(known ? dtx : 0);
  return 0;
}

int AudioEngineWrapper::setGameSoundSuppression(bool* needed) {
  if (!engine_ || !collection_ || collection_->engineMode != 2) return -1;
  static const int kDevices[] = {1,   9,   11,  13,  14,  20,  21,  23,  46,  47,  48,  49,
                                 51,  57,  60,  61,  62,  63,  64,  65,  69,  70,  71,  72,
                                 75,  92,  93,  94,  98,  131, 134, 135, 136, 139, 151, 152,
                                 170, 179, 180, 201, 202, 203, 300, 308};
  static const int kSpeechModeDevices[] = {9, 11, 13, 14, 20, 21, 23};
  const int device = magicId();
  const bool listed = std::find(std::begin(kDevices), std::end(kDevices), device) !=
                      std::end(kDevices);
  if (needed) *needed = listed;
  if (listed) {
    if (device == 92 || device == 93 || device == 94 || device == 98)
      writeInt("che.audio.recordingDevice", 1);
    const bool speech = std::find(std::begin(kSpeechModeDevices), std::end(kSpeechModeDevices),
                                  device) != std::end(kSpeechModeDevices);
    writeInt("che.audio.audioMode", speech ? 3 : 0);
    writeBool("che.audio.stream_music", !speech);
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
               "device %d require game sound suppression via audio engine", device);
  } else {
    writeInt("che.audio.audioMode", 3);
    writeBool("che.audio.stream_music", false);
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
               "device %d does not require game sound suppression via audio engine", device);
  }
  return 0;
}

}  // namespace media
}  // namespace tavro
