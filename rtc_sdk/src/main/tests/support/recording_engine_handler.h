// Test double: an application handler of the assembled engine that keeps
// what it is told, in order, as short texts ("join <channel> <uid>", "user
// <uid>", "offline <uid>", "remote video|audio <uid> <state> <reason>", "leave",
// "error <code>", "state <state> <reason>", "first local frame
// <width>x<height>"), each with a value, and lets a test wait
// (bounded) for one; the transport and call statistics callbacks are kept as
// they come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IRtcEngineEx.h"
#include "tests/support/test_time.h"

namespace tavro {
namespace test_support {

class RecordingEngineHandler : public rtc::IRtcEngineEventHandlerEx {
 public:
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override {
    add("join " + std::string(channel) + " " + std::to_string(uid), elapsed);
  }
  void onUserJoined(unsigned int uid, int) override { add("user " + std::to_string(uid)); }
  void onUserOffline(unsigned int uid, rtc::USER_OFFLINE_REASON_TYPE reason) override {
    if (on_offline) on_offline(uid);
    add("offline " + std::to_string(uid), reason);
  }
  // Called as the application hears of a user's leave, where the recorder
  // closes its files; set before the join.
  std::function<void(unsigned int)> on_offline;
  // Called as the application hears of a remote video state; set before the join.
  std::function<void(unsigned int, int, int)> on_remote_video;
  void onRemoteVideoStateChanged(unsigned int uid, rtc::REMOTE_VIDEO_STATE state,
                                 rtc::REMOTE_VIDEO_STATE_REASON reason, int) override {
    if (on_remote_video) on_remote_video(uid, state, reason);
    add("remote video " + std::to_string(uid) + " " + std::to_string(state) + " " + std::to_string(reason));
  }
  // Called as the application hears of a remote audio state; set before the join.
  std::function<void(unsigned int, int, int)> on_remote_audio;
  void onRemoteAudioStateChanged(unsigned int uid, rtc::REMOTE_AUDIO_STATE state,
                                 rtc::REMOTE_AUDIO_STATE_REASON reason, int) override {
    if (on_remote_audio) on_remote_audio(uid, state, reason);
    add("remote audio " + std::to_string(uid) + " " + std::to_string(state) + " " + std::to_string(reason));
  }
  void onLeaveChannel(const rtc::RtcStats& stats) override { add("leave", static_cast<int>(stats.rxBytes)); }
  void onError(int err, const char*) override { add("error " + std::to_string(err)); }
  // Counted apart from the lines: many are routine.
  void onWarning(int warn, const char*) override {
    std::lock_guard<std::mutex> lock(warningsMutex_);
    warnings_.push_back(warn);
  }
  std::vector<int> warnings() {
    std::lock_guard<std::mutex> lock(warningsMutex_);
    return warnings_;
  }
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override {
    add("first local frame " + std::to_string(width) + "x" + std::to_string(height), elapsed);
  }
  void onConnectionStateChanged(rtc::CONNECTION_STATE_TYPE state, rtc::CONNECTION_CHANGED_REASON_TYPE reason) override {
    add("state " + std::to_string(state) + " " + std::to_string(reason));
  }
  // One transport statistics callback, in arrival order.
  struct Transport {
    bool audio;
    unsigned uid;
    unsigned delay, lost, kbps;
  };
  void onRemoteAudioTransportStats(unsigned int uid, unsigned short delay, unsigned short lost,
                                   unsigned short rxKBitRate) override {
    keep(transport_, Transport{true, uid, delay, lost, rxKBitRate});
  }
  void onRemoteVideoTransportStats(unsigned int uid, unsigned short delay, unsigned short lost,
                                   unsigned short rxKBitRate) override {
    keep(transport_, Transport{false, uid, delay, lost, rxKBitRate});
  }
  void onRtcStats(const rtc::RtcStats& stats) override { keep(rtcStats_, stats); }
  std::vector<Transport> transport() { return copy(transport_); }
  std::vector<rtc::RtcStats> rtcStats() { return copy(rtcStats_); }

  // The value that came with the first event `text`; -1 when none came
  // within `ms` of a quiet machine, scaled to this one.
  int waitFor(const std::string& text, int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    int value = -1;
    const bool came =
        changed_.wait_for(guard, std::chrono::milliseconds(test_support::scaled_ms(ms)), [&] {
          auto it = events_.find(text);
          if (it == events_.end()) return false;
          value = it->second;
          return true;
        });
    if (!came) std::fprintf(stderr, "test wait %s\n", test_support::ran_out("event \"" + text + "\"", ms).c_str());
    return value;
  }
  // The events that begin with `prefix`, in order.
  std::vector<std::string> matching(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const std::string& e : order_)
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
  }
  std::string dump() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string s;
    for (const auto& e : order_) s += e + "\n";
    return s;
  }

 private:
  template <typename T>
  void keep(std::vector<T>& list, const T& item) {
    std::lock_guard<std::mutex> guard(lock_);
    list.push_back(item);
  }
  template <typename T>
  std::vector<T> copy(const std::vector<T>& list) {
    std::lock_guard<std::mutex> guard(lock_);
    return list;
  }
  std::mutex warningsMutex_;
  std::vector<int> warnings_;
  void add(const std::string& text, int value = 0) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.emplace(text, value);
    order_.push_back(text);
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, int> events_;
  std::vector<std::string> order_;
  std::vector<Transport> transport_;
  std::vector<rtc::RtcStats> rtcStats_;
};

}  // namespace test_support
}  // namespace tavro
