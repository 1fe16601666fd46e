// A customer's recorder, built from the installed SDK alone: joins a
// channel, records every user (individual mode, MP4 and AAC files; or mix
// mode, one picture laid out side by side), leaves after a while and says
// where the files are.
//
//   record_loopback --config FILE [--channel NAME] [--dir ROOT] [--seconds N]
//                   [--mix] [--applite-dir DIR]
//
// --config names the recorder's configuration file: the addresses of the
// network's servers (tools/local_channel --recorder-config writes one for its
// loopback stand-ins). --applite-dir names the folder of Quintrel; without
// it the folder this program was built with (the package's appliteDir).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IRecordingEngine.h"

using tavro::linuxsdk::uid_t;
using namespace tavro::linuxsdk;
using tavro::recording::IRecordingEngine;
using tavro::recording::IRecordingEngineEventHandler;
using tavro::recording::RecordingConfig;

#ifndef EXAMPLE_APPLITE_DIR
#define EXAMPLE_APPLITE_DIR ""
#endif

namespace {

// Callbacks come on the engine's thread: they only note what happened.
class Handler : public IRecordingEngineEventHandler {
 public:
  void onError(int error, STAT_CODE_TYPE stat) override {
    std::printf("onError %d stat %d\n", error, static_cast<int>(stat));
    failed = true;
  }
  void onWarning(int warn) override { std::printf("onWarning %d\n", warn); }
  void onJoinChannelSuccess(const char* channel, uid_t uid) override {
    std::printf("joined %s as %u\n", channel, uid);
    joined = true;
  }
  void onLeaveChannel(LEAVE_PATH_CODE code) override {
    std::printf("left, reason bits %d\n", static_cast<int>(code));
    left = true;
  }
  void onUserJoined(uid_t uid, UserJoinInfos& infos) override {
    std::printf("user %u joined, recorded in %s\n", uid, infos.storageDir ? infos.storageDir : "");
    std::lock_guard<std::mutex> guard(lock_);
    users_.push_back(uid);
    changed_ = true;
  }
  void onUserOffline(uid_t uid, USER_OFFLINE_REASON_TYPE reason) override {
    std::printf("user %u left (%d)\n", uid, static_cast<int>(reason));
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < users_.size(); ++i) {
      if (users_[i] == uid) users_.erase(users_.begin() + static_cast<long>(i));
    }
    changed_ = true;
  }

  // The users, when they changed since the last call.
  bool take_users(std::vector<uid_t>* users) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!changed_) return false;
    changed_ = false;
    *users = users_;
    return true;
  }

  std::atomic<bool> joined{false};
  std::atomic<bool> left{false};
  std::atomic<bool> failed{false};

 private:
  std::mutex lock_;
  std::vector<uid_t> users_;
  bool changed_ = false;
};

// Mix mode records a black canvas until a layout places the users: here
// side by side, each in an equal column.
int lay_out(IRecordingEngine* engine, const std::vector<uid_t>& users) {
  std::vector<VideoMixingLayout::Region> regions(users.size());
  for (size_t i = 0; i < users.size(); ++i) {
    regions[i].uid = users[i];
    regions[i].x = static_cast<double>(i) / static_cast<double>(users.size());
    regions[i].y = 0;
    regions[i].width = 1.0 / static_cast<double>(users.size());
    regions[i].height = 1;
    regions[i].alpha = 1;
    regions[i].renderMode = 1;
  }
  VideoMixingLayout layout;
  layout.canvasWidth = 640;
  layout.canvasHeight = 360;
  layout.backgroundColor = "#000000";
  layout.regionCount = static_cast<unsigned int>(regions.size());
  layout.regions = regions.empty() ? 0 : &regions[0];
  return engine->setVideoMixingLayout(layout);
}

const char* arg_after(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

bool has_flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (has_flag(argc, argv, "--help")) {
    std::printf("usage: %s --config FILE [--channel NAME] [--dir ROOT] [--seconds N] [--mix]"
                " [--applite-dir DIR]\n", argv[0]);
    return 0;
  }
  const char* config_file = arg_after(argc, argv, "--config", 0);
  if (config_file == 0) {
    std::fprintf(stderr, "record_loopback: --config FILE is required (see --help)\n");
    return 2;
  }
  const char* channel = arg_after(argc, argv, "--channel", "demo");
  const int seconds = std::atoi(arg_after(argc, argv, "--seconds", "5"));
  const bool mix = has_flag(argc, argv, "--mix");
  std::printf("recording SDK %s\n", TAVRO_RECORDING_SDK_VERSION);

  Handler handler;
  // The service's engine takes application ids of 32 characters.
  IRecordingEngine* engine =
      IRecordingEngine::createTavroRecordingEngine("0123456789abcdef0123456789abcdef", &handler);
  if (engine == 0) return 1;

  RecordingConfig config;
  config.appliteDir = arg_after(argc, argv, "--applite-dir", EXAMPLE_APPLITE_DIR);
  config.cfgFilePath = config_file;
  config.recordFileRootDir = arg_after(argc, argv, "--dir", ".");
  config.idleLimitSec = 30;
  if (mix) {
    config.isMixingEnabled = true;
    config.mixedVideoAudio = MIXED_AV_CODEC_V2;  // audio and video in one MP4
    config.mixResolution = "640,360,15,500";
  }
  const int joined = engine->joinChannel(0, channel, 0, config);
  if (joined != 0) {
    // The reason is on standard error already.
    std::fprintf(stderr, "record_loopback: joinChannel returned %d\n", joined);
    engine->release();
    return 1;
  }

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<uid_t> users;
  while (std::chrono::steady_clock::now() < until && !handler.failed && !handler.left) {
    if (mix && handler.take_users(&users)) lay_out(engine, users);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string folder = engine->getProperties()->storageDir;
  // Returns once the service has been told to leave; release waits for it
  // to close its files and end.
  engine->leaveChannel();
  engine->release();
  std::printf("recording folder: %s\n", folder.c_str());
  return handler.joined && !handler.failed ? 0 : 1;
}
