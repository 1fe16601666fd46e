// record_channel: records one channel with the recording SDK until Ctrl-C,
// the service leaves (idle limit), an error ends the session, or --duration
// seconds have passed. Warnings (a user it cannot decrypt among them) and
// errors after which the session goes on are printed, and recording goes on.
// Prints every callback it receives and, at the end, the recording folder.
//
// The channel key and the decryption secret are read from the environment
// (TAVRO_CHANNEL_KEY, TAVRO_ENCRYPT_SECRET), never from the command line.
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "IRecordingEngine.h"
#include "mix_layout.h"
#include "print_line.h"

namespace {

using namespace tavro::linuxsdk;
using tavro::recording::IRecordingEngine;
using tavro::recording::IRecordingEngineEventHandler;
using tavro::recording::RecordingConfig;

std::atomic<bool> g_interrupted(false);

void on_signal(int) { g_interrupted.store(true); }

using tavro::tools::PrintLine;

// Errors after which the session goes on: the engine's own (the service
// carries on, reconnects or leaves by its idle rule, which onLeaveChannel
// tells) and a file that could not be written (recorded on until the
// leave). Every other stat code comes from a service that ended or was
// never started: the service's refused start or join, a failed program
// start, a lost pipe with no restart left, a service not responding.
bool ends_session(STAT_CODE_TYPE stat_code) {
  return stat_code != STAT_ERR_FROM_ENGINE && stat_code != STAT_ERR_RECORDING_WRITE_FAILED;
}

class PrintingHandler : public IRecordingEngineEventHandler {
 public:
  void onError(int error, STAT_CODE_TYPE stat_code) override {
    PrintLine("onError error=%d stat=%d", error, static_cast<int>(stat_code));
    failed.store(true);
    if (ends_session(stat_code)) ended.store(true);
  }
  void onWarning(int warn) override { PrintLine("onWarning warn=%d", warn); }
  void onWarning(int warn, uid_t uid) override { PrintLine("onWarning warn=%d uid=%u", warn, uid); }
  void onJoinChannelSuccess(const char* channelId, uid_t uid) override {
    PrintLine("onJoinChannelSuccess channel=%s uid=%u", channelId ? channelId : "", uid);
  }
  void onLeaveChannel(LEAVE_PATH_CODE code) override {
    PrintLine("onLeaveChannel code=%d", static_cast<int>(code));
    left.store(true);
  }
  void onUserJoined(uid_t uid, UserJoinInfos& infos) override {
    PrintLine("onUserJoined uid=%u folder=%s", uid, infos.storageDir ? infos.storageDir : "");
    std::lock_guard<std::mutex> guard(users_lock_);
    for (uid_t u : users_) {
      if (u == uid) return;
    }
    users_.push_back(uid);
    users_changed_ = true;
  }
  void onUserOffline(uid_t uid, USER_OFFLINE_REASON_TYPE reason) override {
    PrintLine("onUserOffline uid=%u reason=%d", uid, static_cast<int>(reason));
    std::lock_guard<std::mutex> guard(users_lock_);
    for (auto it = users_.begin(); it != users_.end(); ++it) {
      if (*it == uid) {
        users_.erase(it);
        users_changed_ = true;
        return;
      }
    }
  }
  // The users in join order when they changed since the last call.
  bool take_users(std::vector<uid_t>* users) {
    std::lock_guard<std::mutex> guard(users_lock_);
    if (!users_changed_) return false;
    users_changed_ = false;
    *users = users_;
    return true;
  }
  void onActiveSpeaker(uid_t uid) override { PrintLine("onActiveSpeaker uid=%u", uid); }
  void onFirstRemoteVideoDecoded(uid_t uid, int width, int height, int elapsed) override {
    PrintLine("onFirstRemoteVideoDecoded uid=%u %dx%d elapsed=%d", uid, width, height, elapsed);
  }
  void onFirstRemoteAudioFrame(uid_t uid, int elapsed) override {
    PrintLine("onFirstRemoteAudioFrame uid=%u elapsed=%d", uid, elapsed);
  }
  void onReceivingStreamStatusChanged(bool receivingAudio, bool receivingVideo) override {
    PrintLine("onReceivingStreamStatusChanged audio=%d video=%d", receivingAudio ? 1 : 0,
          receivingVideo ? 1 : 0);
  }
  void onRemoteAudioStreamStateChanged(uid_t uid, RemoteStreamState state,
                                       RemoteStreamStateChangedReason reason) override {
    PrintLine("onRemoteAudioStreamStateChanged uid=%u state=%d reason=%d", uid, static_cast<int>(state),
              static_cast<int>(reason));
  }
  void onRemoteVideoStreamStateChanged(uid_t uid, RemoteStreamState state,
                                       RemoteStreamStateChangedReason reason) override {
    PrintLine("onRemoteVideoStreamStateChanged uid=%u state=%d reason=%d", uid, static_cast<int>(state),
              static_cast<int>(reason));
  }
  void onConnectionLost() override { PrintLine("onConnectionLost"); }
  void onConnectionInterrupted() override { PrintLine("onConnectionInterrupted"); }
  void onRejoinChannelSuccess(const char* channelId, uid_t uid) override {
    PrintLine("onRejoinChannelSuccess channel=%s uid=%u", channelId ? channelId : "", uid);
  }
  void onConnectionStateChanged(ConnectionStateType state,
                                ConnectionChangedReasonType reason) override {
    PrintLine("onConnectionStateChanged state=%d reason=%d", static_cast<int>(state),
          static_cast<int>(reason));
  }
  void onRecordingStats(const RecordingStats& stats) override {
    PrintLine("onRecordingStats duration=%u users=%u rx_kbps=%u", stats.duration, stats.userCount,
          stats.rxKBitRate);
  }
  void onLocalUserRegistered(uid_t uid, const char* userAccount) override {
    PrintLine("onLocalUserRegistered uid=%u account=%s", uid, userAccount ? userAccount : "");
  }
  void onUserInfoUpdated(uid_t uid, const UserInfo& info) override {
    PrintLine("onUserInfoUpdated uid=%u account=%s", uid, info.userAccount);
  }

