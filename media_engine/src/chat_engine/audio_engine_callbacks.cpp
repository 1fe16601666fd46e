#include "chat_engine/audio_engine_callbacks.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

using TavroRTC::Trace;

void AudioEngineCallbacks::onEngineEvent(int code, int) {
  if (IChatEngineObserver* o = observer_) o->OnChatEngineEvent(code);
}
void AudioEngineCallbacks::onEngineError(int code) {
  if (IChatEngineObserver* o = observer_) o->OnChatEngineError(code);
}
void AudioEngineCallbacks::onEngineWarning(int code) {
  if (IChatEngineObserver* o = observer_) o->OnChatEngineWarning(code);
}
void AudioEngineCallbacks::onAudioDeviceStateChange(const char* deviceId, int state, int type) {
  if (IChatEngineObserver* o = observer_) o->OnAudioDeviceStateChange(deviceId, state, type);
}
void AudioEngineCallbacks::onAudioCurrentDeviceChange(const char* deviceId,
                                                      const char* deviceName, int state,
                                                      int type) {
  if (IChatEngineObserver* o = observer_)
    o->OnAudioCurrentDeviceChange(deviceId, deviceName, state, type);
}
void AudioEngineCallbacks::onCallStateChanged(bool interrupted) {
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "call is %s",
             interrupted ? "interrupted" : "uninterrupted");
  call_interrupted_ = interrupted;
}
void AudioEngineCallbacks::onEngineStatus(int category, int code) {
  // Category in the top byte, the code's low 24 bits below it.
  const uint32_t status = (static_cast<uint32_t>(category) << 24) +
                          (static_cast<uint32_t>(code) & 0xFFFFFFu);
  if (IChatEngineObserver* o = observer_) o->OnChatEngineStatus(static_cast<int>(status));
}
void AudioEngineCallbacks::onDeviceEvent(int route, int, int, int, int) { applyRouteChange(route); }
void AudioEngineCallbacks::onAudioEffectFinished(int soundId) {
  if (IChatEngineObserver* o = observer_) o->OnAudioEffectFinished(soundId);
}
void AudioEngineCallbacks::onAudioPlayerDestroyed(unsigned int uid, bool destroyed) {
  if (IChatEngineObserver* o = observer_) o->OnAudioPlayerDestroyed(uid, destroyed);
}
void AudioEngineCallbacks::onAudioFrameFrozen(unsigned int uid, bool frozen) {
  if (IChatEngineObserver* o = observer_) o->OnAudioFrameFrozen(uid, frozen);
}
void AudioEngineCallbacks::onFirstRemoteAudioDecoded(unsigned int uid) {
  if (IChatEngineObserver* o = observer_) o->OnFirstRemoteAudioDecoded(uid);
}
void AudioEngineCallbacks::onRemoteAudioUndecodable(unsigned int uid, const char* codec) {
  if (IChatEngineObserver* o = observer_) o->OnRemoteAudioUndecodable(uid, codec);
}
void AudioEngineCallbacks::onLocalAudioStateChanged(int state, int reason) {
  if (IChatEngineObserver* o = observer_) o->OnLocalAudioStateChanged(state, reason);
}

int AudioEngineCallbacks::OnJitterStatistics(int uid,
                                             const TavroRTC::JitterStatisticsReport& report) {
  IJitterStatistics* l = listener_;
  if (!l) return -1;
  IJitterStatistics::JitterStatistics copy;
  copy.networkDelay = report.networkDelay;
  copy.lossRate = report.lossRate;
  copy.jitterBufferDelay = report.jitterBufferDelay;
  copy.reportValue = report.reportValue;
  copy.reportBase = report.reportBase;
  copy.reportCurrent = report.reportCurrent;
  copy.jitterCounter1 = report.jitterCounter1;
  copy.reportAge = report.reportAge;
  copy.jitterCounter2 = report.jitterCounter2;
  copy.jitterCounter3 = report.jitterCounter3;
  copy.jitterCounter4 = report.jitterCounter4;
  copy.jitterCounter5 = report.jitterCounter5;
  copy.jitterCounter6 = report.jitterCounter6;
  copy.reportDataA = report.reportDataA;
  copy.reportDataB = report.reportDataB;
  copy.numChannels = report.numChannels;
  copy.receivedSampleRate = report.receivedSampleRate;
  copy.receivedBitrate = report.receivedBitrate;
  copy.frozenTime = report.frozenTime;
  return l->GetJitterStatistics(uid, &copy);
}
int AudioEngineCallbacks::OnJitterStatisticsByPkt(int uid, long* values, unsigned short* counts) {
  IJitterStatistics* l = listener_;
  return l ? l->GetJitterStatisticsByPkt(uid, values, counts) : -1;
}
int AudioEngineCallbacks::OnRecapStatistics(unsigned char* data, int length) {
  IJitterStatistics* l = listener_;
  return l ? l->GetRecapStatistics(data, length) : 0;
}
int AudioEngineCallbacks::OnSpeakersReport(const TavroRTC::SpeakerVolume* speakers, int count,
                                           int totalVolume) {
  IJitterStatistics* l = listener_;
  if (!l) return 0;
  // The array holds 10 entries: a longer report passes its first 10.
  if (count > kMaxSpeakers) count = kMaxSpeakers;
  if (count < 0 || !speakers) count = 0;
  for (int i = 0; i < count; ++i) {
    speakers_[i].uid = speakers[i].uid;
    speakers_[i].volume = speakers[i].uid == 0 ? totalVolume : speakers[i].volume;
  }
  return l->GetSpeakersReport(speakers_, count, totalVolume);
}
int AudioEngineCallbacks::OnActiveSpeaker(unsigned int uid) {
  IJitterStatistics* l = listener_;
  return l ? l->GetActiveSpeakerUid(uid) : 0;
}
int AudioEngineCallbacks::OnLocalStats(const TavroRTC::LocalAudioSendStats& stats) {
  IJitterStatistics* l = listener_;
  if (!l) return -1;
  IJitterStatistics::LocalStats copy{stats.numChannels, stats.sentSampleRate, stats.sentBitrate};
  return l->GetLocalStats(&copy);
}

}  // namespace media
}  // namespace tavro
