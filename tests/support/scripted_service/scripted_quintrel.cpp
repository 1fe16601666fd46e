// Test double of the recorder service: started by the recording library in
// place of the real program, it attaches to the two pipes like the real
// one, plays a script of events, frames and exits, and records what it was
// started with and every command it receives. Test-only; never shipped.
//
//   SCRIPTED_QUINTREL_SCRIPT  path of the script, one step per line
//   SCRIPTED_QUINTREL_RECORD  path of the record file (lines appended)
//
// A step may start with "@N " to run only in the start with "--recoveryid N"
// (0 for the first start). Steps: see run_step(). After the last step the
// double waits for the library's leave, then exits 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/gallivor.h"
#include "base/jarrowel.h"
#include "base/packer.h"
#include "base/protocol/protocol.h"
#include "base/protocol/pulse_packet.h"
#include "base/router.h"
#include "base/time_helpers.h"

namespace {

using namespace tavro;
using namespace tavro::protocol;

int g_record_fd = -1;

void record(const std::string& line) {
  if (g_record_fd < 0) return;
  const std::string text = line + "\n";
  ssize_t ignored = ::write(g_record_fd, text.data(), text.size());
  (void)ignored;
}

void on_sigterm(int) {
  static const char kLine[] = "sigterm\n";
  if (g_record_fd >= 0) {
    ssize_t ignored = ::write(g_record_fd, kLine, sizeof kLine - 1);
    (void)ignored;
  }
  _exit(0);
}

std::string join(const std::vector<uint32_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) s += ",";
    s += std::to_string(v[i]);
  }
  return s;
}

// "-" is the empty list.
std::vector<uint32_t> split_uints(const std::string& text) {
  std::vector<uint32_t> out;
  if (text == "-") return out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 10)));
  }
  return out;
}

// Bytes whose value tells their offset, so plane pointers can be checked.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Signs of life, as the real service sends them.
constexpr uint64_t kHeartbeatMs = 500;

class ScriptedService : public base::router_listener {
 public:
  ScriptedService(std::vector<std::vector<std::string>> steps) : steps_(std::move(steps)) {}