  std::atomic<bool> left{false};
  std::atomic<bool> failed{false};  // any error
  std::atomic<bool> ended{false};   // an error that ended the session

 private:
  std::mutex users_lock_;
  std::vector<uid_t> users_;
  bool users_changed_ = false;
};

// Sends the layout for the users (from the main thread: callbacks only
// note the change).
void send_layout(IRecordingEngine* engine, record_channel::LayoutKind kind, int width,
                 int height, const std::vector<uid_t>& users) {
  const std::vector<VideoMixingLayout::Region> regions = record_channel::layout_regions(kind, users);
  VideoMixingLayout layout;
  layout.canvasWidth = width;
  layout.canvasHeight = height;
  layout.backgroundColor = "#000000";
  layout.regionCount = static_cast<uint_t>(regions.size());
  layout.regions = regions.empty() ? nullptr : regions.data();
  const int r = engine->setVideoMixingLayout(layout);
  PrintLine("setVideoMixingLayout users=%zu result=%d", users.size(), r);
}

// On standard output when asked for, on standard error after a mistake.
void usage(const char* program, FILE* out = stderr) {
  std::fprintf(out,
               "usage: %s --appid ID [options]\n"
               "  --channel NAME          channel to record (default demo)\n"
               "  --uid N | --account A   who the recorder joins as (default uid 0)\n"
               "  --dir PATH              root of the recording folders (default ./recordings)\n"
               "  --applite_dir PATH      folder of the Quintrel program\n"
               "  --mode individual|mix   one file set per user, or one mixed file set\n"
               "  --mix_resolution W,H,FPS,KBPS   canvas of mix mode\n"
               "  --layout bestfit|vertical|none   mix mode picture layout (default bestfit)\n"
               "  --mixed_av N            MIXED_AV_CODEC_TYPE (0 separate audio/video files)\n"
               "  --audio_only, --video_only, --live\n"
               "  --decode_audio N, --decode_video N   frames to this program instead of files\n"
               "  --trigger auto|manual   manual: recording runs between start and stop\n"
               "  --idle SECONDS          leave after this long without other users (default 300,\n"
               "                          RecordingConfig's)\n"
               "  --duration SECONDS      leave after this long (default: until Ctrl-C)\n"
               "  --ports LOW,HIGH        local UDP port range\n"
               "  --encrypt_mode MODE     decryption mode (secret from TAVRO_ENCRYPT_SECRET)\n"
               "  --cfg_file PATH         library configuration file\n"
               "  --settings PATH         the settings file local_channel wrote (--settings-out):\n"
               "                          its ZEZI, VUR and user-account servers go into the\n"
               "                          configuration file;\n"
               "                          the Quintrel on the real engine unless --applite_dir\n"
               "The channel key is read from TAVRO_CHANNEL_KEY.\n",
               program);
}

// The library makes the dated folders below the root, not the root itself.
bool make_dirs(const std::string& path) {
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    partial = path.substr(0, slash == std::string::npos ? path.size() : slash);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// The configuration file of a session on local_channel's servers: the
// customer's own file (if any) with the "rtc." server settings of
// `settingsPath` as the configuration's "zezi", "zezi_port", "vur",
// "vur_port", "user_account_server" and "user_account_server_port". Written
// to `outPath`; false with a message on bad input, and when an account join
// (`forAccount`) would have no server to register the account with.
bool write_loopback_config(const std::string& settingsPath, const std::string& cfgPath, const std::string& outPath,
                           bool forAccount, std::string* error) {
  auto read_json = [error](const std::string& path, Json::Value* out) {
    std::ifstream in(path);
    if (!in) {
      *error = "cannot read " + path;
      return false;
    }
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, out, &errors) || !out->isObject()) {
      *error = path + " does not hold a JSON object";
      return false;
    }
    return true;
  };
  Json::Value settings, config(Json::objectValue);
  if (!read_json(settingsPath, &settings)) return false;
  if (!cfgPath.empty() && !read_json(cfgPath, &config)) return false;
  const struct {
    const char* list;
    const char* port;
    const char* key;
  } servers[] = {{"rtc.zezi_list", "rtc.zezi_port", "zezi"},
                 {"rtc.vur_list", "rtc.vur_port", "vur"},
                 {"rtc.user_account_server_list", "rtc.user_account_server_port", "user_account_server"}};
  for (const auto& server : servers) {
    const Json::Value& list = settings[server.list];
    if (!list.isNull()) {
      if (!list.isArray() || list.empty() || !list[0].isString()) {
        *error = std::string("\"") + server.list + "\" must be a list of addresses";
        return false;
      }
      config[server.key] = list[0].asString();
    }
    const Json::Value& port = settings[server.port];
    if (!port.isNull()) {
      if (!port.isUInt() || port.asUInt() == 0 || port.asUInt() > 65535) {
        *error = std::string("\"") + server.port + "\" must be a port number";
        return false;
      }
      config[std::string(server.key) + "_port"] = port.asUInt();
    }
  }
  if (!config.isMember("zezi")) {
    *error = settingsPath + " names no ZEZI server (\"rtc.zezi_list\")";
    return false;
  }
  // Otherwise the registration would wait for servers outside the loopback.
  if (forAccount && !config.isMember("user_account_server")) {
    *error = settingsPath + " names no user-account server (\"rtc.user_account_server_list\") for --account";
    return false;
  }
  std::ofstream out(outPath);
  out << Json::writeString(Json::StreamWriterBuilder(), config) << "\n";
  out.close();
  if (!out) {
    *error = "cannot write " + outPath;
    return false;
  }
  return true;
}

