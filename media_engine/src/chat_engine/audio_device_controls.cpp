#include "chat_engine/audio_device_controls.h"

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
