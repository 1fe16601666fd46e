#include "chat_engine/audio_device_controls.h"

#include <string>

#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

using TavroRTC::Trace;

namespace {
constexpr TavroRTC::TraceLevel kInfo = TavroRTC::kTraceStateInfo;
constexpr TavroRTC::TraceModule kModule = TavroRTC::kTraceChatEngine;
}  // namespace

int AudioDeviceControls::readInt(const char* key) const {
  int v = 0;
  return collection_.readInt(key, &v) ? v : 0;
}

bool AudioDeviceControls::readBool(const char* key) const {
  bool v = false;
  return collection_.readBool(key, &v) && v;
}

int AudioDeviceControls::setRecordingDeviceEnabled(bool on) {
  if (on == recording_enabled_ || disabled_) return 0;
  recording_enabled_ = on;
  if (readBool("che.audio.audienceMode")) return 0;
  if (!base_) return 0;
  const int r = on ? base_->StartSend() : base_->StopSend();
  int route = -1;
  base_->QueryLoudspeakerStatus(route);
  base_->StopPlayout();
  if (on) {
    const int scenario = collection_.audioProfileScenario;
    if (scenario == 3) collection_.writeBool("che.audio.profileWithBuild-inAEC", false);
    if (scenario == 1 || scenario == 5)
      collection_.writeBool("che.audio.profileWithBuild-inAEC", true);
    if (scenario == 5) collection_.writeInt("che.audio.bitrate.level", 0);
  } else {
    saved_.streamType = readInt("che.audio.stream.Type");
    saved_.sysAudioMode = readInt("che.audio.sysAudiomode");
    saved_.outputSampleRate = readInt("che.audio.outputSR");
    saved_.stereo = readInt("che.audio.stereo") != 0;
    saved_.builtInAec = readBool("che.audio.profileWithBuild-inAEC");
    collection_.writeBool("che.audio.profileWithBuild-inAEC", false);
  }
  host_.applyAudioRoute(route);
  if (hardware_) hardware_->SetAudioMode(readInt("che.audio.sysAudiomode"));
  base_->StartPlayout();
  host_.raiseEngineEvent(on ? 14 : 15);
  return r;
}

int AudioDeviceControls::setDejitterMaximumPlayoutDelay(int delayMs) {
  if (!base_) return 0;
  Trace::Add(kInfo, kModule, -1, "setDejitterMaximumPlayoutDelay delay(%d)", delayMs);
  return base_->SetDejitterMaximumPlayoutDelay(0, delayMs);
}

int AudioDeviceControls::setDejitterMinimumPlayoutDelay(int delayMs) {
  if (!base_) return 0;
  Trace::Add(kInfo, kModule, -1, "setDejitterMinimumPlayoutDelay delay(%d)", delayMs);
  return base_->SetDejitterMinimumPlayoutDelay(0, delayMs);
}

int AudioDeviceControls::setDejitterMaxPlayoutDelayWithUid(unsigned int uid, int delayMs) {
  if (!base_) return 0;
  Trace::Add(kInfo, kModule, -1, "setDejitterMaxPlayoutDelayWithUid delay(%d) uid %u", delayMs,
             uid);
  return base_->SetDejitterMaximumPlayoutDelay(uid, delayMs);
}

int AudioDeviceControls::setDejitterMinPlayoutDelayWithUid(unsigned int uid, int delayMs) {
  if (!base_) return 0;
  Trace::Add(kInfo, kModule, -1, "setDejitterMinPlayoutDelayWithUid delay(%d) uid %u", delayMs,
             uid);
  return base_->SetDejitterMinimumPlayoutDelay(uid, delayMs);
}

int AudioDeviceControls::setPeerAudioMuteStatus(unsigned int uid, bool muted) {
  Trace::Add(kInfo, kModule, -1, "audio %s: uid %u muted %d", "setPeerAudioMuteStatus", uid,
             muted ? 1 : 0);
  return base_ ? base_->SetRemoteUserMute(uid, muted) : 0;
}

int AudioDeviceControls::flushPeerDejitterBuffer(unsigned int uid) {
  Trace::Add(kInfo, kModule, -1, "audio %s: uid %u", "flushPeerDejitterBuffer", uid);
  return base_ ? base_->FlushUserJitterBuffer(uid) : 0;
}

int AudioDeviceControls::flushPeerDejitterBufferThen(unsigned int uid, std::function<void()> done) {
  Trace::Add(kInfo, kModule, -1, "audio %s: uid %u", "flushPeerDejitterBuffer", uid);
  if (base_) return base_->FlushUserJitterBufferThen(uid, std::move(done));
  if (done) done();
  return 0;
}

