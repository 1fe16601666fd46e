// Observers that stand where the recorder service stands: they record what
// the scripted engine hands them.
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_TEST_HELPERS_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_TEST_HELPERS_H

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IRtcEngineEx.h"
#include "media_engine_api.h"
#include "scripted_engine/scripted_engine.h"

namespace scripted_test {

inline std::string ThreadName() {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Records every callback as one line of text, with the thread it came on.
class RecordingHandler : public tavro::rtc::IRtcEngineEventHandlerEx {
 public:
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::set<std::string> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  bool waitFor(const std::string& prefix, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const std::string& e : events_) {
        if (e.compare(0, prefix.size(), prefix) == 0) return true;
      }
      return false;
    });
  }
  int count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& e : events_) {
      if (e.compare(0, prefix.size(), prefix) == 0) ++n;
    }
    return n;
  }
  std::vector<tavro::rtc::AudioVolumeInfo> lastSpeakers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSpeakers_;
  }

  void onWarning(int warn, const char* msg) override { add("onWarning " + std::to_string(warn) + " " + (msg ? msg : "null")); }
  void onError(int err, const char* msg) override { add("onError " + std::to_string(err) + " " + (msg ? msg : "null")); }
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override {
    add("onJoinChannelSuccess " + std::string(channel) + " " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override {
    add("onRejoinChannelSuccess " + std::string(channel) + " " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void onLeaveChannel(const tavro::rtc::RtcStats&) override { add("onLeaveChannel"); }
  void onUserJoined(unsigned int uid, int elapsed) override {
    add("onUserJoined " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void onUserOffline(unsigned int uid, tavro::rtc::USER_OFFLINE_REASON_TYPE reason) override {
    add("onUserOffline " + std::to_string(uid) + " " + std::to_string(static_cast<int>(reason)));
  }
  void onConnectionInterrupted() override { add("onConnectionInterrupted"); }
  void onConnectionLost() override { add("onConnectionLost"); }
  void onConnectionBanned() override { add("onConnectionBanned"); }
  void onApiCallExecuted(int err, const char* api, const char*) override {
    add("onApiCallExecuted " + std::to_string(err) + " " + api);
  }
  void onRtcStats(const tavro::rtc::RtcStats& stats) override {
    add("onRtcStats " + std::to_string(stats.userCount));
  }
  void onRemoteVideoStats(const tavro::rtc::RemoteVideoStats& s) override {
    add("onRemoteVideoStats " + std::to_string(s.uid) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  void onRemoteAudioStats(const tavro::rtc::RemoteAudioStats& s) override {
    add("onRemoteAudioStats " + std::to_string(s.uid));
  }
  void onAudioVolumeIndication(const tavro::rtc::AudioVolumeInfo* speakers, unsigned int n, int total) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastSpeakers_.assign(speakers, speakers + n);
    }
    add("onAudioVolumeIndication " + std::to_string(n) + " " + std::to_string(total));
  }
  void onActiveSpeaker(unsigned int uid) override { add("onActiveSpeaker " + std::to_string(uid)); }
  void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) override {
    add("onFirstRemoteVideoDecoded " + std::to_string(uid) + " " + std::to_string(width) + "x" +
        std::to_string(height) + " " + std::to_string(elapsed));
  }
  void onFirstRemoteAudioFrame(unsigned int uid, int elapsed) override {
    add("onFirstRemoteAudioFrame " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void onUserMuteAudio(unsigned int uid, bool muted) override {
    add("onUserMuteAudio " + std::to_string(uid) + " " + std::to_string(muted));
  }
  void onUserMuteVideo(unsigned int uid, bool muted) override {
    add("onUserMuteVideo " + std::to_string(uid) + " " + std::to_string(muted));
  }
  void onConnectionStateChanged(tavro::rtc::CONNECTION_STATE_TYPE state,
                                tavro::rtc::CONNECTION_CHANGED_REASON_TYPE reason) override {
    add("onConnectionStateChanged " + std::to_string(static_cast<int>(state)) + " " +
        std::to_string(static_cast<int>(reason)));
  }
  void onLocalUserRegistered(unsigned int uid, const char* account) override {
    add("onLocalUserRegistered " + std::to_string(uid) + " " + account);
  }
  void onUserInfoUpdated(unsigned int uid, const tavro::rtc::UserInfo& info) override {
    add("onUserInfoUpdated " + std::to_string(uid) + " " + info.userAccount);
  }
  void onFirstLocalVideoFrame(int width, int height, int) override {
    add("onFirstLocalVideoFrame " + std::to_string(width) + "x" + std::to_string(height));
  }
  void onLogEvent(int, const char* message, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logLines_.push_back(message);
  }
  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logLines_;
  }

 protected:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(line);
    threads_.insert(ThreadName());
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::string> logLines_;
  std::set<std::string> threads_;
  std::vector<tavro::rtc::AudioVolumeInfo> lastSpeakers_;
};

// One user's recorded-stream object.
struct FileRecord : public TavroRTC::ICMFile {
  std::mutex mutex;
  int startAudio = 0, startVideo = 0, stopAudio = 0, stopVideo = 0;
  int decodeAudioCalls = 0;
  std::vector<unsigned int> audioLengths;
  std::vector<unsigned int> audioChannels;
  std::vector<unsigned int> audioTimestamps;
  std::vector<int16_t> firstAudio;
  std::vector<int16_t> allAudio;  // every decoded sample in order
  int encodeAudioCalls = 0;
  std::vector<int16_t> lastEncodedAudio;
  std::vector<unsigned int> encodeAudioLengths;
  struct Video {
    unsigned int ts;
    unsigned char pt;
    std::vector<uint8_t> data;
    TavroRTC::VFrameInfo info;
  };
  std::vector<Video> decoded;
  std::vector<Video> encoded;
  std::vector<std::string> sei;
  std::vector<int> rotations;
  std::vector<std::string> order;  // "sei", "video" in call order
  std::set<std::string> threads;

  int onDecodeVideo(unsigned int ts, unsigned char pt, unsigned char* data, unsigned int length,
                    TavroRTC::VFrameInfo info) override {
    std::lock_guard<std::mutex> lock(mutex);
    decoded.push_back(Video{ts, pt, std::vector<uint8_t>(data, data + length), info});
    order.push_back("video");
    threads.insert(ThreadName());
    return 0;
  }
  int onEncodeVideo(unsigned int ts, unsigned char pt, unsigned char* data, unsigned int length,
                    TavroRTC::VFrameInfo info) override {
    std::lock_guard<std::mutex> lock(mutex);
    encoded.push_back(Video{ts, pt, std::vector<uint8_t>(data, data + length), info});
    threads.insert(ThreadName());
    return 0;
  }
  int onDecodeVideoSEI(const char* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex);
    sei.emplace_back(data, length);
    order.push_back("sei");
    return 0;
  }
  int startAudioRecord() override { std::lock_guard<std::mutex> l(mutex); ++startAudio; return 0; }
  int startVideoRecord() override { std::lock_guard<std::mutex> l(mutex); ++startVideo; return 0; }
  int stopAudioRecord() override { std::lock_guard<std::mutex> l(mutex); ++stopAudio; return 0; }
  int stopVideoRecord() override { std::lock_guard<std::mutex> l(mutex); ++stopVideo; return 0; }
  int setVideoRotation(int degrees) override {
    std::lock_guard<std::mutex> l(mutex);
    rotations.push_back(degrees);
    return 0;
  }
  int onDecodeAudio(unsigned int ts, unsigned char, unsigned int channels, unsigned char* pcm,
                    unsigned int length, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++decodeAudioCalls;
    audioLengths.push_back(length);
    audioChannels.push_back(channels);
    audioTimestamps.push_back(ts);
    const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
    if (firstAudio.empty()) firstAudio.assign(s, s + length / 2);
    allAudio.insert(allAudio.end(), s, s + length / 2);
    threads.insert(ThreadName());
    return 0;
  }
  int onEncodeAudio(unsigned int, unsigned char, unsigned int, unsigned char* pcm,
                    unsigned int length) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++encodeAudioCalls;
    encodeAudioLengths.push_back(length);
    const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
    lastEncodedAudio.assign(s, s + length / 2);
    threads.insert(ThreadName());
    return 0;
  }
};

// The recorded-stream observer: one file object per uid; uid 0 only when
// asked for (as the service does in mix mode).
class FileObserver : public TavroRTC::ICMFileObserver {
 public:
  explicit FileObserver(bool withOwnStream = false) : withOwnStream_(withOwnStream) {}
  TavroRTC::ICMFile* GetICMFileObject(unsigned int uid) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_[uid];
    if (uid == 0 && !withOwnStream_) return nullptr;
    std::unique_ptr<FileRecord>& file = files_[uid];
    if (!file) file.reset(new FileRecord());
    return file.get();
  }
  int InsertRawAudioPacket(unsigned int, const unsigned char*, unsigned short, int, unsigned int,
                           unsigned short) override {
    return 0;
  }
  FileRecord* file(unsigned int uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(uid);
    return it == files_.end() ? nullptr : it->second.get();
  }
  int asked(unsigned int uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_[uid];
  }

 private:
  const bool withOwnStream_;
  std::mutex mutex_;
  std::map<unsigned int, std::unique_ptr<FileRecord>> files_;
  std::map<unsigned int, int> asked_;
};

// Audio and video frame observer, like the mixing compositor's place.
class FrameObserver : public tavro::media::IVideoFrameObserver,
                      public tavro::media::IAudioFrameObserver {
 public:
  struct Picture {
    unsigned int uid;
    int width, height, rotation;
    uint8_t y, u, v;  // at the top-left corner
  };
  std::mutex mutex;
  std::vector<Picture> rendered;
  std::vector<unsigned int> beforeMixingUids;
  std::vector<int> beforeMixingSamples;
  std::vector<int> playoutSamples;
  std::vector<int> playoutChannels;
  int64_t playoutEnergy = 0;
  int recordCalls = 0;
  std::vector<int> recordSamples;
  int captureCalls = 0;
  int mixedCalls = 0;
  std::set<std::string> audioThreads;
  std::set<std::string> videoThreads;
  std::set<std::string> captureThreads;
  // What the observer does with the engine's own frames.
  int16_t recordFill = 0;
  bool recordResult = true;
  uint8_t captureY = 0;  // 0: leave the picture as it is
  bool captureResult = true;

  bool onCaptureVideoFrame(VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++captureCalls;
    captureThreads.insert(ThreadName());
    if (captureY) {
      for (int row = 0; row < frame.height; ++row) {
        std::memset(frame.yBuffer + row * frame.yStride, captureY, frame.width);
      }
    }
    return captureResult;
  }
  bool onRenderVideoFrame(unsigned int uid, VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    rendered.push_back(Picture{uid, frame.width, frame.height, frame.rotation, frame.yBuffer[0],
                               frame.uBuffer[0], frame.vBuffer[0]});
    videoThreads.insert(ThreadName());
    return true;
  }
  bool onRecordAudioFrame(AudioFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++recordCalls;
    recordSamples.push_back(frame.samples);
    int16_t* s = static_cast<int16_t*>(frame.buffer);
    for (int i = 0; i < frame.samples * frame.channels; ++i) s[i] = recordFill;
    audioThreads.insert(ThreadName());
    return recordResult;
  }
  bool onPlaybackAudioFrame(AudioFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    playoutSamples.push_back(frame.samples);
    playoutChannels.push_back(frame.channels);
    const int16_t* s = static_cast<const int16_t*>(frame.buffer);
    for (int i = 0; i < frame.samples * frame.channels; ++i) playoutEnergy += s[i] < 0 ? -s[i] : s[i];
    audioThreads.insert(ThreadName());
    return true;
  }
  bool onMixedAudioFrame(AudioFrame&) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++mixedCalls;
    return true;
  }
  bool onPlaybackAudioFrameBeforeMixing(unsigned int uid, AudioFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    beforeMixingUids.push_back(uid);
    beforeMixingSamples.push_back(frame.samples);
    audioThreads.insert(ThreadName());
    return true;
  }
};

// Registers observers for one test and clears them afterwards.
struct Registration {
  Registration(FileObserver* files, FrameObserver* frames) {
    RegisterICMFileObserver(files);
    registerAudioFrameObserver(frames);
    registerVideoFrameObserver(frames);
  }
  ~Registration() {
    RegisterICMFileObserver(nullptr);
    registerAudioFrameObserver(nullptr);
    registerVideoFrameObserver(nullptr);
  }
};

inline const char* kAppId = "0123456789abcdef0123456789abcdef";

// An initialised engine on a manual clock.
struct ManualEngine {
  std::shared_ptr<tavro::scripted::ManualClock> clock = std::make_shared<tavro::scripted::ManualClock>();
  tavro::rtc::IRtcEngineEx* engine = nullptr;

  ManualEngine(const tavro::scripted::Script& script, tavro::rtc::IRtcEngineEventHandler* handler) {
    tavro::scripted::setNextScript(script);
    tavro::scripted::setNextClock(clock);
    engine = static_cast<tavro::rtc::IRtcEngineEx*>(createTavroRtcEngine());
    if (!engine) return;
    tavro::rtc::RtcEngineContextEx context;
    std::memset(&context, 0, sizeof context);
    context.eventHandler = handler;
    context.isExHandler = true;
    context.appId = kAppId;
    initResult = engine->initializeEx(context);
  }
  ~ManualEngine() {
    if (engine) engine->release(true);
  }
  // Lets what was asked so far run at the current time, then moves scripted
  // time on and waits until everything due has happened.
  bool advance(int64_t ms) {
    if (!tavro::scripted::settle(engine)) return false;
    clock->advance(ms);
    return tavro::scripted::settle(engine);
  }
  int initResult = -1;
};

}  // namespace scripted_test

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_TEST_HELPERS_H
