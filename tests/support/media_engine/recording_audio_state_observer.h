// Records what the output mixer side tells the engine: the file and effect
// notices and the audio it sends on.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/audio_engine/engine_modules.h"

namespace tavro {
namespace me_test {

class RecordingAudioStateObserver : public TavroRTC::RemoteAudioStateObserver {
 public:
  ~RecordingAudioStateObserver() override = default;
  void OnRemoteAudioStateChanged(unsigned int, int, int) override {}
  void OnAudioFileFinished() override { Add("finished"); }
  void OnAudioEffectFinished(int soundId) override { Add("effect finished " + std::to_string(soundId)); }
  void OnAudioFileEvent(int code) override { Add("event " + std::to_string(code)); }
  void OnAudioFileError(int code) override { Add("error " + std::to_string(code)); }
  int InjectAudio(const int16_t*, int samplesPerChannel, int channels, int sampleRate,
                  int mode) override {
    Add("inject " + std::to_string(samplesPerChannel) + "x" + std::to_string(channels) + "@" +
        std::to_string(sampleRate) + " mode " + std::to_string(mode));
    return 0;
  }
  int MixAudio(const int16_t* samples, int samplesPerChannel, int, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent.assign(samples, samples + samplesPerChannel);
    ++mixed;
    return 0;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
  }
  std::vector<int16_t> sent;  // the last audio sent on by MixAudio
  int mixed = 0;

 private:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace me_test
}  // namespace tavro