  int run(int read_fd, int write_fd) {
    router_.register_listener(this);
    const std::string r = std::to_string(read_fd), w = std::to_string(write_fd);
    std::vector<const char*> fds = {r.c_str(), w.c_str()};
    if (router_.start(fds, &loop_) != 0) return 3;
    // The loop's own timers wait for its 500 ms poll; a timer descriptor
    // wakes it every 5 ms instead.
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0) return 4;
    struct itimerspec period = {{0, 5 * 1000 * 1000}, {0, 5 * 1000 * 1000}};
    timerfd_settime(timer, 0, &period, nullptr);
    loop_.add_watcher(timer, this, &ScriptedService::tick, nullptr, nullptr);
    loop_.run();
    return exit_code_;
  }

  bool on_receive_packet(base::unpacker& u, uint16_t uri) override {
    try {
      record_command(u, uri);
    } catch (const std::exception& e) {
      record("cmd bad uri=" + std::to_string(uri) + " " + e.what());
    }
    return true;
  }
  bool on_receive_packet(const base::packet&, uint16_t) override { return true; }
  bool on_error(int code) override {
    record("pipe_error " + std::to_string(code));
    finish(0);
    return true;
  }

 private:
  template <class P>
  P decode(base::unpacker& u) {
    P p;
    p.unmarshall(u);
    if (u.position() != u.length()) throw std::runtime_error("trailing bytes");
    return p;
  }

  void seen(const std::string& name, const std::string& line) {
    ++counts_[name];
    record("cmd " + name + (line.empty() ? "" : " " + line));
  }

  void record_command(base::unpacker& u, uint16_t uri) {
    switch (uri) {
      case LEAVE_URI: {
        const leave_packet p = decode<leave_packet>(u);
        seen("leave", "reason=" + std::to_string(p.reason));
        finish(0);
        break;
      }
      case SET_PARAMETERS_URI:
        seen("params", decode<parameters_packet>(u).parameters);
        break;
      case SET_VIDEO_MIXING_LAYOUT_URI:
        seen("layout", decode<video_mixing_layout_packet>(u).data);
        break;
      case USER_JOIN_CONFIRM:
        seen("join_confirm", "uid=" + std::to_string(decode<user_join_confirm_packet>(u).uid));
        break;
      case USER_DROP_CONFIRM:
        seen("drop_confirm", "uid=" + std::to_string(decode<user_drop_confirm_packet>(u).uid));
        break;
      case MEDIA_FRAME_CONFIRM: {
        const media_frame_confirm_packet p = decode<media_frame_confirm_packet>(u);
        seen("media_confirm", "uids=" + join(p.uids) + " pcm=" + join(p.pcmCnts) +
                                  " yuv=" + join(p.yuvCnts) + " h264=" + join(p.h264Cnts) +
                                  " jpg=" + join(p.jpgCnts));
        break;
      }
      case AUDIO_FRAME_CONFIRM: {
        const audio_frame_confirm_packet p = decode<audio_frame_confirm_packet>(u);
        seen("audio_confirm", "uids=" + join(p.uids) + " pcm=" + join(p.pcmCnts));
        break;
      }
      case VIDEO_FRAME_CONFIRM: {
        const video_frame_confirm_packet p = decode<video_frame_confirm_packet>(u);
        seen("video_confirm", "uids=" + join(p.uids) + " yuv=" + join(p.yuvCnts) +
                                  " h264=" + join(p.h264Cnts) + " jpg=" + join(p.jpgCnts));
        break;
      }
      case START_SERVICE:
        seen("start_service", "uid=" + std::to_string(decode<start_service_packet>(u).uid));
        break;
      case STOP_SERVICE:
        seen("stop_service", "uid=" + std::to_string(decode<stop_service_packet>(u).uid));
        break;
      case SET_USER_BACKGROUND: {
        const set_user_background_packet p = decode<set_user_background_packet>(u);
        seen("background", "uid=" + std::to_string(p.uid) + " path=" + p.img_path);
        break;
      }
      case LOG_ENABLE_MODULE: {
        const log_enable_module_packet p = decode<log_enable_module_packet>(u);
        seen("log_module", "module=" + std::to_string(p.module) +
                               " enable=" + std::to_string(p.enable));
        break;
      }
      case UPDATE_SUBSCRIBE_UIDS_URI: {
        const update_subscribe_uids_packet p = decode<update_subscribe_uids_packet>(u);
        seen("subscribe", "audio=" + std::to_string(p.isAudio) +
                              " white=" + std::to_string(p.isWhiteList) + " uids=" + p.uids);
        break;
      }
      case UPDATE_WATERMARK_CONFIG_URI:
        seen("watermark", decode<update_watermark_config_packet>(u).data);
        break;
      default:
        seen("uri", std::to_string(uri));
        break;
    }
  }

  void finish(int code) {
    exit_code_ = code;
    finished_ = true;
    loop_.stop();
  }

  void send(std::unique_ptr<base::packet> p) { router_.write_packet(std::move(p)); }

  static void tick(int fd, void* context) {
    uint64_t expirations = 0;
    ssize_t ignored = ::read(fd, &expirations, sizeof expirations);
    (void)ignored;
    static_cast<ScriptedService*>(context)->on_tick();
  }

  void on_tick() {
    if (finished_) return;
    const uint64_t now = base::tick_ms();
    // "pulse" steps send one every tick: they keep the library's loop
    // turning so that short test ticks come on time.
    if (pulse_until_ > now || now >= next_heartbeat_) {
      send(std::make_unique<pulse_packet>());
      next_heartbeat_ = now + kHeartbeatMs;
    }
    while (next_ < steps_.size() && !finished_) {
      if (now < resume_at_) return;
      if (!wait_name_.empty()) {
        if (counts_[wait_name_] < wait_count_ && now < wait_deadline_) return;
        if (counts_[wait_name_] < wait_count_) record("wait_timeout " + wait_name_);
        wait_name_.clear();
      }
      const std::vector<std::string>& step = steps_[next_++];
      run_step(step, now);
    }
  }

  static uint32_t u32(const std::vector<std::string>& s, size_t i) {
    return i < s.size() ? static_cast<uint32_t>(std::strtoul(s[i].c_str(), nullptr, 10)) : 0;
  }
  static int32_t i32(const std::vector<std::string>& s, size_t i) {
    return i < s.size() ? static_cast<int32_t>(std::strtol(s[i].c_str(), nullptr, 10)) : 0;
  }
  static std::string text(const std::vector<std::string>& s, size_t i) {
    return i < s.size() ? s[i] : std::string();
  }

  template <class Yuv>
  static void fill_yuv(Yuv& f, const std::vector<std::string>& s, size_t i) {
    f.uid = u32(s, i);
    f.frame_ms = u32(s, i + 1);
    f.width = static_cast<uint16_t>(u32(s, i + 2));
    f.height = static_cast<uint16_t>(u32(s, i + 3));
    f.ystride = static_cast<uint16_t>(u32(s, i + 4));
    f.ustride = static_cast<uint16_t>(u32(s, i + 5));
    f.vstride = static_cast<uint16_t>(u32(s, i + 6));
    size_t len = static_cast<size_t>(f.ystride) * f.height +
                 (static_cast<size_t>(f.ustride) + f.vstride) * ((f.height + 1u) / 2);
    if (i + 7 < s.size()) len = u32(s, i + 7);
    f.data = pattern(len);
  }

  template <class Coded>
  static void fill_coded(Coded& f, const std::vector<std::string>& s, size_t i) {
    f.uid = u32(s, i);
    f.frame_ms = u32(s, i + 1);
    f.frame_num = u32(s, i + 2);
    f.data = pattern(u32(s, i + 3));
  }

  void run_step(const std::vector<std::string>& s, uint64_t now) {
    const std::string& verb = s[0];
    if (verb == "sleep") {
      resume_at_ = now + u32(s, 1);
    } else if (verb == "wait") {
      wait_name_ = text(s, 1);
      wait_count_ = s.size() > 2 ? u32(s, 2) : 1;
      wait_deadline_ = now + (s.size() > 3 ? u32(s, 3) : 5000);
    } else if (verb == "pulse") {
      pulse_until_ = now + u32(s, 1);
    } else if (verb == "exit") {
      record("exit " + text(s, 1));
      _exit(i32(s, 1));
    } else if (verb == "crash") {
      record("crash");
      ::kill(::getpid(), SIGKILL);
    } else if (verb == "garbage") {
      const uint32_t bad_length = 3;  // below any frame's size
      ssize_t ignored = ::write(router_.write_fd(), &bad_length, sizeof bad_length);
      (void)ignored;
    } else if (verb == "join_success") {
      auto p = std::make_unique<join_channel_success>();
      p->uid = u32(s, 1);
      p->channelId = text(s, 2);
      send(std::move(p));
    } else if (verb == "user_joined") {
      auto p = std::make_unique<user_joined>();
      p->uid = u32(s, 1);
      p->attachment = text(s, 2);
      send(std::move(p));
    } else if (verb == "user_dropped") {
      auto p = std::make_unique<user_dropped>();
      p->uid = u32(s, 1);
      send(std::move(p));
    } else if (verb == "leave") {
      auto p = std::make_unique<leave_packet>();
      p->reason = u32(s, 1);
      send(std::move(p));
    } else if (verb == "error") {
      auto p = std::make_unique<recorder_error3>();
      p->error_code = i32(s, 1);
      p->stat_code = u32(s, 2);
      p->reason = "scripted";
      send(std::move(p));
    } else if (verb == "warning") {
      auto p = std::make_unique<recorder_warning>();
      p->warn_code = i32(s, 1);
      p->uid = u32(s, 2);
      send(std::move(p));
    } else if (verb == "speaker") {
      auto p = std::make_unique<active_speaker>();
      p->uid = u32(s, 1);
      send(std::move(p));
    } else if (verb == "volume") {
      auto p = std::make_unique<audio_volume_indication>();
      p->uids = split_uints(text(s, 1));
      p->volumes = split_uints(text(s, 2));
      send(std::move(p));
    } else if (verb == "first_video") {
      auto p = std::make_unique<first_video_decoded>();
      p->uid = u32(s, 1);
      p->width = i32(s, 2);
      p->height = i32(s, 3);
      p->elapsed = i32(s, 4);
      send(std::move(p));
    } else if (verb == "first_audio") {
      auto p = std::make_unique<first_audio_frame>();
      p->uid = u32(s, 1);
      p->elapsed = i32(s, 2);
      send(std::move(p));
    } else if (verb == "receiving") {
      auto p = std::make_unique<receiving_stream_status_changed>();
      p->receivingAudio = i32(s, 1);
      p->receivingVideo = i32(s, 2);
      send(std::move(p));
    } else if (verb == "conn_lost") {
      send(std::make_unique<connection_lost>());
    } else if (verb == "conn_interrupted") {
      send(std::make_unique<connection_interrupted>());
    } else if (verb == "rejoin") {
      auto p = std::make_unique<rejoin_channel_success>();
      p->uid = u32(s, 1);
      p->channel = text(s, 2);
      send(std::move(p));
    } else if (verb == "conn_state") {
      auto p = std::make_unique<connection_state_changed>();
      p->state = u32(s, 1);
      p->reason = u32(s, 2);
      send(std::move(p));
    } else if (verb == "rec_stats") {
      auto p = std::make_unique<recording_stats>();
      p->duration = u32(s, 1);
      p->rxBytes = u32(s, 2);
      p->userCount = u32(s, 3);
      p->cpuAppUsage = std::strtod(text(s, 4).c_str(), nullptr);
      send(std::move(p));
    } else if (verb == "video_stats") {
      auto p = std::make_unique<remote_video_stats>();
      p->uid = u32(s, 1);
      p->delay = i32(s, 2);
      p->width = i32(s, 3);
      p->height = i32(s, 4);
      p->receivedBitrate = i32(s, 5);
      p->decoderOutputFramRate = i32(s, 6);
      p->rxStreamType = i32(s, 7);
      send(std::move(p));
    } else if (verb == "audio_stats") {
      auto p = std::make_unique<remote_audio_stats>();
      p->uid = u32(s, 1);
      p->quality = i32(s, 2);
      p->networkTransportDelay = i32(s, 3);
      p->jitterBufferDelay = i32(s, 4);
      p->audioLossRate = i32(s, 5);
      send(std::move(p));
    } else if (verb == "registered") {
      auto p = std::make_unique<local_user_registered>();
      p->uid = u32(s, 1);
      p->userAccount = text(s, 2);
      send(std::move(p));
    } else if (verb == "info_update") {
      auto p = std::make_unique<user_info_update>();
      p->uid = u32(s, 1);
      p->userAccount = text(s, 2);
      if (s.size() > 3) p->userAccount = std::string(u32(s, 3), 'a');  // a long account
      send(std::move(p));
    } else if (verb == "stream_state") {
      auto p = std::make_unique<stream_state_changed_event_packet>();
      p->uid = u32(s, 1);
      p->type = u32(s, 2);
      p->id = u32(s, 3);
      send(std::move(p));
    } else if (verb == "remote_video_state") {
      auto p = std::make_unique<remote_video_state_changed>();
      p->uid = u32(s, 1);
      p->state = u32(s, 2);
      send(std::move(p));
    } else if (verb == "pcm") {
      auto p = std::make_unique<pcm_frame>();
      p->uid = u32(s, 1);
      p->frame_ms = u32(s, 2);
      p->channels = static_cast<uint8_t>(u32(s, 3));
      p->bits = static_cast<uint8_t>(u32(s, 4));
      p->sample_rates = u32(s, 5);
      p->data = pattern(u32(s, 6));
      send(std::move(p));
    } else if (verb == "aac") {
      auto p = std::make_unique<aac_frame>();
      p->uid = u32(s, 1);
      p->frame_ms = u32(s, 2);
      p->channels = u32(s, 3);
      p->bitrate = u32(s, 4);
      p->data = pattern(u32(s, 5));
      send(std::move(p));
    } else if (verb == "yuv") {
      auto p = std::make_unique<yuv_frame>();
      fill_yuv(*p, s, 1);
      send(std::move(p));
    } else if (verb == "yuv2") {
      auto p = std::make_unique<yuv_frame2>();
      p->rotation = static_cast<uint16_t>(u32(s, 1));
      fill_yuv(*p, s, 2);
      send(std::move(p));
    } else if (verb == "h264") {
      auto p = std::make_unique<h264_frame>();
      fill_coded(*p, s, 1);
      send(std::move(p));
    } else if (verb == "h264_2") {
      auto p = std::make_unique<h264_frame2>();
      p->rotation = static_cast<uint16_t>(u32(s, 1));
      fill_coded(*p, s, 2);
      send(std::move(p));
    } else if (verb == "h265") {
      auto p = std::make_unique<h265_frame>();
      p->rotation = static_cast<uint16_t>(u32(s, 1));
      fill_coded(*p, s, 2);
      send(std::move(p));
    } else if (verb == "jpg") {
      auto p = std::make_unique<jpg_frame>();
      p->rotation = static_cast<uint16_t>(u32(s, 1));
      p->uid = u32(s, 2);
      p->frame_ms = u32(s, 3);
      p->data = pattern(u32(s, 4));
      send(std::move(p));
    } else if (verb == "jpg_file") {
      auto p = std::make_unique<jpg_file>();
      p->rotation = static_cast<uint16_t>(u32(s, 1));
      p->uid = u32(s, 2);
      p->frame_ms = u32(s, 3);
      p->file_name = text(s, 4);
      send(std::move(p));
    } else if (verb == "mark") {
      record("mark " + text(s, 1));
    } else {
      record("unknown step " + verb);
    }
  }

  base::gallivor loop_;
  base::jarrowel router_{false};
  std::vector<std::vector<std::string>> steps_;
  size_t next_ = 0;
  uint64_t resume_at_ = 0;
  uint64_t pulse_until_ = 0;
  uint64_t next_heartbeat_ = 0;
  std::string wait_name_;
  uint32_t wait_count_ = 0;
  uint64_t wait_deadline_ = 0;
  std::map<std::string, uint32_t> counts_;
  bool finished_ = false;
  int exit_code_ = 0;
};

