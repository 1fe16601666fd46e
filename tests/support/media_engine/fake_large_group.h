// The large-group policy's neighbours: a chat engine object that only hands
// out its audio and video engines, and a video engine that answers a scripted
// users report and records the policy's calls with their arguments.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "IChatEngine.h"
#include "media_engine/fake_video_engine.h"
#include "modules/video_coding/main/interface/streaming_module.h"

namespace tavro {
namespace me_test {

class FakeChatEngineShell : public media::IChatEngine {
 public:
  void release() override {}
  int init(media::IChatEngineObserver*) override { return 0; }
  int initVideo() override { return 0; }
  int terminate() override { return 0; }
  int startAudioCall(const void*) override { return 0; }
  int stopCall() override { return 0; }
  int isInCall() override { return 0; }
  int setParameters(const char*) override { return 0; }
  int getParameters(const char*, char*, int*) override { return -1; }
  media::IAudioEngineWrapper* getAudioEngine() override { return audio; }
  media::IVideoEngine* getVideoEngine() override { return video; }
  int getEngineEvents(media::ChatEngineEventData&) override { return 0; }
  int setBool(const char*, bool) override { return 0; }
  int setInt(const char*, int) override { return 0; }
  int setNumber(const char*, double) override { return 0; }
  int setString(const char*, const char*) override { return 0; }
  int setObject(const char*, const char*) override { return 0; }
  int getParameter(const char*, const char*, media::IParameterResult**) override { return -1; }
  void notifyWebPeerJoined(int) override {}
  void notifyPeerCount(int) override {}
  int getEngineCapabilities(media::EngineCapabilities&) override { return 0; }
  int setEngineCapabilities(const media::EngineCapabilities&) override { return 0; }
  const char* toString() override { return "fake chat engine"; }
  ~FakeChatEngineShell() override = default;

  media::IAudioEngineWrapper* audio = nullptr;
  media::IVideoEngine* video = nullptr;
};

class FakeLargeGroupVideoEngine : public FakeVideoEngine, public TavroRTC::LargeGroupVideoEngine {
 public:
  explicit FakeLargeGroupVideoEngine(EngineCallLog* log) : FakeVideoEngine(log) {}

  std::string getUsersVideoReport() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++reports;
    return report;
  }
  int selectRemoteStream(unsigned int uid, int streamType) override {
    std::lock_guard<std::mutex> lock(mutex);
    selected.emplace_back(uid, streamType);
    return 0;
  }
  int setLargeGroupVideoCallMode(bool on) override {
    std::lock_guard<std::mutex> lock(mutex);
    largeGroupMode.push_back(on);
    return 0;
  }
  int setCodecResolution(int width, int height) override {
    std::lock_guard<std::mutex> lock(mutex);
    resolutions.emplace_back(width, height);
    return 0;
  }
  int setMaxVideoBitrate(unsigned int bitrate) override {
    std::lock_guard<std::mutex> lock(mutex);
    bitrates.push_back(bitrate);
    return 0;
  }
  int setCodecRates(int bitrate, int frameRate) override {
    std::lock_guard<std::mutex> lock(mutex);
    rates.emplace_back(bitrate, frameRate);
    return 0;
  }
  void SetReport(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    report = text;
  }
  int Reports() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }

  std::mutex mutex;
  std::string report;
  int reports = 0;
  std::vector<std::pair<unsigned int, int>> selected;
  std::vector<bool> largeGroupMode;
  std::vector<std::pair<int, int>> resolutions;
  std::vector<unsigned int> bitrates;
  std::vector<std::pair<int, int>> rates;
};

}  // namespace me_test
}  // namespace tavro
