// synthetic_sender: one member of a channel with generated media. Our own
// RTC engine joins as a broadcaster with external audio and video sources
// and sends a tone and a moving pattern (its uid and a frame counter drawn
// in) until --duration has passed or SIGTERM comes; then it leaves.
//
//   synthetic_sender --settings FILE --channel NAME --uid N
//       [--audio OPUS|AACLC|ZELA|none] [--video H264|VP8|none]   (none: nothing sent)
//       [--width W] [--height H] [--fps N] [--bitrate KBPS]
//       [--tone HZ] [--level AMPLITUDE] [--rate HZ]
//       [--marker SECONDS] [--mute FROM:TO]... [--profile live|communication]
//       [--duration SECONDS] [--receive] [--replay] [--report FILE]
//       [--replay-store DIR] [--prepare] [--encryption MODE]
//
// The settings file is the one local_channel writes (--settings-out): the
// "rtc." parameters that point the engine at its servers. Size and frame
// rate must be those of one of the engine's video profiles (320x180 at 15
// is the default); the bitrate goes with the encoder configuration. Times of
// --marker (a white picture and a loud beep at the same sender time) and
// --mute (both streams muted in that window) count from the join.
// --encryption (one of the engine's mode names, "aes-128-xts" ...) encrypts
// the media with the secret in the environment's TAVRO_ENCRYPT_SECRET,
// which is never on a command line.
// It receives nothing unless --receive asks for the others' audio and
// video: a test channel's relay then carries each stream once, to the
// recorder, not to every sender.
// With --replay its video encoder sends frames it encoded ahead of time
// (tools/replay_encoder.h) and encodes live only to answer a key-frame
// request, so that many senders fit on one machine. --report FILE writes,
// when it ends, what it sent: {"uid": N, "joined_ms": steady clock ms,
// "video_sent": [[first, last], ...] (runs of picture counters sent
// outside mutes; replay only), "audio_sent_ms": N (sound pushed outside
// mutes), "replayed": N, "live": N}.
// --replay-store DIR keeps the frames made ahead in DIR, and a sender that
// finds its stream's frames there (same encoder settings, uid and marker,
// this build) replays them from its first picture without encoding any.
// --prepare (with --replay and --replay-store) only makes them: it joins,
// makes and keeps the frames, sends nothing and leaves; a test channel
// prepares its senders so before they join it.
// Prints one line per event: "joined", "muted", "unmuted", "left",
// "error N".
#include <dirent.h>
#include <getopt.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IRtcEngineEx.h"
#include "IRtcEngineEventHandler.h"
#include "IMediaEngine.h"
#include "ITavroService.h"
#include "rtc_sdk/src/main/video_profile.h"
#include "rtc_sdk/src/plugin_manager/program_symbols.h"
#include "tools/print_line.h"
#include "tools/replay_encoder.h"
#include "tools/synthetic_media.h"

namespace {

using namespace tavro::rtc;
using Clock = std::chrono::steady_clock;

using tavro::tools::PrintLine;

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

class Events : public IRtcEngineEventHandler {
 public:
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override {
    PrintLine("joined %s %u %d", channel ? channel : "", uid, elapsed);
    set(joined_);
  }
  void onRejoinChannelSuccess(const char* channel, unsigned int uid, int) override {
    PrintLine("rejoined %s %u", channel ? channel : "", uid);
  }
  void onLeaveChannel(const RtcStats&) override { set(left_); }
  void onError(int err, const char* msg) override { PrintLine("error %d %s", err, msg ? msg : ""); }
  void onConnectionLost() override { PrintLine("connection lost"); }

  bool waitJoined(int ms) { return wait(joined_, ms); }
  bool waitLeft(int ms) { return wait(left_, ms); }

 private:
  void set(bool& flag) {
    std::lock_guard<std::mutex> guard(lock_);
    flag = true;
    changed_.notify_all();
  }
  bool wait(bool& flag, int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return flag || g_stop.load(); }) && flag;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  bool joined_ = false;
  bool left_ = false;
};

