// The audio engine wrapper's side of the audio engine's observer and
// statistics callbacks: each is handed on to the chat engine observer or the
// registered statistics listener when one is present. Runs on the engine's
// threads; the two targets are set before the engine starts calling.
#pragma once

#include <atomic>

#include "IChatEngine.h"
#include "IJitterStatistics.h"
#include "chat_engine/audio_engine/che_interfaces.h"

namespace tavro {
namespace media {

class AudioEngineCallbacks : public TavroRTC::AudioEngineObserver,
                             public TavroRTC::JitterStatisticsCallBack {
 public:
  static constexpr int kMaxSpeakers = 10;

  void setChatEngineObserver(IChatEngineObserver* observer) { observer_ = observer; }
  IChatEngineObserver* chatEngineObserver() const { return observer_; }
  void setJitterListener(IJitterStatistics* listener) { listener_ = listener; }
  bool callInterrupted() const { return call_interrupted_; }

  // TavroRTC::AudioEngineObserver
  void onEngineEvent(int code, int argument) override;
  void onEngineError(int code) override;
  void onEngineWarning(int code) override;
  void onAudioDeviceStateChange(const char* deviceId, int state, int type) override;
  void onAudioCurrentDeviceChange(const char* deviceId, const char* deviceName, int state,
                                  int type) override;
  void onEngineCallback6() override {}
  void onCallStateChanged(bool interrupted) override;
  void onEngineStatus(int category, int code) override;
  void onDeviceEvent(int route, int b, int c, int d, int e) override;
  void onAudioEffectFinished(int soundId) override;
  void onAudioPlayerDestroyed(unsigned int uid, bool destroyed) override;
  void onAudioFrameFrozen(unsigned int uid, bool frozen) override;
  void onFirstRemoteAudioDecoded(unsigned int uid) override;
  void onLocalAudioStateChanged(int state, int reason) override;
  void onRemoteAudioUndecodable(unsigned int uid, const char* codec) override;

  // TavroRTC::JitterStatisticsCallBack
  int OnJitterStatistics(int uid, const TavroRTC::JitterStatisticsReport& report) override;
  int OnJitterStatisticsByPkt(int uid, long* values, unsigned short* counts) override;
  int OnRecapStatistics(unsigned char* data, int length) override;
  int OnSpeakersReport(const TavroRTC::SpeakerVolume* speakers, int count,
                       int totalVolume) override;
  int OnActiveSpeaker(unsigned int uid) override;
  int OnLocalStats(const TavroRTC::LocalAudioSendStats& stats) override;

 protected:
  virtual ~AudioEngineCallbacks() {}
  // The route-change callback re-applies the route (the wrapper's routing).
  virtual int applyRouteChange(int route) = 0;
  void setCallInterrupted(bool interrupted) { call_interrupted_ = interrupted; }

 private:
  std::atomic<IChatEngineObserver*> observer_{nullptr};
  std::atomic<IJitterStatistics*> listener_{nullptr};
  std::atomic<bool> call_interrupted_{false};
  IJitterStatistics::SpeakerInfo speakers_[kMaxSpeakers] = {};
};

}  // namespace media
}  // namespace tavro
