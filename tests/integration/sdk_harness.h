// Sessions of the real recording engine against the scripted service
// double: a scratch folder with the double installed under the service's
// program name, the script and the record file, and a customer handler
// that writes every callback down as a line of text.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IRecordingEngine.h"
#include "rec_engine/brammock.h"

namespace sdk_test {

using namespace tavro::linuxsdk;
using tavro::recording::IRecordingEngine;
using tavro::recording::IRecordingEngineEventHandler;
using tavro::recording::RecordingConfig;

// Waits end as soon as the event comes; the bound only has to outlast four
// sanitized service starts on a loaded machine.
constexpr auto kWait = std::chrono::seconds(15);

// The service's engine takes application ids of 32 characters only.
constexpr char kAppId[] = "0123456789abcdef0123456789abcdef";

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

inline int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// Every callback as one line; waits are bounded.
class RecordingHandler : public IRecordingEngineEventHandler {
 public:
  std::function<void(int, int)> on_error;
  std::function<void()> on_join;
  IRecordingEngine* engine = nullptr;

  void add(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(line);
    changed_.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  int count_prefix(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const std::string& e : events_) n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  // Waits until `count` events start with `prefix`.
  bool wait_for(const std::string& prefix, int count = 1,
                std::chrono::milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] {
      int n = 0;
      for (const std::string& e : events_) n += e.compare(0, prefix.size(), prefix) == 0;
      return n >= count;
    });
  }
  std::string first(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& e : events_) {
      if (e.compare(0, prefix.size(), prefix) == 0) return e;
    }
    return "<none>";
  }

  void onError(int error, STAT_CODE_TYPE stat) override {
    add("error " + std::to_string(error) + " " + std::to_string(stat));
    if (on_error) on_error(error, static_cast<int>(stat));
  }
  void onWarning(int warn) override { add("warning " + std::to_string(warn)); }
  void onJoinChannelSuccess(const char* channel, uid_t uid) override {
    add(std::string("join ") + channel + " " + std::to_string(uid));
    if (on_join) on_join();
  }
  void onLeaveChannel(LEAVE_PATH_CODE code) override { add("leave " + std::to_string(code)); }
  void onUserJoined(uid_t uid, UserJoinInfos& infos) override {
    add("user_joined " + std::to_string(uid) + " " + (infos.storageDir ? infos.storageDir : "-"));
  }
  void onRemoteVideoStreamStateChanged(uid_t uid, RemoteStreamState s,
                                       RemoteStreamStateChangedReason r) override {
    add("video_state " + std::to_string(uid) + " " + std::to_string(s) + " " + std::to_string(r));
  }
  void onRemoteAudioStreamStateChanged(uid_t uid, RemoteStreamState s,
                                       RemoteStreamStateChangedReason r) override {
    add("audio_state " + std::to_string(uid) + " " + std::to_string(s) + " " + std::to_string(r));
  }
  void onUserOffline(uid_t uid, USER_OFFLINE_REASON_TYPE reason) override {
    add("offline " + std::to_string(uid) + " " + std::to_string(reason));
  }
  void audioFrameReceived(unsigned int uid, const AudioFrame* f) override {
    std::ostringstream s;
    s << "audio " << uid << " type=" << f->type;
    if (f->type == AUDIO_FRAME_RAW_PCM) {
      const AudioPcmFrame* p = f->frame.pcm;
      s << " ms=" << p->frame_ms_ << " ch=" << p->channels_ << " bits=" << p->sample_bits_
        << " rate=" << p->sample_rates_ << " samples=" << p->samples_ << " size=" << p->pcmBufSize_
        << " last=" << static_cast<int>(p->pcmBuf_[p->pcmBufSize_ - 1]);
    } else {
      const AudioAacFrame* a = f->frame.aac;
      s << " ms=" << a->frame_ms_ << " ch=" << a->channels_ << " br=" << a->bitrate_
        << " size=" << a->aacBufSize_;
    }
    add(s.str());
  }
  void videoFrameReceived(unsigned int uid, const VideoFrame* f) override {
    std::ostringstream s;
    s << "video " << uid << " type=" << f->type << " rot=" << f->rotation_;
    switch (f->type) {
      case VIDEO_FRAME_RAW_YUV: {
        const VideoYuvFrame* y = f->frame.yuv;
        // The payload's bytes tell their own offset (i % 251).
        s << " " << y->width_ << "x" << y->height_ << " u=" << (y->ubuf_ - y->ybuf_)
          << " v=" << (y->vbuf_ - y->ybuf_) << " size=" << y->bufSize_
          << " vbyte=" << static_cast<int>(y->vbuf_[0])
          << " last=" << static_cast<int>(y->buf_[y->bufSize_ - 1]);
        break;
      }
      case VIDEO_FRAME_H264:
        s << " num=" << f->frame.h264->frame_num_ << " size=" << f->frame.h264->bufSize_;
        break;
      case VIDEO_FRAME_H265:
        s << " num=" << f->frame.h265->frame_num_ << " size=" << f->frame.h265->bufSize_;
        break;
      case VIDEO_FRAME_JPG:
        s << " size=" << f->frame.jpg->bufSize_;
        break;
      case VIDEO_JPG_FILE:
        s << " file=" << f->frame.jpg_file->file_name_;
        break;
    }
    add(s.str());
  }
  void onActiveSpeaker(uid_t uid) override { add("speaker " + std::to_string(uid)); }
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int n) override {
    std::string s = "volume";
    for (unsigned int i = 0; i < n; ++i) {
      s += " " + std::to_string(speakers[i].uid) + ":" + std::to_string(speakers[i].volume);
    }
    add(s);
  }
  void onFirstRemoteVideoDecoded(uid_t uid, int w, int h, int elapsed) override {
    add("first_video " + std::to_string(uid) + " " + std::to_string(w) + " " + std::to_string(h) +
        " " + std::to_string(elapsed));
  }
  void onFirstRemoteAudioFrame(uid_t uid, int elapsed) override {
    add("first_audio " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void onReceivingStreamStatusChanged(bool audio, bool video) override {
    add(std::string("receiving ") + (audio ? "1" : "0") + " " + (video ? "1" : "0"));
  }
  void onConnectionLost() override { add("conn_lost"); }
  void onConnectionInterrupted() override { add("conn_interrupted"); }
  void onRejoinChannelSuccess(const char* channel, uid_t uid) override {
    add(std::string("rejoin ") + channel + " " + std::to_string(uid));
  }
  void onConnectionStateChanged(ConnectionStateType s, ConnectionChangedReasonType r) override {
    add("conn_state " + std::to_string(s) + " " + std::to_string(r));
  }
  void onRemoteVideoStats(uid_t uid, const RemoteVideoStats& st) override {
    add("video_stats " + std::to_string(uid) + " " + std::to_string(st.delay) + " " +
        std::to_string(st.width) + " " + std::to_string(st.height) + " " +
        std::to_string(st.receivedBitrate) + " " + std::to_string(st.decoderOutputFrameRate) +
        " " + std::to_string(st.rxStreamType));
  }
  void onRemoteAudioStats(uid_t uid, const RemoteAudioStats& st) override {
    add("audio_stats " + std::to_string(uid) + " " + std::to_string(st.quality) + " " +
        std::to_string(st.networkTransportDelay) + " " + std::to_string(st.jitterBufferDelay) +
        " " + std::to_string(st.audioLossRate));
  }
  void onRecordingStats(const RecordingStats& st) override {
    add("rec_stats " + std::to_string(st.duration) + " " + std::to_string(st.rxBytes) + " " +
        std::to_string(st.userCount));
  }
  void onLocalUserRegistered(uid_t uid, const char* account) override {
    add("registered " + std::to_string(uid) + " " + account);
  }
  void onUserInfoUpdated(uid_t uid, const UserInfo& info) override {
    add("info " + std::to_string(uid) + " " + std::to_string(info.uid) + " len=" +
        std::to_string(std::string(info.userAccount).size()));
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A scratch folder with the double as "<dir>/bin/Quintrel", the script and
// the record file named in the environment the double inherits.
class Session {
 public:
  explicit Session(const std::string& script) {
    char pattern[] = "/tmp/sdk_session_XXXXXX";
    const char* made = mkdtemp(pattern);
    dir_ = made != nullptr ? made : "/tmp";
    bin_ = dir_ + "/bin";
    ::mkdir(bin_.c_str(), 0755);
    const std::string link = bin_ + "/Quintrel";
    EXPECT_EQ(::symlink(SCRIPTED_QUINTREL_PATH, link.c_str()), 0);
    rec_root_ = dir_ + "/rec";
    ::mkdir(rec_root_.c_str(), 0755);
    script_ = dir_ + "/script.txt";
    record_ = dir_ + "/record.txt";
    std::ofstream(script_) << script;
    setenv("SCRIPTED_QUINTREL_SCRIPT", script_.c_str(), 1);
    setenv("SCRIPTED_QUINTREL_RECORD", record_.c_str(), 1);
    config.appliteDir = bin_.c_str();
    config.recordFileRootDir = rec_root_.c_str();
  }
  ~Session() {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    int ignored = std::system(cmd.c_str());
    (void)ignored;
  }

  const std::string& dir() const { return dir_; }
  std::string record() const { return read_file(record_); }
  std::vector<std::string> record_lines() const { return lines_of(record()); }

  int count_record(const std::string& prefix) const {
    int n = 0;
    for (const std::string& l : record_lines()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  // Waits until `count` record lines start with `prefix`.
  bool wait_record(const std::string& prefix, int count = 1,
                   std::chrono::milliseconds timeout = kWait) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (count_record(prefix) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return count_record(prefix) >= count;
  }
  // The arguments of the n-th start (0 first), program path included.
  std::vector<std::string> argv_of_start(int n) const {
    std::vector<std::string> out;
    int start = -1;
    for (const std::string& l : record_lines()) {
      if (l.compare(0, 6, "start ") == 0) ++start;
      if (start == n && l.compare(0, 4, "arg ") == 0) {
        const size_t space = l.find(' ', 4);
        out.push_back(space == std::string::npos ? "" : l.substr(space + 1));
      }
    }
    return out;
  }
  std::vector<int> pids() const {
    std::vector<int> out;
    for (const std::string& l : record_lines()) {
      if (l.compare(0, 10, "start pid=") == 0) out.push_back(std::atoi(l.c_str() + 10));
    }
    return out;
  }

  RecordingConfig config;
  RecordingHandler handler;

 private:
  std::string dir_, bin_, rec_root_, script_, record_;
};

inline int count_of(const std::vector<std::string>& v, const std::string& s) {
  int n = 0;
  for (const std::string& x : v) n += x == s;
  return n;
}

inline std::string option(const std::vector<std::string>& v, const std::string& name) {
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] == name) return v[i + 1];
  }
  return "<absent>";
}

inline bool process_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

}  // namespace sdk_test
