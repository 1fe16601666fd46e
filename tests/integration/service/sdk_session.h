// Whole sessions through the recording library for the service tests: the
// library starts the real Quintrel, which joins a channel of the scripted
// engine. Events and frames the customer would see are kept for the test.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IRecordingEngine.h"
#include "service_harness.h"
#include "tests/support/test_time.h"

namespace service_test {

constexpr char kSdkAppId[] = "0123456789abcdef0123456789abcdef";

inline std::string quintrel_dir() {
  const std::string path = quintrel_path();
  return path.substr(0, path.rfind('/'));
}

// The usual configuration of a test session: the service built next to
// this test, the folder root, and an idle limit no test reaches. Owns the
// text the configuration points at.
struct SessionConfig {
  explicit SessionConfig(const TempDir& root) : applite(quintrel_dir()) {
    config.appliteDir = applite.c_str();
    config.recordFileRootDir = root.path().c_str();
    config.idleLimitSec = 30;
  }
  SessionConfig(const SessionConfig&) = delete;
  SessionConfig& operator=(const SessionConfig&) = delete;

  std::string applite;
  tavro::recording::RecordingConfig config;
};

// Sets a variable for the service this test starts; the library hands its
// own environment on to the child.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class Events : public tavro::recording::IRecordingEngineEventHandler {
 public:
  using uid_t = tavro::linuxsdk::uid_t;

  void onJoinChannelSuccess(const char* channelId, uid_t uid) override {
    add("join " + std::string(channelId ? channelId : "") + " " + std::to_string(uid));
  }
  void onUserJoined(uid_t uid, tavro::linuxsdk::UserJoinInfos& infos) override {
    add("user " + std::to_string(uid) + " " + (infos.storageDir ? infos.storageDir : ""));
  }
  void onUserOffline(uid_t uid, tavro::linuxsdk::USER_OFFLINE_REASON_TYPE reason) override {
    add("offline " + std::to_string(uid) + " " + std::to_string(static_cast<int>(reason)));
  }
  void onWarning(int warn) override { add("warning " + std::to_string(warn)); }
  void onError(int error, tavro::linuxsdk::STAT_CODE_TYPE stat) override {
    add("error " + std::to_string(error) + " " + std::to_string(static_cast<int>(stat)));
  }
  void onLeaveChannel(tavro::linuxsdk::LEAVE_PATH_CODE code) override {
    add("leave " + std::to_string(code));
  }
  void audioFrameReceived(unsigned int uid, const tavro::linuxsdk::AudioFrame*) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++audio_frames_[uid];
    changed_.notify_all();
  }

  // Every wait is a deadline of a quiet machine, scaled to this one's load.
  bool wait_for(const std::string& prefix, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(tavro::test_support::scaled_ms(timeout_ms)), [&] {
      for (const std::string& e : events_) {
        if (e.compare(0, prefix.size(), prefix) == 0) return true;
      }
      return false;
    });
  }
  // Waits until at least n events start with prefix.
  bool wait_for_count(const std::string& prefix, int n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(tavro::test_support::scaled_ms(timeout_ms)), [&] {
      int seen = 0;
      for (const std::string& e : events_) {
        if (e.compare(0, prefix.size(), prefix) == 0) ++seen;
      }
      return seen >= n;
    });
  }
  bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(tavro::test_support::scaled_ms(timeout_ms)), pred);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  // Audio frames per uid; read with the lock of wait_until or after the end.
  std::map<unsigned int, int> audio_frames() {
    std::lock_guard<std::mutex> guard(mutex_);
    return audio_frames_;
  }
  const std::map<unsigned int, int>& audio_frames_locked() const { return audio_frames_; }

 private:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(e);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::map<unsigned int, int> audio_frames_;
};

inline bool wait_for_file(const std::string& path, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tavro::test_support::scaled_ms(timeout_ms));
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace service_test