int AudioDeviceControls::setExternalJitterInfo(unsigned int uid, int delayMs, int minimumDelayMs,
                                               bool apply) {
  if (!base_) return 0;
  if (collection_.engineMode == 1 && minimumDelayMs >= 0 && apply && delayMs < minimumDelayMs)
    delayMs = minimumDelayMs;
  return base_->SetExternalJitterInfo(uid, delayMs, apply);
}

int AudioDeviceControls::getPlayoutTimestamp(unsigned int uid, unsigned int* timestamp) {
  if (base_ && timestamp) base_->GetPlayoutTimestamp(uid, *timestamp);
  return 1;
}

int AudioDeviceControls::setEchoControlMode(int mode) {
  apm_config_mode_ = mode;
  if (apm_) {
    if (mode == 5)
      apm_->SetEcStatus(false, 0);
    else
      apm_->SetEcStatus(true, mode);
  }
  return 0;
}

}  // namespace media
}  // namespace tavro

namespace tavro {
namespace media {

namespace {

// One platform profile's keys; a null key reads 0.
struct RouteProfile {
  const char* inputSR;
  const char* outputSR;
  const char* inputSource;
  const char* audioMode;
  const char* streamType;
};

constexpr RouteProfile kSimulator{"che.audio.simulator.inputSR", "che.audio.simulator.outputSR",
                                  "che.audio.simulator.inputSource", "che.audio.simulator.audiomode",
                                  "che.audio.simulator.streamType"};
constexpr RouteProfile kSlHeadset{"che.audio.sl.headSet.inputSR", "che.audio.sl.headset.outputSR",
                                  "che.audio.sl.headset.inputSource", "che.audio.sl.headset.audiomode",
                                  "che.audio.sl.headset.streamType"};
constexpr RouteProfile kJniHeadset{"che.audio.jni.headset.inputSR", "che.audio.jni.headset.outputSR",
                                   "che.audio.jni.headset.inputSource",
                                   "che.audio.jni.headset.audiomode", "che.audio.jni.headset.streamType"};
constexpr RouteProfile kHighQuality{"che.audio.highQuality.inputSR", "che.audio.highQuality.outputSR",
                                    "che.audio.highQuality.inputSource",
                                    "che.audio.highQuality.audiomode", "che.audio.highQuality.streamType"};
constexpr RouteProfile kSlComm{"che.audio.sl.comm.inputSR", "che.audio.sl.comm.outputSR",
                               "che.audio.sl.comm.inputSource", "che.audio.sl.comm.audiomode",
                               "che.audio.sl.comm.streamType"};
constexpr RouteProfile kJniComm{"che.audio.jni.comm.inputSR", "che.audio.jni.comm.outputSR",
                                "che.audio.jni.comm.inputSource", "che.audio.jni.comm.audiomode",
                                "che.audio.jni.comm.streamType"};
constexpr RouteProfile kSlLive{"che.audio.sl.live.inputSR", "che.audio.sl.live.outputSR",
                               "che.audio.sl.live.inputSource", "che.audio.sl.liveaudiomode",
                               "che.audio.sl.livestreamType"};
constexpr RouteProfile kJniLive{"che.audio.jni.live.inputSR", "che.audio.jni.live.outputSR",
                                "che.audio.jni.live.inputSource", "che.audio.jni.live.audiomode",
                                "che.audio.jni.live.streamType"};

constexpr int kHighQualityScenario = 3;
constexpr int kSlAdm = 2;
constexpr int kStreamTypeEvent = 112;  // +1 for any stream type but 0

}  // namespace

int AudioDeviceControls::configureAudioEngineRoute(int route) {
  std::string playback;
  if (collection_.readString("che.audio.set_playback_device", &playback) && !playback.empty())
    setPlayoutDevice(playback.c_str(), false);
  const bool recordingDevice = readBool("che.audio.enable.recording.device");
  const bool aec = recordingDevice && readBool("che.audio.profileWithBuild-inAEC");
  const bool sl = readBool("che.audio.opensl") && readInt("che.audio.adm.active") == kSlAdm;
  const bool simulator = readBool("che.android_simulator");
  const RouteProfile* profile;
  int stereo = 0;
  bool keepAudioMode = true;
  if (simulator) {
    profile = &kSimulator;
  } else if (route == 0 || route == 2 || route == 5) {
    profile = sl ? &kSlHeadset : &kJniHeadset;
    stereo = readInt(sl ? "che.audio.sl.headset.stereoOut" : "che.audio.jni.headset.stereoOut") != 0;
  } else if (collection_.audioProfileScenario == kHighQualityScenario) {
    profile = &kHighQuality;
  } else if (aec) {
    profile = sl ? &kSlComm : &kJniComm;
    if (sl) {
      keepAudioMode = recordingDevice;
      stereo = readBool("che.audio.SL.outStereo");
    }
  } else {
    profile = sl ? &kSlLive : &kJniLive;
    if (sl) stereo = readBool("che.audio.SL.outStereo");
  }
  const int inSR = readInt(profile->inputSR);
  const int outSR = readInt(profile->outputSR);
  const int source = readInt(profile->inputSource);
  const int mode = keepAudioMode ? readInt(profile->audioMode) : 0;
  const int streamType = readInt(profile->streamType);
  Trace::Add(kInfo, kModule, -1,
             "build AEC %d SL = %d simulator = %d route = %d in SR =%d out SR = %d src = %d "
             "stereo=%d streamType = %d audiomode = %d",
             aec ? 1 : 0, sl ? 1 : 0, simulator ? 1 : 0, route, inSR, outSR, source, stereo,
             streamType, mode);
  collection_.writeInt("che.audio.inputSR", inSR);
  collection_.writeInt("che.audio.outputSR", outSR);
  collection_.writeInt("che.audio.inputSource", source);
  collection_.writeInt("che.audio.stream.Type", streamType);
  collection_.writeInt("che.audio.sysAudiomode", mode);
  collection_.writeInt("che.audio.stereo", stereo);
  host_.raiseEngineEvent(streamType == 0 ? kStreamTypeEvent : kStreamTypeEvent + 1);
  return 0;
}

int AudioDeviceControls::selectDevice(bool playout, const char* deviceId, bool skipRestart) {
  if (!hardware_) return -1;
  const char* op = playout ? "setPlayoutDevice" : "setRecordingDevice";
  const std::string id = deviceId ? deviceId : "";
  const bool dualMic = readBool("che.audio.use.dualmic") && readBool("che.audio.bssOn");
  constexpr size_t kSize = TavroRTC::EngineAudioDevice::kDeviceNameSize;
  char name[kSize] = {};
  int r;
  if (id.empty() || id == "-2" || id == "-1") {
    const int index = id == "-1" ? -1 : -2;
    r = playout ? hardware_->SetPlayoutDevice(index, skipRestart)
                : hardware_->SetRecordingDevice(index, 2, dualMic, skipRestart);
    if (playout)
      hardware_->GetCurrentPlayoutDevice(name);
    else
      hardware_->GetCurrentRecordingDevice(name);
  } else {
    int count = 0;
    if (playout)
      hardware_->GetNumOfPlayoutDevices(count);
    else
      hardware_->GetNumOfRecordingDevices(count);
    char guid[kSize] = {};
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
      const int q = playout ? hardware_->GetPlayoutDeviceName(i, name, guid)
                            : hardware_->GetRecordingDeviceName(i, name, guid);
      found = q == 0 && (id == name || id == guid);
    }
    if (!found) {
      Trace::Add(TavroRTC::kTraceWarning, kModule, -1, "%s : trying to set an invalid device ID = %s",
                 op, id.c_str());
      return -1;
    }
    Trace::Add(kInfo, kModule, -1, "%s : trying to set device ID = %s, name = %s", op, guid, name);
    r = playout ? hardware_->SetPlayoutDevice(guid, skipRestart)
                : hardware_->SetRecordingDevice(guid, 2, dualMic, skipRestart);
  }
  collection_.writeString(playout ? "che.audio.set_playback_device" : "che.audio.set_recording_device",
                          name);
  return r;
}

int AudioDeviceControls::setRecordingDevice(const char* deviceId, bool skipRestart) {
  return selectDevice(false, deviceId, skipRestart);
}

int AudioDeviceControls::setPlayoutDevice(const char* deviceId, bool skipRestart) {
  return selectDevice(true, deviceId, skipRestart);
}

int AudioDeviceControls::setExternalDevice(bool enable) {
  if (enable) collection_.writeInt("che.audio.audioSampleRate", 32000);
  collection_.writeBool("che.audio.external_device", enable);
  // Before the engine exists the key alone decides: the engine reads it at Init.
  return hardware_ ? hardware_->EnableExternalDevice(enable) : 0;
}

}  // namespace media
}  // namespace tavro
