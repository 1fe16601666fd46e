// Recording fakes of the listeners the audio wrapper reports to: the chat
// engine observer ("observer:<name>(<args>)"), the statistics listener
// ("stats:<name>(<args>)") and the packet transport
// ("transport:sendAudioFrame(<data or null>,<length>,<codec>,<flag>,<ts>)"),
// all into one call log.
#pragma once

#include <string>
#include <vector>

#include "IAudioTransport.h"
#include "IChatEngine.h"
#include "IJitterStatistics.h"
#include "media_engine/engine_call_log.h"

namespace tavro {
namespace me_test {

class FakeChatEngineObserver : public media::IChatEngineObserver {
 public:
  explicit FakeChatEngineObserver(EngineCallLog* log) : log_(log) {}
  ~FakeChatEngineObserver() override = default;

  void OnChatEngineEvent(int e) override { Add("OnChatEngineEvent", {S(e)}); }
  void OnChatEngineError(int e) override { Add("OnChatEngineError", {S(e)}); }
  void OnChatEngineWarning(int w) override { Add("OnChatEngineWarning", {S(w)}); }
  void OnChatEngineStatus(int s) override { Add("OnChatEngineStatus", {S(s)}); }
  void OnAudioDeviceStateChange(const char* id, int a, int b) override {
    Add("OnAudioDeviceStateChange", {T(id), S(a), S(b)});
  }
  void OnAudioCurrentDeviceChange(const char* f, const char* s, int a, int b) override {
    Add("OnAudioCurrentDeviceChange", {T(f), T(s), S(a), S(b)});
  }
  void OnVideoDeviceStateChange(const char* id, int a, int b) override {
    Add("OnVideoDeviceStateChange", {T(id), S(a), S(b)});
  }
  void OnAudioEffectFinished(int id) override { Add("OnAudioEffectFinished", {S(id)}); }
  void OnFirstRemoteAudioDecoded(unsigned uid) override {
    Add("OnFirstRemoteAudioDecoded", {std::to_string(uid)});
  }
  void OnAudioFrameFrozen(unsigned uid, bool f) override {
    Add("OnAudioFrameFrozen", {std::to_string(uid), B(f)});
  }
  void OnAudioPlayerDestroyed(unsigned uid, bool d) override {
    Add("OnAudioPlayerDestroyed", {std::to_string(uid), B(d)});
  }
  void onVideoDeviceDataReport(const std::vector<_tagCameraInfo>& c) override {
    Add("onVideoDeviceDataReport", {S(static_cast<int>(c.size()))});
  }
  void OnLocalVideoStateChanged(int s, int e) override {
    Add("OnLocalVideoStateChanged", {S(s), S(e)});
  }
  void OnLocalAudioStateChanged(int s, int e) override {
    Add("OnLocalAudioStateChanged", {S(s), S(e)});
  }

 private:
  static std::string S(int v) { return std::to_string(v); }
  static std::string B(bool v) { return v ? "true" : "false"; }
  static std::string T(const char* v) { return v ? v : "null"; }
  void Add(const char* name, const std::vector<std::string>& args) {
    std::string c = std::string("observer:") + name + "(";
    for (size_t i = 0; i < args.size(); ++i) c += (i ? "," : "") + args[i];
    log_->Add(c + ")");
  }
  EngineCallLog* log_;
};

// Keeps the last speakers report it got, besides logging every call.
class FakeJitterStatistics : public media::IJitterStatistics {
 public:
  explicit FakeJitterStatistics(EngineCallLog* log) : log_(log) {}

  int GetJitterStatistics(int uid, JitterStatistics* s) override {
    last_jitter = *s;
    log_->Add("stats:GetJitterStatistics(" + std::to_string(uid) + ")");
    return 0;
  }
  int GetRecapStatistics(unsigned char*, int length) override {
    log_->Add("stats:GetRecapStatistics(" + std::to_string(length) + ")");
    return 0;
  }
  int GetJitterStatisticsByPkt(int uid, long*, unsigned short*) override {
    log_->Add("stats:GetJitterStatisticsByPkt(" + std::to_string(uid) + ")");
    return 0;
  }
  int GetSpeakersReport(SpeakerInfo* speakers, int count, int total) override {
    last_speakers.assign(speakers, speakers + count);
    log_->Add("stats:GetSpeakersReport(" + std::to_string(count) + "," + std::to_string(total) +
              ")");
    return 0;
  }
  int GetActiveSpeakerUid(unsigned uid) override {
    log_->Add("stats:GetActiveSpeakerUid(" + std::to_string(uid) + ")");
    return 0;
  }
  int GetLocalStats(LocalStats* s) override {
    log_->Add("stats:GetLocalStats(" + std::to_string(s->numChannels) + "," +
              std::to_string(s->sentSampleRate) + "," + std::to_string(s->sentBitrate) + ")");
    return 0;
  }

  JitterStatistics last_jitter{};
  std::vector<SpeakerInfo> last_speakers;

 private:
  EngineCallLog* log_;
};

class RecordingAudioTransport : public media::IAudioTransport {
 public:
  explicit RecordingAudioTransport(EngineCallLog* log) : log_(log) {}
  int sendAudioPacket(const unsigned char*, int) override { return 0; }
  int sendAudioFrame(const unsigned char* data, int length, unsigned char codec, int flag,
                     unsigned int timestamp) override {
    log_->Add("transport:sendAudioFrame(" + std::string(data ? "data" : "null") + "," +
              std::to_string(length) + "," + std::to_string(codec) + "," + std::to_string(flag) +
              "," + std::to_string(timestamp) + ")");
    return result;
  }
  int result = 0;

 private:
  EngineCallLog* log_;
};

}  // namespace me_test
}  // namespace tavro