struct Options {
  std::string settings, channel = "demo", audio = "OPUS", video = "H264", profile = "live", report, encryption;
  uint32_t uid = 0;
  int width = 320, height = 180, fps = 15, bitrateKbps = 400, rate = 48000;
  double toneHz = 440, level = 0.25, markerS = -1, durationS = 0;
  std::string replayStore;
  bool receive = false, replay = false, prepare = false, help = false;
  std::vector<std::pair<double, double>> mutes;
};

// On standard output when asked for, on standard error after a mistake.
void usage(const char* argv0, FILE* out = stderr) {
  std::fprintf(out,
               "usage: %s --settings FILE --uid N [--channel NAME] [--audio OPUS|AACLC|ZELA|none]\n"
               "          [--video H264|VP8|none] [--width W] [--height H] [--fps N] [--bitrate KBPS]\n"
               "          [--tone HZ] [--level AMPLITUDE] [--rate HZ] [--marker SECONDS]\n"
               "          [--mute FROM:TO]... [--profile live|communication] [--duration SECONDS] [--receive]\n"
               "          [--replay] [--report FILE] [--replay-store DIR] [--prepare]\n"
               "          [--encryption MODE] (secret from TAVRO_ENCRYPT_SECRET)\n",
               argv0);
}

bool number(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool integer(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse(int argc, char* argv[], Options* o) {
  static const option options[] = {
      {"settings", required_argument, nullptr, 's'}, {"channel", required_argument, nullptr, 'c'},
      {"uid", required_argument, nullptr, 'u'},      {"audio", required_argument, nullptr, 'a'},
      {"video", required_argument, nullptr, 'v'},    {"width", required_argument, nullptr, 'W'},
      {"height", required_argument, nullptr, 'H'},   {"fps", required_argument, nullptr, 'f'},
      {"bitrate", required_argument, nullptr, 'b'},  {"tone", required_argument, nullptr, 't'},
      {"level", required_argument, nullptr, 'l'},    {"rate", required_argument, nullptr, 'r'},
      {"marker", required_argument, nullptr, 'm'},   {"mute", required_argument, nullptr, 'M'},
      {"profile", required_argument, nullptr, 'p'},  {"duration", required_argument, nullptr, 'd'},
      {"receive", no_argument, nullptr, 'R'},        {"replay", no_argument, nullptr, 'P'},
      {"report", required_argument, nullptr, 'o'},   {"encryption", required_argument, nullptr, 'e'},
      {"replay-store", required_argument, nullptr, 'S'}, {"prepare", no_argument, nullptr, 'Q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  for (;;) {
    const int c = getopt_long(argc, argv, "", options, nullptr);
    if (c == -1) break;
    long n = 0;
    bool ok = true;
    switch (c) {
      case 'h': o->help = true; return true;
      case 's': o->settings = optarg; break;
      case 'c': o->channel = optarg; ok = !o->channel.empty(); break;
      case 'u': ok = integer(optarg, 1, 0xffffffffL, &n); o->uid = static_cast<uint32_t>(n); break;
      case 'a':
        o->audio = optarg;
        ok = o->audio == "OPUS" || o->audio == "AACLC" || o->audio == "ZELA" || o->audio == "none";
        break;
      case 'v': o->video = optarg; ok = o->video == "H264" || o->video == "VP8" || o->video == "none"; break;
      case 'W': ok = integer(optarg, 16, 1920, &n); o->width = static_cast<int>(n); break;
      case 'H': ok = integer(optarg, 16, 1080, &n); o->height = static_cast<int>(n); break;
      case 'f': ok = integer(optarg, 1, 60, &n); o->fps = static_cast<int>(n); break;
      case 'b': ok = integer(optarg, 16, 10000, &n); o->bitrateKbps = static_cast<int>(n); break;
      case 't': ok = number(optarg, 20, 20000, &o->toneHz); break;
      case 'l': ok = number(optarg, 0, 1, &o->level); break;
      case 'r':
        ok = integer(optarg, 8000, 48000, &n) && (n == 8000 || n == 16000 || n == 32000 || n == 44100 || n == 48000);
        o->rate = static_cast<int>(n);
        break;
      case 'm': ok = number(optarg, 0, 86400, &o->markerS); break;
      case 'M': {
        const char* colon = std::strchr(optarg, ':');
        double from = 0, to = 0;
        ok = colon != nullptr && number(std::string(optarg, static_cast<size_t>(colon - optarg)).c_str(), 0, 86400, &from) &&
             number(colon + 1, 0, 86400, &to) && to > from;
        if (ok) o->mutes.emplace_back(from, to);
        break;
      }
      case 'p': o->profile = optarg; ok = o->profile == "live" || o->profile == "communication"; break;
      case 'd': ok = number(optarg, 0, 86400, &o->durationS); break;
      case 'e': o->encryption = optarg; ok = !o->encryption.empty(); break;
      case 'R': o->receive = true; break;
      case 'P': o->replay = true; break;
      case 'o': o->report = optarg; break;
      case 'S': o->replayStore = optarg; ok = !o->replayStore.empty(); break;
      case 'Q': o->prepare = true; break;
      default: ok = false; break;
    }
    if (!ok) {
      std::fprintf(stderr, "synthetic_sender: bad option %s\n", argv[optind - 1]);
      return false;
    }
  }
  if (o->prepare && (!o->replay || o->replayStore.empty() || o->video == "none")) {
    std::fprintf(stderr, "synthetic_sender: --prepare needs --replay, --replay-store and video\n");
    return false;
  }
  // A preparing sender sends nothing: no sound either.
  if (o->prepare) o->audio = "none";
  return optind == argc && !o->settings.empty() && o->uid != 0 && !(o->audio == "none" && o->video == "none");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::string();
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the sender sent (see the head of this file).
void write_report(const Options& o, Clock::time_point joined, int64_t audio_sent_ms) {
  std::ostringstream s;
  s << "{\"uid\":" << o.uid << ",\"joined_ms\":"
    << std::chrono::duration_cast<std::chrono::milliseconds>(joined.time_since_epoch()).count()
    << ",\"video_sent\":[";
  std::vector<int> sent = tavro::tools::ReplayEncoder::SentPictures();
  std::sort(sent.begin(), sent.end());
  sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
  for (size_t i = 0; i < sent.size();) {
    size_t j = i;
    while (j + 1 < sent.size() && sent[j + 1] == sent[j] + 1) ++j;
    s << (i ? "," : "") << "[" << sent[i] << "," << sent[j] << "]";
    i = j + 1;
  }
  s << "],\"audio_sent_ms\":" << audio_sent_ms << ",\"replayed\":" << tavro::tools::ReplayEncoder::ReplayedFrames()
    << ",\"live\":" << tavro::tools::ReplayEncoder::LiveFrames() << "}\n";
  std::ofstream out(o.report);
  out << s.str();
  if (!out) std::fprintf(stderr, "synthetic_sender: cannot write %s\n", o.report.c_str());
}

// A sender stands for a member on a machine of its own: on a busy test
// machine its pushing loop and the engine's threads must not wait behind
// ordinary processes, or its packets leave in bursts. Once it has joined:
// its engine's start-up is heavy (more so sanitized) and, in the real-time
// policy, would take a small machine from the recorder for a while each
// time a user comes. Every thread then (but the replay maker, which stands
// back) and those created later take it. Without the permission it runs
// as it is.
// Each thread of this process with its name, until `visit` says stop.
void for_each_thread(const std::function<bool(pid_t, const std::string&)>& visit) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (dirent* e = readdir(tasks)) {
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid <= 0) continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!visit(static_cast<pid_t>(tid), name)) break;
  }
  closedir(tasks);
}

void keep_pace() {
  sched_param p{};
  p.sched_priority = sched_get_priority_min(SCHED_RR);
  for_each_thread([&p](pid_t tid, const std::string& name) {
    if (name == "ReplayMaker") return true;
    if (sched_setscheduler(tid, SCHED_RR, &p) != 0 && tid == getpid()) {
      std::fprintf(stderr, "synthetic_sender: no real-time scheduling (%s)\n", std::strerror(errno));
      return false;
    }
    return true;
  });
}

// The engine's service thread takes a real-time level at its start (a
// recorder's receive path must not wait behind the machine); a sender's
// start-up stays in the ordinary policy until it has joined.
void stand_back_until_joined() {
  const sched_param ordinary{};
  for_each_thread([&ordinary](pid_t tid, const std::string& name) {
    if (name == "TavroServiceThr") sched_setscheduler(tid, SCHED_OTHER, &ordinary);
    return true;
  });
}

// Leaves, waits for the engine's word and releases it.
void leave(IRtcEngine* engine, Events& events) {
  engine->leaveChannel();
  g_stop = false;  // the wait below is for the leave, not cut by the signal
  events.waitLeft(3000);
  PrintLine("left");
  engine->release(true);
}

}  // namespace

