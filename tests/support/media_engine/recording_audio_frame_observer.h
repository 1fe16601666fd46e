// The media engine kit's audio frame observer: records every call with a
// copy of its samples; a test may script the answer of the playback call
// and what it writes into the frame, and the same of the capture call.
// Thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IMediaFrameObserver.h"

namespace tavro {
namespace me_test {

class RecordingAudioFrameObserver : public tavro::media::IAudioFrameObserver {
 public:
  struct Call {
    std::string kind;  // "record", "playback", "mixed", "before"
    unsigned int uid;
    int samples;  // per channel
    int channels;
    int sampleRate;
    int bytesPerSample;
    int type;
    std::vector<int16_t> data;
    int64_t renderTimeMs = 0;
  };

  bool onRecordAudioFrame(AudioFrame& f) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (write_record) write_record(f);
    }
    return Add("record", 0, f, record_answer);
  }
  bool onPlaybackAudioFrame(AudioFrame& f) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (write_playback) write_playback(f);
    }
    return Add("playback", 0, f, playback_answer);
  }
  bool onMixedAudioFrame(AudioFrame& f) override { return Add("mixed", 0, f, true); }
  bool onPlaybackAudioFrameBeforeMixing(unsigned int uid, AudioFrame& f) override {
    const bool answer = Add("before", uid, f, true);
    if (on_before) on_before(uid);
    return answer;
  }

  std::vector<Call> Calls(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  std::vector<Call> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> out;
    out.swap(calls_);
    return out;
  }

  // Set before the observer is in use.
  bool playback_answer = true;
  std::function<void(AudioFrame&)> write_playback;
  bool record_answer = true;
  std::function<void(AudioFrame&)> write_record;
  // Called after each user's frame is recorded (a test's time passing).
  std::function<void(unsigned int)> on_before;

 private:
  bool Add(const char* kind, unsigned int uid, const AudioFrame& f, bool answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    Call c{kind, uid, f.samples, f.channels, f.samplesPerSec, f.bytesPerSample, f.type, {},
           f.renderTimeMs};
    const int n = f.samples * f.channels;
    if (f.buffer && n > 0) {
      c.data.resize(static_cast<size_t>(n));
      std::memcpy(c.data.data(), f.buffer, static_cast<size_t>(n) * sizeof(int16_t));
    }
    calls_.push_back(std::move(c));
    return answer;
  }
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace me_test
}  // namespace tavro
