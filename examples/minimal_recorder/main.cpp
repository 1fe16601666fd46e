// Joins CHANNEL, records every user into files for SECONDS (default 10),
// leaves and prints the recording folder.
#include <tavro/IRecordingEngine.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tavro::linuxsdk;
using namespace tavro::recording;

// Callbacks run on the engine's own thread: keep them short.
struct Handler : IRecordingEngineEventHandler {
  void onJoinChannelSuccess(const char* channel, uid_t uid) override {
    std::printf("joined %s as uid %u\n", channel, uid);
  }
  void onError(int error, STAT_CODE_TYPE stat) override {
    std::printf("error %d, stat %d\n", error, static_cast<int>(stat));
  }
};

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s APP_ID CHANNEL CONFIG_FILE [SECONDS]\n", argv[0]);
    return 2;
  }
  Handler handler;  // must outlive the engine
  IRecordingEngine* engine = IRecordingEngine::createTavroRecordingEngine(argv[1], &handler);
  if (engine == nullptr) return 1;
  RecordingConfig config;        // individual mode: each user's own files
  config.cfgFilePath = argv[3];  // the servers' addresses
  // Uid 0: the server assigns one. A refused join has printed its reason.
  if (engine->joinChannel(nullptr, argv[2], 0, config) != JOIN_OK) {
    engine->release();
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(argc > 4 ? std::atoi(argv[4]) : 10));
  std::printf("recording folder: %s\n", engine->getProperties()->storageDir);
  engine->leaveChannel();  // no callback comes after this
  engine->release();       // waits until the service has closed the files
  return 0;
}
