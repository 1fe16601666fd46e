// Sessions on the real RTC engine against tools/local_channel, for the
// loopback tests: the customer's timed handler, local_channel as a child
// (its script, the recorder's configuration it writes and its record), and
// the recording library with the real engine's Quintrel.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IRecordingEngine.h"
#include "sdk_session.h"
#include "service_harness.h"

namespace service_test {
namespace loopback {

using tavro::recording::IRecordingEngine;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecorderUid = 4242;

inline int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The customer's handler, with the time of each event since `start`.
class TimedEvents : public tavro::recording::IRecordingEngineEventHandler {
 public:
  using uid_t = tavro::linuxsdk::uid_t;
  struct Event {
    std::string text;
    int64_t atMs;
  };

  explicit TimedEvents(Clock::time_point start) : start_(start) {}

  void onJoinChannelSuccess(const char* channel, uid_t uid) override {
    add("join " + std::string(channel ? channel : "") + " " + std::to_string(uid));
  }
  void onRejoinChannelSuccess(const char* channel, uid_t uid) override {
    add("rejoin " + std::string(channel ? channel : "") + " " + std::to_string(uid));
  }
  void onUserJoined(uid_t uid, tavro::linuxsdk::UserJoinInfos&) override { add("user " + std::to_string(uid)); }
  void onUserOffline(uid_t uid, tavro::linuxsdk::USER_OFFLINE_REASON_TYPE reason) override {
    add("offline " + std::to_string(uid) + " " + std::to_string(static_cast<int>(reason)));
  }
  void onUserInfoUpdated(uid_t uid, const tavro::linuxsdk::UserInfo& info) override {
    add("info " + std::to_string(uid) + " " + info.userAccount);
  }
  void onRecordingStats(const tavro::linuxsdk::RecordingStats& stats) override {
    add("stats users=" + std::to_string(stats.userCount) + " rx=" + std::to_string(stats.rxKBitRate) +
        " delay=" + std::to_string(stats.lastmileDelay) + " cpu_app=" + std::to_string(stats.cpuAppUsage) +
        " cpu_total=" + std::to_string(stats.cpuTotalUsage));
  }
  void onRemoteVideoStats(uid_t uid, const tavro::linuxsdk::RemoteVideoStats& v) override {
    add("video-stats " + std::to_string(uid) + " kbps=" + std::to_string(v.receivedBitrate) +
        " fps=" + std::to_string(v.decoderOutputFrameRate) + " delay=" + std::to_string(v.delay));
  }
  void onRemoteAudioStats(uid_t uid, const tavro::linuxsdk::RemoteAudioStats& a) override {
    add("audio-stats " + std::to_string(uid) + " quality=" + std::to_string(a.quality) +
        " loss=" + std::to_string(a.audioLossRate) + " delay=" + std::to_string(a.networkTransportDelay));
  }
  void onConnectionInterrupted() override { add("interrupted"); }
  void onConnectionLost() override { add("lost"); }
  void onError(int error, tavro::linuxsdk::STAT_CODE_TYPE stat) override {
    add("error " + std::to_string(error) + " " + std::to_string(static_cast<int>(stat)));
  }
  void onWarning(int warn, uid_t uid) override { add("warning " + std::to_string(warn) + " " + std::to_string(uid)); }
  void onLeaveChannel(tavro::linuxsdk::LEAVE_PATH_CODE code) override { add("leave " + std::to_string(code)); }
  void onFirstRemoteVideoDecoded(uid_t uid, int width, int height, int) override {
    add("first_video " + std::to_string(uid) + " " + std::to_string(width) + "x" + std::to_string(height));
  }
  void onRemoteAudioStreamStateChanged(uid_t uid, tavro::linuxsdk::RemoteStreamState state,
                                       tavro::linuxsdk::RemoteStreamStateChangedReason reason) override {
    add("audio-state " + std::to_string(uid) + " " + std::to_string(static_cast<int>(state)) + " " +
        std::to_string(static_cast<int>(reason)));
  }
  void onRemoteVideoStreamStateChanged(uid_t uid, tavro::linuxsdk::RemoteStreamState state,
                                       tavro::linuxsdk::RemoteStreamStateChangedReason reason) override {
    add("video-state " + std::to_string(uid) + " " + std::to_string(static_cast<int>(state)) + " " +
        std::to_string(static_cast<int>(reason)));
  }