std::vector<std::vector<std::string>> load_script(const char* path, int run) {
  std::vector<std::vector<std::string>> steps;
  if (path == nullptr) return steps;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> step;
    std::string w;
    while (words >> w) step.push_back(w);
    if (step.empty() || step[0][0] == '#') continue;
    if (step[0][0] == '@') {
      if (step[0] != "@*" && std::atoi(step[0].c_str() + 1) != run) continue;
      step.erase(step.begin());
      if (step.empty()) continue;
    }
    steps.push_back(step);
  }
  return steps;
}

void record_env(const char* name, const std::map<std::string, std::string>& expected) {
  const char* value = std::getenv(name);
  std::string line = std::string("env ") + name + (value != nullptr ? " present" : " absent");
  auto it = expected.find(name);
  if (value != nullptr && it != expected.end()) {
    line += it->second == value ? " match" : " mismatch";
  }
  record(line);
}

}  // namespace

int main(int argc, char** argv) {
  int read_fd = -1, write_fd = -1, run = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--read") == 0) read_fd = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--write") == 0) write_fd = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--recoveryid") == 0) run = std::atoi(argv[i + 1]);
  }
  if (const char* path = std::getenv("SCRIPTED_QUINTREL_RECORD")) {
    g_record_fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  signal(SIGTERM, on_sigterm);
  signal(SIGPIPE, SIG_IGN);
  record("start pid=" + std::to_string(::getpid()) + " run=" + std::to_string(run));
  for (int i = 0; i < argc; ++i) record("arg " + std::to_string(i) + " " + argv[i]);

  std::vector<std::vector<std::string>> steps =
      load_script(std::getenv("SCRIPTED_QUINTREL_SCRIPT"), run);
  // "expect_env NAME VALUE" steps compare without writing the value down.
  std::map<std::string, std::string> expected;
  for (auto it = steps.begin(); it != steps.end();) {
    if ((*it)[0] == "expect_env" && it->size() == 3) {
      expected[(*it)[1]] = (*it)[2];
      it = steps.erase(it);
    } else {
      ++it;
    }
  }
  record_env("TAVRO_CHANNEL_KEY", expected);
  record_env("TAVRO_ENCRYPT_SECRET", expected);
  if (read_fd < 0 || write_fd < 0) {
    record("no pipes");
    _exit(255);
  }
  ScriptedService service(std::move(steps));
  const int code = service.run(read_fd, write_fd);
  record("end " + std::to_string(code));
  _exit(code);
}
