// The audio engine wrapper's public interface: 95 operations in slot order
// (the destructor pair counts as 1 and 2). The chat engine object hands it
// out as its audio engine; the media engine adapter drives it.
#ifndef TAVRO_MEDIA_ENGINE_IAUDIO_ENGINE_WRAPPER_H
#define TAVRO_MEDIA_ENGINE_IAUDIO_ENGINE_WRAPPER_H

#include <stdint.h>

#include <functional>

#include "IAudioTransport.h"
#include "IJitterStatistics.h"

namespace TavroRTC {
class VoEVideoSync;
}  // namespace TavroRTC

namespace tavro {
namespace media {

class IChatEngineObserver;

// The uplink feedback record of the multi-frame adaptation.
struct AudioUplinkFeedback {
  int32_t item[7];
};

class IAudioEngineWrapper {
 public:
  virtual ~IAudioEngineWrapper() {}                                               // 1, 2
  virtual int Init() = 0;                                                         // 3
  virtual int Terminate() = 0;                                                    // 4
  virtual int registerAudioTransport(IAudioTransport* transport) = 0;             // 5
  virtual int deregisterAudioTransport() = 0;                                     // 6
  virtual int receiveAudioPacket(unsigned int uid, const unsigned char* data,
                                 unsigned short length, int payloadType, unsigned int timestamp,
                                 unsigned short sequence) = 0;                    // 7
  // The same with wider length and sequence, narrowed to 16 bits.
  virtual int receiveAudioPacket(unsigned int uid, const unsigned char* data, int length,
                                 int payloadType, unsigned int timestamp, int sequence) = 0;  // 8
  virtual int registerJitterStatistics(IJitterStatistics* statistics) = 0;        // 9
  virtual int deregisterJitterStatistics() = 0;                                   // 10
  virtual int registerEngineObserver(IChatEngineObserver* observer) = 0;          // 11
  virtual int deregisterEngineObserver() = 0;                                     // 12
  virtual int startCall() = 0;                                                    // 13
  virtual int stopCall() = 0;                                                     // 14
  virtual int isCalling() = 0;                                                    // 15
  virtual int isCallInterrupted() = 0;                                            // 16
  virtual int removeRemoteUsers() = 0;                                            // 17
  virtual int restartAudio(bool restart) = 0;                                     // 18
  virtual int disableAudio(bool disable) = 0;                                     // 19
  virtual int pauseAudio(bool pause) = 0;                                         // 20
  virtual int numOfCodecs() = 0;                                                  // 21
  virtual int getCodecDescription(int index, char* buffer, int size) = 0;         // 22
  virtual int setCodecByIndex(int index) = 0;                                     // 23
  virtual int setCodecByName(const char* name, bool force) = 0;                   // 24
  virtual int setMultiFrameInterleave(int frames, int interleave) = 0;            // 25
  virtual int getMultiFrameInterleaveStatus(int& frames, int& interleave) = 0;    // 26
  virtual int setRedStatus(bool enable) = 0;                                      // 27
  virtual int setDtxMode(int mode) = 0;                                           // 28
  virtual int getSendPayloadType() = 0;                                           // 29
  virtual void setAudioFallback(bool enable) = 0;                                 // 30
  virtual int setEchoControlMode(int mode) = 0;                                   // 31
  virtual int setRouting(int routing) = 0;                                        // 32
  virtual int setAgcEnabled(bool enable) = 0;                                     // 33
  virtual int setNsEnabled(bool enable) = 0;                                      // 34
  virtual int setRecordingDeviceEnabled(bool on) = 0;                             // 35
  virtual int applyDeviceDelayProfile(int modelId, int routing) = 0;              // 36
  virtual int setDejitterMaximumPlayoutDelay(int delayMs) = 0;                    // 37
  virtual int setDejitterMinimumPlayoutDelay(int delayMs) = 0;                    // 38
  virtual int setDejitterMaxPlayoutDelayWithUid(unsigned int uid, int delayMs) = 0;  // 39
  virtual int setDejitterMinPlayoutDelayWithUid(unsigned int uid, int delayMs) = 0;  // 40
  virtual int setExternalJitterInfo(unsigned int uid, int delayMs, int minimumDelayMs,
                                    bool apply) = 0;                              // 41
  virtual int getPlayoutTimestamp(unsigned int uid, unsigned int* timestamp) = 0;  // 42
  virtual int getFixedValue() = 0;                                                // 43
  virtual int setMuteStatus(bool muted) = 0;                                      // 44
  virtual int setSpeakerphone(bool on) = 0;                                       // 45
  virtual int setGameSoundSuppression(bool* needed) = 0;                          // 46
  virtual int applyEngineMode(int mode) = 0;                                      // 47
  virtual int updateSettings(const void* callSettings) = 0;                       // 48
  virtual void resetAudioSettings() = 0;                                          // 49
  virtual void setStereo(bool stereo) = 0;                                        // 50
  virtual TavroRTC::VoEVideoSync* getVideoSync() = 0;                             // 51
  virtual void notifyWebPeerJoined(bool joined) = 0;                              // 52
  virtual void notifyPeerCount(int count) = 0;                                    // 53
  virtual int switchServerMode(bool mosaic) = 0;                                  // 54
  virtual int setSendBitrate(int bps) = 0;                                        // 55
  virtual int specifyCodec(const char* name) = 0;                                 // 56
  virtual int overrideApm(int type, bool enable) = 0;                             // 57
  virtual int setExternalCapturePush(bool on) = 0;                                // 58
  virtual int setExternalRenderPull(bool on) = 0;                                 // 59
  virtual int setLoopbackRecording(bool enable) = 0;                              // 60
  virtual int onSetCaptureRawAudioFormat(const char* json) = 0;                   // 61
  virtual int onSetRenderRawAudioFormat(const char* json) = 0;                    // 62
  virtual int setMuteOutput(bool muted) = 0;                                      // 63
  virtual int setRecordSignalVolume(int volume) = 0;                              // 64
  virtual int setPlayoutSignalVolume(int volume) = 0;                             // 65
  virtual int setPlayoutUidVolume(unsigned int uid, int volume) = 0;              // 66
  virtual int setVolumeIndication(int intervalMs, int smooth) = 0;                // 67
  virtual int stopRecording() = 0;                                                // 68
  virtual int adaptMultiFrame(const AudioUplinkFeedback& feedback, int frames,
                              int interleave) = 0;                                // 69
  virtual int setPeerAudioMuteStatus(unsigned int uid, bool muted) = 0;           // 70
  // Hands the user's buffered audio out now; uid 0: every user's.
  virtual int flushPeerDejitterBuffer(unsigned int uid) = 0;                      // 71
  virtual void setUplinkPercent(int percent) = 0;                                 // 72
  virtual int applyVurQosStat(int value0, int level, int value2, int frames,
                              int interleave) = 0;                                // 73
  virtual void setAudioVurQosStatForACM(bool enable) = 0;                         // 74
  // The audio engine's sending interface.
  virtual int SendPacket(const unsigned char* data, int length, unsigned char codec,
                         uint16_t frameType, unsigned int timestamp) = 0;         // 75
  // The audio engine's statistics reports, handed on to IJitterStatistics.
  virtual int OnJitterStatistics(int uid, const IJitterStatistics::JitterStatistics& stats) = 0;  // 76
  virtual int OnJitterStatisticsByPkt(int uid, long* values, unsigned short* counts) = 0;  // 77
  virtual int OnRecapStatistics(unsigned char* data, int length) = 0;             // 78
  virtual int OnSpeakersReport(const IJitterStatistics::SpeakerInfo* speakers, int count,
                               int totalVolume) = 0;                              // 79
  virtual int OnActiveSpeaker(unsigned int uid) = 0;                              // 80
  virtual int OnLocalStats(const IJitterStatistics::LocalStats& stats) = 0;       // 81
  // The audio engine's observer callbacks.
  virtual void onEngineEvent(int code) = 0;                                       // 82
  virtual void onEngineError(int code) = 0;                                       // 83
  virtual void onEngineWarning(int code) = 0;                                     // 84
  virtual void onAudioDeviceStateChange(const char* deviceId, int state, int type) = 0;  // 85
  virtual void onAudioCurrentDeviceChange(const char* deviceId, const char* deviceName,
                                          int state, int type) = 0;               // 86
  virtual void onEngineCallback6() = 0;                                           // 87
  virtual void onCallStateChanged(bool interrupted) = 0;                          // 88
  virtual void onEngineStatus(int category, int code) = 0;                        // 89
  virtual void onRouteChanged(int route) = 0;                                     // 90
  virtual void onAudioEffectFinished(int soundId) = 0;                            // 91
  virtual void onAudioPlayerDestroyed(unsigned int uid, bool destroyed) = 0;      // 92
  virtual void onAudioFrameFrozen(unsigned int uid, bool frozen) = 0;             // 93
  virtual void onFirstRemoteAudioDecoded(unsigned int uid) = 0;                   // 94
  virtual void onLocalAudioStateChanged(int state, int reason) = 0;               // 95
  // Past the table: flushPeerDejitterBuffer of a leaving user without
  // waiting for the playout clock; done runs once the user's audio is out.
  virtual int flushPeerDejitterBufferThen(unsigned int uid, std::function<void()> done) {
    const int rc = flushPeerDejitterBuffer(uid);
    if (done) done();
    return rc;
  }
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_IAUDIO_ENGINE_WRAPPER_H