  // Raw frames to the customer: each uid's PCM (first channel) and the
  // luma planes of its YUV pictures.
  struct Picture {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> luma;
  };
  void audioFrameReceived(unsigned int uid, const tavro::linuxsdk::AudioFrame* frame) override {
    if (!frame || frame->type != tavro::linuxsdk::AUDIO_FRAME_RAW_PCM || !frame->frame.pcm) return;
    const tavro::linuxsdk::AudioPcmFrame& f = *frame->frame.pcm;
    if (f.sample_bits_ != 16 || f.channels_ == 0 || !f.pcmBuf_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    pcmRate_[uid] = static_cast<int>(f.sample_rates_);
    const int16_t* p = reinterpret_cast<const int16_t*>(f.pcmBuf_);
    const size_t n = f.pcmBufSize_ / 2 / f.channels_;
    for (size_t i = 0; i < n; ++i) pcm_[uid].push_back(p[i * f.channels_] / 32768.0);
  }
  void videoFrameReceived(unsigned int uid, const tavro::linuxsdk::VideoFrame* frame) override {
    if (!frame || frame->type != tavro::linuxsdk::VIDEO_FRAME_RAW_YUV || !frame->frame.yuv) return;
    const tavro::linuxsdk::VideoYuvFrame& f = *frame->frame.yuv;
    if (!f.ybuf_ || f.ystride_ < f.width_) return;
    Picture picture;
    picture.width = static_cast<int>(f.width_);
    picture.height = static_cast<int>(f.height_);
    picture.stride = static_cast<int>(f.ystride_);
    picture.luma.assign(f.ybuf_, f.ybuf_ + static_cast<size_t>(f.ystride_) * f.height_);
    std::lock_guard<std::mutex> guard(mutex_);
    pictures_[uid].push_back(std::move(picture));
  }
  std::vector<double> pcm(unsigned int uid, int* rate) {
    std::lock_guard<std::mutex> guard(mutex_);
    *rate = pcmRate_[uid];
    return pcm_[uid];
  }
  std::vector<Picture> pictures(unsigned int uid) {
    std::lock_guard<std::mutex> guard(mutex_);
    return pictures_[uid];
  }

  // The time of the nth event starting with `prefix`, or -1 after the wait
  // (said on stderr). Not scaled: the channel's script runs on the clock,
  // and what it has not brought by then does not come.
  int64_t wait_for(const std::string& prefix, int timeoutMs, int nth = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    int64_t at = -1;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      int seen = 0;
      for (const Event& e : events_)
        if (e.text.compare(0, prefix.size(), prefix) == 0 && ++seen == nth) {
          at = e.atMs;
          return true;
        }
      return false;
    });
    if (at < 0)
      std::fprintf(stderr, "test wait for event \"%s\" #%d ran out after %d ms\n", prefix.c_str(), nth, timeoutMs);
    return at;
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  std::string dump() {
    std::ostringstream s;
    for (const Event& e : events()) s << e.atMs << " " << e.text << "\n";
    return s.str();
  }
  int count(const std::string& prefix) {
    int n = 0;
    for (const Event& e : events())
      if (e.text.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

 private:
  void add(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back({text, ms_since(start_)});
    changed_.notify_all();
  }
  Clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::map<unsigned int, std::vector<double>> pcm_;
  std::map<unsigned int, int> pcmRate_;
  std::map<unsigned int, std::vector<Picture>> pictures_;
};

// tools/local_channel as a child: its script, the recorder's configuration
// it writes, and the stand-ins' record it leaves when it ends.
class LocalChannel {
 public:
  LocalChannel(const TempDir& dir, const std::string& script) : dir_(dir) {
    dir_.write("script.json", script);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const std::string s = dir_.file("script.json"), c = dir_.file("recorder.json"), r = dir_.file("record.json"),
                        o = dir_.file("settings.json");
#ifdef REPLAY_STORE_DIR
      // Replayed frames kept across the runs of this build.
      execl(LOCAL_CHANNEL_PATH, LOCAL_CHANNEL_PATH, "--script", s.c_str(), "--recorder-config", c.c_str(),
            "--record-out", r.c_str(), "--settings-out", o.c_str(), "--replay-store", REPLAY_STORE_DIR,
            static_cast<char*>(nullptr));
#else
      execl(LOCAL_CHANNEL_PATH, LOCAL_CHANNEL_PATH, "--script", s.c_str(), "--recorder-config", c.c_str(),
            "--record-out", r.c_str(), "--settings-out", o.c_str(), static_cast<char*>(nullptr));
#endif
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    const Clock::time_point forked = Clock::now();
    // The first line says the stand-ins are up (and the replay senders'
    // frames made: on a slow machine, a while).
    std::string line;
    while (ms_since(forked) < 150000) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char ch;
      if (read(out_, &ch, 1) != 1) break;
      if (ch == '\n') break;
      line += ch;
    }
    started_ = Clock::now();
    ready_ = !line.empty() && dir_.exists("recorder.json");
  }
  ~LocalChannel() {
    stop();
    if (out_ >= 0) close(out_);
  }

  bool ready() const { return ready_; }
  Clock::time_point started() const { return started_; }
  std::string recorderConfig() const { return dir_.file("recorder.json"); }
  // The "rtc." settings it printed, as a file.
  std::string settings() const { return dir_.file("settings.json"); }

  // Ends the channel (SIGTERM) and reads its record; false when it did not
  // end with 0 in time.
  bool stop() {
    if (pid_ <= 0) return stopped_ok_;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        stopped_ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (stopped_ok_) {
      std::istringstream in(dir_.read("record.json"));
      Json::CharReaderBuilder builder;
      std::string errors;
      stopped_ok_ = Json::parseFromStream(builder, in, &record_, &errors);
    }
    return stopped_ok_;
  }
  // After stop(): {"clock_started_ms": ..., "ap": [...], "zezi": [...], "vur": [...]}.
  const Json::Value& record() const { return record_; }
  // After stop(): when the script's clock started (the recorder's login
  // with "clock_from_login"), in ms since started(); -1 when it never did.
  int64_t clockStartedMs() const {
    const int64_t at = record_["clock_started_ms"].asInt64();
    if (at < 0) return -1;
    return at - std::chrono::duration_cast<std::chrono::milliseconds>(started_.time_since_epoch()).count();
  }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool ready_ = false;
  bool stopped_ok_ = false;
  Clock::time_point started_;
  Json::Value record_;
};

// The Quintrel this test process started (the library forks it), or -1.
inline pid_t quintrel_child() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid ...": the name may hold blanks, so from the last ')'.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && stat.substr(open + 1, close - open - 1) == "Quintrel") {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// Each thread name of a process with the scheduling policy and real-time
// level its threads have (the lowest level where several share the name).
inline std::map<std::string, std::pair<int, int>> thread_policies(pid_t pid) {
  std::map<std::string, std::pair<int, int>> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // After the name: state is field 3; rt_priority 40 and policy 41.
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
    if (fields.size() < 39) continue;
    const std::pair<int, int> got{std::stoi(fields[38]), std::stoi(fields[37])};
    const std::string name = stat.substr(open + 1, close - open - 1);
    auto it = out.find(name);
    if (it == out.end() || got.second < it->second.second) out[name] = got;
  }
  ::closedir(dir);
  return out;
}

// Waits for the child to end without reaping it (the library does that at
// its release). Its exit code, 128 + the signal that ended it, or -1.
inline int exit_code_of(pid_t pid, int timeoutMs) {
  if (pid <= 0) return -1;
  const auto end = Clock::now() + std::chrono::milliseconds(tavro::test_support::scaled_ms(timeoutMs));
  while (Clock::now() < end) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return -1;
    if (info.si_pid == pid) return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// The recording library, the real engine's Quintrel and the channel.
struct Session {
  explicit Session(const std::string& script)
      : channel(root, script), events(channel.started()), applite(QUINTREL_RTC_ENGINE_DIR),
        config(channel.recorderConfig()) {}

  // By the recorder's uid, or with `account` when one is given.
  bool join(const std::string& account = std::string()) {
    engine = IRecordingEngine::createTavroRecordingEngine(kSdkAppId, &events);
    if (!engine) return false;
    tavro::recording::RecordingConfig c;
    c.appliteDir = applite.c_str();
    c.recordFileRootDir = root.path().c_str();
    c.cfgFilePath = config.c_str();
    c.idleLimitSec = 60;
    if (configure) configure(c);
    joinCalledMs = ms_since(channel.started());
    if (!account.empty()) return engine->joinChannelWithUserAccount(nullptr, "room", account.c_str(), c) == 0;
    return engine->joinChannel(nullptr, "room", uid, c) == 0;
  }
  std::string folder() { return engine ? engine->getProperties()->storageDir : std::string(); }
  // Leaves, waits for the service's last marker and its exit, and releases
  // the engine. False unless the service wrote the marker and exited 0.
  bool leave(std::string* folderOut) {
    *folderOut = folder();
    const pid_t service = quintrel_child();
    EXPECT_GT(service, 0) << "no Quintrel child";
    const bool left = engine->leaveChannel() == 0;
    EXPECT_TRUE(left);
    // The last files are closed and remuxed first: on a loaded machine
    // that takes seconds.
    const bool done = wait_for_file(*folderOut + "recording2-done.txt", 20000);
    EXPECT_TRUE(done) << *folderOut;
    const int code = exit_code_of(service, 20000);
    EXPECT_EQ(code, 0) << "Quintrel " << service << " ended with " << code;
    engine->release();
    engine = nullptr;
    return left && done && code == 0;
  }
  ~Session() {
    if (engine) engine->release();
  }

  // The uid the recorder asks for; 0 lets the channel choose one.
  uint32_t uid = kRecorderUid;
  // Changes the recording configuration before the join.
  std::function<void(tavro::recording::RecordingConfig&)> configure;
  TempDir root;
  LocalChannel channel;
  TimedEvents events;
  std::string applite, config;
  IRecordingEngine* engine = nullptr;
  int64_t joinCalledMs = 0;
};


// Lines of the recorder's logs in the session folder that hold `text`.
inline int log_lines_with(const std::string& folder, const std::string& text) {
  int n = 0;
  for (const char* name : {"recording_0.log", "recording_sys.log"}) {
    std::ifstream in(folder + name);
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

// A test's name for the channel profile it runs in.
inline std::string profile_name(const ::testing::TestParamInfo<tavro::linuxsdk::CHANNEL_PROFILE_TYPE>& info) {
  return info.param == tavro::linuxsdk::CHANNEL_PROFILE_COMMUNICATION ? "Communication" : "Live";
}

}  // namespace loopback
}  // namespace service_test
