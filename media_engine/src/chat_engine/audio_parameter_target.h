// The audio engine wrapper's operations as its "che." parameter bindings
// reach them; results are the handlers' own (0, -1, -22 or a sub-interface
// result). The wrapper implements it; the bindings only read values.
#pragma once

namespace tavro {
namespace media {

class IAudioParameterTarget {
 public:
  virtual int startRecapPlaying() = 0;
  virtual int stopRecording() = 0;
  virtual int stopNearendRecording() = 0;
  virtual int stopFarendRecording() = 0;
  virtual int stopDebugRecording() = 0;
  virtual int stopFileAsPlayout() = 0;
  virtual int pauseFileAsPlayout(bool pause) = 0;
  virtual int setFileAsPlayoutReplace(bool replace) = 0;
  virtual int stopRecordIntro() = 0;
  virtual int stopPlayoutIntro() = 0;
  virtual int stopPlaybackDeviceTest() = 0;
  virtual int stopRecordingDeviceTest() = 0;
  virtual int stopAudioDeviceLoopbackTest() = 0;
  virtual int setRecordingDeviceEnabled(bool on) = 0;
  virtual int setMuteStatus(bool muted) = 0;
  virtual int setBssStatus(bool on) = 0;
  virtual int enableBuiltInAec(bool on) = 0;
  virtual int setVoiceOverMode(bool on) = 0;
  virtual int setBweStatus(bool on) = 0;
  virtual int setTransientStatus(bool on) = 0;
  virtual int setListeningEnhancement(bool on) = 0;
  virtual int setLoopbackRecording(bool on) = 0;
  virtual int keepLoopbackDeviceName(const char* name) = 0;
  virtual int keepLoopbackCaptureDeviceName(const char* name) = 0;
  virtual int setMuteOutput(bool muted) = 0;
  virtual int setExternalDevice(bool on) = 0;
  virtual int storeAppConfigFlag(bool on) = 0;
  virtual int setHeadsetMonitoringParameter(int value) = 0;
  virtual int setPlaybackDevice(const char* deviceId) = 0;
  virtual int setRecordingDevice(const char* deviceId) = 0;
  virtual int restartAudio(bool restart) = 0;
  virtual int disableAudio(bool disable) = 0;
  virtual int pauseAudio(bool pause) = 0;
  virtual int switchServerMode(bool mosaic) = 0;
  virtual int setRouting(int routing) = 0;
  virtual int setMicrophoneVolume(int volume) = 0;
  virtual int getMicrophoneVolume(int& volume) = 0;
  virtual int setSpeakerVolume(int volume) = 0;
  virtual int getSpeakerVolume(int& volume) = 0;
  virtual int setMicrophoneMute(bool muted) = 0;
  virtual int getMicrophoneMute(bool& muted) = 0;
  virtual int setSpeakerMute(bool muted) = 0;
  virtual int getSpeakerMute(bool& muted) = 0;
  virtual int setRecordSignalVolume(int volume) = 0;
  virtual int setPlayoutSignalVolume(int volume) = 0;
  virtual int setPlayoutUidVolume(unsigned int uid, int volume) = 0;
  virtual int setRecapInterval(int interval) = 0;
  virtual int startRecordingDeviceTest(int indicationMs) = 0;
  virtual int startAudioDeviceLoopbackTest(int indicationMs) = 0;
  virtual int startPlaybackDeviceTest(const char* path) = 0;
  virtual int setMultiFrameInterleave(int frames, int interleave) = 0;
  virtual int setSendBitrate(int bps) = 0;
  virtual int setFileAsPlayoutVolume(int volume) = 0;
  virtual int setFileAsPlayoutPublishVolume(int volume) = 0;
  virtual int setCaptureRawAudioInterval(int ms) = 0;
  virtual int setRenderRawAudioInterval(int ms) = 0;
  virtual int setCodecByName(const char* name, bool force) = 0;
  virtual int startRecording(const char* path, int quality) = 0;
  virtual int setSpeakerphone(bool on) = 0;
  virtual int startNearendRecording(const char* path) = 0;
  virtual int startFarendRecording(const char* path) = 0;
  virtual int startDebugRecording(const char* path) = 0;
  virtual int startRecordIntro(const char* path, int sampleRate, int durationMs) = 0;
  virtual int startPlayoutIntro(const char* path, int bitrate) = 0;
  virtual int specifyCodec(const char* name) = 0;
  virtual int setMixingFilePosition(int ms) = 0;
  virtual int stopAllEffects() = 0;
  virtual int pauseAllEffects() = 0;
  virtual int resumeAllEffects() = 0;
  virtual int stopEffect(int soundId) = 0;
  virtual int unloadEffect(int soundId) = 0;
  virtual int pauseEffect(int soundId) = 0;
  virtual int resumeEffect(int soundId) = 0;
  virtual int setEffectsVolume(double volume) = 0;
  virtual int adjustEffectVolume(int soundId, double gain) = 0;
  virtual int playEffect(int soundId, const char* path, int loopCount, bool send2far, double pitch,
                         double pan, double gain) = 0;
  virtual int preloadEffect(int soundId, const char* path) = 0;
  virtual int placeSoundPosition(unsigned int uid, double pan, double gain) = 0;
  virtual int setMorphPitchShift(int value) = 0;
  virtual int setMorphReverb(int key, int value) = 0;
  virtual int setMorphEqualization(int index, int gain) = 0;
  virtual int setMorphVoiceChanger(int preset) = 0;
  virtual int setMorphReverbPreset(int preset) = 0;
  virtual int setExternalCapturePush(bool on) = 0;
  virtual int setExternalRenderPull(bool on) = 0;
  virtual int setVolumeIndication(int intervalMs, int smooth) = 0;
  virtual int startFileAsPlayout(const char* path, int cycle, bool publish, bool replace) = 0;
  virtual int startFileAsRecord(const char* path, int loop) = 0;
  // The raw-format records are read by their handlers (a cJSON node).
  virtual int setCaptureRawAudioFormat(const void* node) = 0;
  virtual int setRenderRawAudioFormat(const void* node) = 0;
  virtual int setMixedRawAudioFormat(int sampleRate, int samplesPerCall) = 0;
  virtual int setMinMicrophoneVolume(int volume) = 0;

 protected:
  ~IAudioParameterTarget() {}
};

}  // namespace media
}  // namespace tavro
