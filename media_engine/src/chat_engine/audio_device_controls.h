// The audio wrapper's device and jitter-buffer operations over the audio
// engine's sub-interfaces: the recording device switch with its playout
// restart around the route, the playout-delay limits, per-user receive
// controls, the external jitter estimate and the echo-control mode. They run
// on their callers' threads and take no lock.
#pragma once

#include "chat_engine/audio_engine/che_interfaces.h"

namespace tavro {
namespace media {

class MediaEngineParameterCollection;

class AudioDeviceControls {
 public:
  // What the wrapper does for these operations: its route configuration and
  // its own engine-event callback.
  class Host {
   public:
    virtual void applyAudioRoute(int route) = 0;
    virtual void raiseEngineEvent(int code) = 0;

   protected:
    ~Host() {}
  };

  struct SavedOutput {
    int streamType = 0;
    int sysAudioMode = 0;
    int outputSampleRate = 0;
    bool stereo = false;
    bool builtInAec = false;
  };

  AudioDeviceControls(MediaEngineParameterCollection& collection, Host& host)
      : collection_(collection), host_(host) {}

  // Borrowed; null until the engine exists.
  void setInterfaces(TavroRTC::ChEBase* base, TavroRTC::ChEAudioProcessing* apm,
                     TavroRTC::ChEHardware* hardware) {
    base_ = base;
    apm_ = apm;
    hardware_ = hardware;
  }
  void setDisabled(bool disabled) { disabled_ = disabled; }

  int setRecordingDeviceEnabled(bool on);
  int setDejitterMaximumPlayoutDelay(int delayMs);
  int setDejitterMinimumPlayoutDelay(int delayMs);
  int setDejitterMaxPlayoutDelayWithUid(unsigned int uid, int delayMs);
  int setDejitterMinPlayoutDelayWithUid(unsigned int uid, int delayMs);
  int setPeerAudioMuteStatus(unsigned int uid, bool muted);
  int flushPeerDejitterBuffer(unsigned int uid);
  int flushPeerDejitterBufferThen(unsigned int uid, std::function<void()> done);
  int setExternalJitterInfo(unsigned int uid, int delayMs, int minimumDelayMs, bool apply);
  int getPlayoutTimestamp(unsigned int uid, unsigned int* timestamp);
  int setEchoControlMode(int mode);
  int getFixedValue() const { return 15; }
  // The device settings of the route's profile, written to the "che." keys.
  int configureAudioEngineRoute(int route);
  // By name or id (empty, "-2", "-1": the platform's devices); -1 for an
  // unknown device, which changes nothing.
  int setRecordingDevice(const char* deviceId, bool skipRestart);
  int setPlayoutDevice(const char* deviceId, bool skipRestart);
  int setExternalDevice(bool enable);

  bool recordingEnabled() const { return recording_enabled_; }
  const SavedOutput& savedOutput() const { return saved_; }
  int echoControlMode() const { return apm_config_mode_; }

 private:
  int readInt(const char* key) const;
  bool readBool(const char* key) const;
  int selectDevice(bool playout, const char* deviceId, bool skipRestart);

  MediaEngineParameterCollection& collection_;
  Host& host_;
  TavroRTC::ChEBase* base_ = nullptr;
  TavroRTC::ChEAudioProcessing* apm_ = nullptr;
  TavroRTC::ChEHardware* hardware_ = nullptr;
  bool recording_enabled_ = true;
  bool disabled_ = false;
  SavedOutput saved_;
  int apm_config_mode_ = 0;
};

}  // namespace media
}  // namespace tavro