int main(int argc, char* argv[]) {
  Options o;
  if (!parse(argc, argv, &o)) {
    usage(argv[0]);
    return 2;
  }
  if (o.help) {
    usage(argv[0], stdout);
    return 0;
  }
  // Taken out of the environment at once: nothing started later inherits it.
  std::string secret;
  if (const char* s = std::getenv("TAVRO_ENCRYPT_SECRET")) secret = s;
  unsetenv("TAVRO_ENCRYPT_SECRET");
  if (!o.encryption.empty() && secret.empty()) {
    std::fprintf(stderr, "synthetic_sender: --encryption needs TAVRO_ENCRYPT_SECRET\n");
    return 2;
  }
  const std::string settings = read_file(o.settings);
  if (settings.empty()) {
    std::fprintf(stderr, "synthetic_sender: cannot read %s\n", o.settings.c_str());
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  char dir[] = "/tmp/synthetic_sender.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::fprintf(stderr, "synthetic_sender: cannot make a data folder\n");
    return 1;
  }
  Events events;
  // As the recorder's service: the ciphers of the program's own crypto library.
  setTavroSdkExternalSymbolLoader(&get_symbol_address);
  auto* engine = dynamic_cast<IRtcEngineEx*>(createTavroRtcEngine());
  RtcEngineContextEx context{};
  context.eventHandler = &events;
  context.appId = "0123456789abcdef0123456789abcdef";
  context.configDir = dir;
  context.dataDir = dir;
  // TAVRO_TEST_KEEP_DIRS (as the tests' folders) keeps the engine's log.
  const auto cleanup = [&dir] {
    if (std::getenv("TAVRO_TEST_KEEP_DIRS") != nullptr) {
      std::fprintf(stderr, "synthetic_sender: %s kept\n", dir);
      return;
    }
    const std::string cmd = std::string("rm -rf '") + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "synthetic_sender: %s stays\n", dir);
  };
  if (engine == nullptr || engine->initializeEx(context) != 0) {
    std::fprintf(stderr, "synthetic_sender: the engine could not be started\n");
    cleanup();
    return 1;
  }
  stand_back_until_joined();
  const bool audio = o.audio != "none", video = o.video != "none";
  if (video && o.replay) {
    // The stay's pictures ahead of time (a minute when it has no end).
    tavro::tools::ReplaySettings replay;
    replay.uid = o.uid;
    replay.markerFrame = o.markerS < 0 ? -1 : std::llround(o.markerS * o.fps);
    replay.seconds = o.durationS > 0 ? static_cast<int>(std::ceil(o.durationS)) + 1 : 60;
    replay.storeFolder = o.replayStore;
    tavro::tools::ReplayEncoder::Install(replay);
    tavro::tools::ReplayEncoder::SetPreparing(o.prepare);
  }
  // A server has no sound card: the engine's own clock drives the pushed audio.
  int r = engine->setParameters(settings.c_str());
  r |= engine->setParameters("{\"che.audio.external_device\":true}");
  r |= engine->setChannelProfile(o.profile == "live" ? CHANNEL_PROFILE_LIVE_BROADCASTING
                                                     : CHANNEL_PROFILE_COMMUNICATION);
  r |= engine->setClientRole(CLIENT_ROLE_BROADCASTER);
  if (!o.encryption.empty()) {
    r |= engine->setEncryptionMode(o.encryption.c_str());
    r |= engine->setEncryptionSecret(secret.c_str());
  }
  // Subscribed to nobody from the login on.
  if (!o.receive) r |= engine->setParameters("{\"rtc.audio.mute_peers\":true,\"rtc.video.mute_peers\":true}");
  if (audio) r |= engine->setExternalAudioSource(true, o.rate, 1);
  // Without a source the engine would still send its device's silence: a
  // member that sends no audio keeps its recording device off.
  if (!audio) r |= engine->enableLocalAudio(false);
  if (video) {
    const std::string codec = std::string("{\"rtc.video.codec\":\"") + (o.video == "VP8" ? "vp8" : "h264") + "\"}";
    r |= engine->setParameters(codec.c_str());
    r |= engine->enableVideo();
    // The engine encodes at its video profile's size and frame rate: the
    // table's entry of the asked ones (closest bitrate when several).
    int profile = -1, distance = 0;
    for (int i = 0; i < VideoProfile::kEntries; ++i) {
      const VideoProfile::Entry& e = VideoProfile::entries()[i];
      if (e.width != o.width || e.height != o.height || e.frameRate != o.fps) continue;
      const int d = std::abs(e.bitrate - o.bitrateKbps);
      if (profile < 0 || d < distance) {
        profile = e.profile;
        distance = d;
      }
    }
    if (profile < 0) {
      std::fprintf(stderr, "synthetic_sender: the engine has no video profile of %dx%d at %d fps\n", o.width,
                   o.height, o.fps);
      engine->release(true);
      cleanup();
      return 2;
    }
    r |= engine->setVideoProfile(static_cast<VIDEO_PROFILE_TYPE>(profile), false);
    VideoEncoderConfiguration config{};
    config.width = o.width;
    config.height = o.height;
    config.frameRate = o.fps;
    config.bitrate = o.bitrateKbps;
    r |= engine->setVideoEncoderConfiguration(config);
  }
  if (r != 0) {
    std::fprintf(stderr, "synthetic_sender: the engine refused a setting\n");
    engine->release(true);
    cleanup();
    return 1;
  }
  if (engine->joinChannel(nullptr, o.channel.c_str(), nullptr, o.uid) != 0 || !events.waitJoined(10000)) {
    std::fprintf(stderr, "synthetic_sender: could not join %s\n", o.channel.c_str());
    leave(engine, events);
    cleanup();
    return g_stop ? 0 : 1;
  }
  // The application's side of the media engine: pushed sound and pictures.
  tavro::media::IMediaEngine* media = nullptr;
  {
    void* p = nullptr;
    if (engine->queryInterface(tavro::TAVRO_IID_MEDIA_ENGINE, &p) == 0) media = static_cast<tavro::media::IMediaEngine*>(p);
  }
  if (media == nullptr) {
    std::fprintf(stderr, "synthetic_sender: the engine has no media engine interface\n");
    leave(engine, events);
    cleanup();
    return 1;
  }
  if (video && media->setExternalVideoSource(true, false) != 0) PrintLine("error external video source refused");
  // The send codec exists once the call has its media engine.
  if (audio) {
    const std::string codec = "{\"che.audio.codec.name\":\"" + o.audio + "\"}";
    if (engine->setParameters(codec.c_str()) != 0) PrintLine("error audio codec %s refused", o.audio.c_str());
  }

  if (!o.prepare) keep_pace();
  const auto joined = Clock::now();
  const auto at = [&joined](double s) { return joined + std::chrono::microseconds(std::llround(s * 1e6)); };
  // 20 ms of sound per push: half the wake-ups of 10 ms blocks; the ring
  // takes any length and the engine's clock still takes 10 ms per tick.
  constexpr int kAudioBlockMs = 20;
  tavro::tools::ToneSource tone(o.rate, o.toneHz, o.level, o.markerS < 0 ? -1 : std::llround(o.markerS * 1000), 100,
                                kAudioBlockMs);
  tavro::tools::PatternSource pattern(o.width, o.height, o.uid,
                                      o.markerS < 0 ? -1 : std::llround(o.markerS * o.fps));
  int64_t blocks = 0, frames = 0, audible_blocks = 0;
  bool muted = false;
  int refused = 0, refusedVideo = 0;
  while (!g_stop) {
    const auto now = Clock::now();
    if (o.durationS > 0 && now >= at(o.durationS) && !o.prepare) break;
    if (o.prepare && tavro::tools::ReplayEncoder::Prepared()) break;
    bool mute = false;
    for (const auto& m : o.mutes) mute = mute || (now >= at(m.first) && now < at(m.second));
    if (mute != muted) {
      muted = mute;
      if (audio) engine->muteLocalAudioStream(muted);
      if (video) engine->muteLocalVideoStream(muted);
      tavro::tools::ReplayEncoder::SetCounting(!muted);
      PrintLine(muted ? "muted" : "unmuted");
    }
    const auto nextBlock = joined + std::chrono::milliseconds(kAudioBlockMs * blocks);
    const auto nextFrame = joined + std::chrono::microseconds(1000000 * frames / o.fps);
    if (audio && now >= nextBlock) {
      // The source keeps its clock while muted: the tone goes on where it would be.
      std::vector<int16_t> block = tone.next();
      tavro::media::IAudioFrameObserver::AudioFrame frame{};
      frame.samples = static_cast<int>(block.size());
      frame.bytesPerSample = 2;
      frame.channels = 1;
      frame.samplesPerSec = o.rate;
      frame.buffer = block.data();
      if (media->pushAudioFrame(&frame) != 0) {
        if (refused++ == 0) PrintLine("error audio push refused");
      } else if (!muted) {
        ++audible_blocks;
      }
      ++blocks;
      continue;
    }
    if (video && now >= nextFrame) {
      const std::vector<uint8_t>& picture =
          pattern.draw(static_cast<int>(frames), !o.replay || tavro::tools::ReplayEncoder::LiveNow());
      tavro::media::ExternalVideoFrame frame{};
      frame.type = tavro::media::ExternalVideoFrame::VIDEO_BUFFER_RAW_DATA;
      frame.format = tavro::media::ExternalVideoFrame::VIDEO_PIXEL_I420;
      frame.buffer = const_cast<uint8_t*>(picture.data());
      frame.width = pattern.width();
      frame.height = pattern.height();
      frame.timestamp = 1000 * frames / o.fps;
      if (media->pushVideoFrame(&frame) != 0 && refusedVideo++ == 0) PrintLine("error video push refused");
      ++frames;
      continue;
    }
    auto wake = audio ? nextBlock : nextFrame;
    if (audio && video) wake = std::min(nextBlock, nextFrame);
    std::this_thread::sleep_until(std::min(wake, now + std::chrono::milliseconds(50)));
  }
  const bool prepared = tavro::tools::ReplayEncoder::Prepared();
  if (o.prepare) PrintLine(prepared ? "prepared" : "error not prepared");
  if (!o.report.empty() && !o.prepare) write_report(o, joined, audible_blocks * kAudioBlockMs);
  leave(engine, events);
  cleanup();
  return o.prepare && !prepared ? 1 : 0;
}