bool to_int(const char* text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string app_id;
  std::string channel = "demo";
  std::string account;
  unsigned int uid = 0;
  std::string dir = "./recordings";
  std::string applite_dir;
  std::string settings;
  std::string mode = "individual";
  std::string mix_resolution;
  record_channel::LayoutKind layout = record_channel::LayoutKind::kBestFit;
  std::string trigger = "auto";
  std::string encrypt_mode;
  std::string cfg_file;
  int mixed_av = 0;
  int idle = RecordingConfig().idleLimitSec;
  int duration = 0;
  int low_port = 0;
  int high_port = 0;
  int decode_audio = 0;
  int decode_video = 0;
  bool audio_only = false;
  bool video_only = false;
  bool live = false;

  enum {
    kAppId = 1000, kChannel, kUid, kAccount, kDir, kAppliteDir, kMode, kMixResolution,
    kMixedAv, kAudioOnly, kVideoOnly, kLive, kDecodeAudio, kDecodeVideo, kTrigger, kIdle,
    kDuration, kPorts, kEncryptMode, kCfgFile, kLayout, kSettings, kHelp
  };
  const struct option options[] = {
      {"appid", required_argument, nullptr, kAppId},
      {"channel", required_argument, nullptr, kChannel},
      {"uid", required_argument, nullptr, kUid},
      {"account", required_argument, nullptr, kAccount},
      {"dir", required_argument, nullptr, kDir},
      {"applite_dir", required_argument, nullptr, kAppliteDir},
      {"mode", required_argument, nullptr, kMode},
      {"mix_resolution", required_argument, nullptr, kMixResolution},
      {"mixed_av", required_argument, nullptr, kMixedAv},
      {"audio_only", no_argument, nullptr, kAudioOnly},
      {"video_only", no_argument, nullptr, kVideoOnly},
      {"live", no_argument, nullptr, kLive},
      {"decode_audio", required_argument, nullptr, kDecodeAudio},
      {"decode_video", required_argument, nullptr, kDecodeVideo},
      {"trigger", required_argument, nullptr, kTrigger},
      {"idle", required_argument, nullptr, kIdle},
      {"duration", required_argument, nullptr, kDuration},
      {"ports", required_argument, nullptr, kPorts},
      {"encrypt_mode", required_argument, nullptr, kEncryptMode},
      {"cfg_file", required_argument, nullptr, kCfgFile},
      {"settings", required_argument, nullptr, kSettings},
      {"layout", required_argument, nullptr, kLayout},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  for (;;) {
    const int c = getopt_long(argc, argv, "", options, nullptr);
    if (c == -1) break;
    bool ok = true;
    int n = 0;
    switch (c) {
      case kAppId: app_id = optarg; break;
      case kChannel: channel = optarg; break;
      case kUid: ok = to_int(optarg, &n) && n >= 0; uid = static_cast<unsigned int>(n); break;
      case kAccount: account = optarg; break;
      case kDir: dir = optarg; break;
      case kAppliteDir: applite_dir = optarg; break;
      case kMode: mode = optarg; ok = mode == "individual" || mode == "mix"; break;
      case kMixResolution: mix_resolution = optarg; break;
      case kMixedAv: ok = to_int(optarg, &mixed_av); break;
      case kAudioOnly: audio_only = true; break;
      case kVideoOnly: video_only = true; break;
      case kLive: live = true; break;
      case kDecodeAudio: ok = to_int(optarg, &decode_audio); break;
      case kDecodeVideo: ok = to_int(optarg, &decode_video); break;
      case kTrigger: trigger = optarg; ok = trigger == "auto" || trigger == "manual"; break;
      case kIdle: ok = to_int(optarg, &idle) && idle > 0; break;
      case kDuration: ok = to_int(optarg, &duration) && duration >= 0; break;
      case kPorts: {
        const std::string text = optarg;
        const size_t comma = text.find(',');
        ok = comma != std::string::npos && to_int(text.substr(0, comma).c_str(), &low_port) &&
             to_int(text.substr(comma + 1).c_str(), &high_port);
        break;
      }
      case kEncryptMode: encrypt_mode = optarg; break;
      case kCfgFile: cfg_file = optarg; break;
      case kSettings: settings = optarg; break;
      case kLayout: ok = record_channel::parse_layout_kind(optarg, &layout); break;
      case kHelp: usage(argv[0], stdout); return 0;
      default: ok = false; break;
    }
    if (!ok) {
      usage(argv[0]);
      return 2;
    }
  }
  if (optind != argc || app_id.empty()) {
    usage(argv[0]);
    return 2;
  }

  if (!make_dirs(dir)) {
    std::fprintf(stderr, "record_channel: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }

  if (!settings.empty()) {
    // Only the real engine talks to local_channel's servers.
    if (applite_dir.empty()) applite_dir = TAVRO_RTC_ENGINE_APPLITE_DIR;
    const std::string written = dir + "/local_channel_config.json";
    std::string error;
    if (!write_loopback_config(settings, cfg_file, written, !account.empty(), &error)) {
      std::fprintf(stderr, "record_channel: --settings: %s\n", error.c_str());
      return 2;
    }
    cfg_file = written;
  }
  if (applite_dir.empty()) applite_dir = TAVRO_DEFAULT_APPLITE_DIR;

  const char* key_env = std::getenv("TAVRO_CHANNEL_KEY");
  const std::string channel_key = key_env != nullptr ? key_env : "";
  const char* secret_env = std::getenv("TAVRO_ENCRYPT_SECRET");
  const std::string secret = secret_env != nullptr ? secret_env : "";

  RecordingConfig config;
  config.recordFileRootDir = dir.c_str();
  if (!applite_dir.empty()) config.appliteDir = applite_dir.c_str();
  if (!cfg_file.empty()) config.cfgFilePath = cfg_file.c_str();
  config.isMixingEnabled = mode == "mix";
  if (!mix_resolution.empty()) config.mixResolution = mix_resolution.c_str();
  config.mixedVideoAudio = static_cast<MIXED_AV_CODEC_TYPE>(mixed_av);
  config.isAudioOnly = audio_only;
  config.isVideoOnly = video_only;
  config.channelProfile = live ? CHANNEL_PROFILE_LIVE_BROADCASTING : CHANNEL_PROFILE_COMMUNICATION;
  config.decodeAudio = static_cast<AUDIO_FORMAT_TYPE>(decode_audio);
  config.decodeVideo = static_cast<VIDEO_FORMAT_TYPE>(decode_video);
  config.triggerMode = trigger == "manual" ? MANUALLY_MODE : AUTOMATICALLY_MODE;
  config.idleLimitSec = idle;
  config.lowUdpPort = low_port;
  config.highUdpPort = high_port;
  if (!encrypt_mode.empty()) {
    config.decryptionMode = encrypt_mode.c_str();
    config.secret = secret.c_str();
  }

  PrintingHandler handler;
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(app_id.c_str(), &handler);
  if (engine == nullptr) {
    std::fprintf(stderr, "record_channel: the engine could not be created\n");
    return 1;
  }

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = &on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const char* key = channel_key.empty() ? nullptr : channel_key.c_str();
  const int joined = account.empty()
                         ? engine->joinChannel(key, channel.c_str(), uid, config)
                         : engine->joinChannelWithUserAccount(key, channel.c_str(), account.c_str(),
                                                              config);
  if (joined != 0) {
    std::fprintf(stderr, "record_channel: join refused (%d)\n", joined);
    engine->release();
    return 1;
  }
  PrintLine("recording channel %s; Ctrl-C to stop", channel.c_str());
  if (config.triggerMode == MANUALLY_MODE) engine->startService();

  // The canvas the service composes: the mix resolution's, else its default.
  int canvas_width = 360;
  int canvas_height = 640;
  if (!mix_resolution.empty()) {
    const size_t comma = mix_resolution.find(',');
    int w = 0;
    int h = 0;
    if (comma != std::string::npos && to_int(mix_resolution.substr(0, comma).c_str(), &w) &&
        to_int(mix_resolution.substr(comma + 1, mix_resolution.find(',', comma + 1) - comma - 1)
                   .c_str(),
               &h) &&
        w > 0 && h > 0) {
      canvas_width = w;
      canvas_height = h;
    }
  }
  const bool keeps_layout = config.isMixingEnabled && !audio_only &&
                            layout != record_channel::LayoutKind::kNone;

  const auto started = std::chrono::steady_clock::now();
  while (!g_interrupted.load() && !handler.left.load() && !handler.ended.load()) {
    if (duration > 0 && std::chrono::steady_clock::now() - started >= std::chrono::seconds(duration)) {
      break;
    }
    std::vector<uid_t> users;
    if (keeps_layout && handler.take_users(&users)) {
      send_layout(engine, layout, canvas_width, canvas_height, users);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::string folder;
  if (const auto* properties = engine->getProperties()) {
    if (properties->storageDir != nullptr) folder = properties->storageDir;
  }
  if (handler.ended.load()) engine->stoppedOnError();
  engine->leaveChannel();
  engine->release();
  PrintLine("recording folder: %s", folder.c_str());
  return handler.failed.load() && !handler.left.load() ? 1 : 0;
}
