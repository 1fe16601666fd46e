// The large-group streaming policy: with large-group call mode on, a thread
// ("StreamingModuleThread") wakes every 200 ms and, more than 4 s after its
// last run, reads the video engine's per-user report, subscribes the best
// watched user to the high stream and the others to the low one, and lowers
// the engine's own resolution, frame rate and bitrate as the group grows
// (restoring the original settings as it shrinks).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/video_coding/main/interface/streaming_module.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace tavro {
namespace media {
class IChatEngine;
class IVideoEngine;
}  // namespace media
}  // namespace tavro

namespace TavroRTC {

class StreamingPolicy {
 public:
  struct Settings {
    int32_t bitrate = 0;
    int32_t frameRate = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t resolutionChanged = 0;
    int32_t frameRateChanged = 0;
    int32_t bitrateChanged = 0;
  };
  enum UserState : int32_t { kUnset = 0, kCandidate = 1, kLow = 2, kHigh = 3 };
  struct User {
    uint32_t uid = 0;
    int32_t rendered = 0;
    int32_t viewWidth = 0, viewHeight = 0;
    int32_t videoWidth = 0, videoHeight = 0;
    bool high = false;
    float watchedRatio = 0;
    int32_t state = kUnset;
    float score = 0;
  };

  // False when the text has no users or a line is missing.
  bool Parse(const std::string& report, uint32_t durationMs);
  // False with fewer than 4 online users.
  bool Compute();
  void Apply(tavro::media::IVideoEngine* engine, LargeGroupVideoEngine* group) const;
  // Parse, Compute and Apply; false when a step failed.
  bool Run(tavro::media::IVideoEngine* engine, LargeGroupVideoEngine* group, uint32_t durationMs);

  const std::vector<User>& Users() const { return users_; }
  int32_t OnlineUsers() const { return online_; }
  const Settings& Original() const { return original_; }
  const Settings& Current() const { return current_; }

 private:
  std::vector<User> users_;
  int32_t online_ = 0;
  Settings original_;
  Settings current_;
  uint32_t durationMs_ = 0;
  int32_t maxSignificantUsers_ = 1;
  float fpsFactor_ = 1.0f;
  float sizeFactor_ = 2.0f;
  float thresholdS_ = 1.0f;
  float thresholdP_ = 3.0f;
  int32_t totalBitrate_ = 400000;
  int32_t minFrameRate_ = 8;
};

class StreamingModuleImpl : public StreamingModule {
 public:
  static constexpr int kTickMs = 200;
  static constexpr int64_t kPeriodMs = 4000;

  explicit StreamingModuleImpl(tavro::media::IChatEngine* chatEngine);
  ~StreamingModuleImpl() override;

  void SetLargeGroupCall(bool on) override;
  void ApplyLargeGroupMode(tavro::media::IVideoEngine* engine) override;
  void StartThread() override;
  void StopThread();
  void Release() override;

  bool LargeGroupCall() const { return largeGroupCall_; }
  bool Running() const { return thread_ != nullptr; }
  // Runs since the start (tests).
  int Runs() const { return runs_; }
  const StreamingPolicy* Policy() const { return policy_.get(); }

  static StreamingModule* Create(tavro::media::IChatEngine* chatEngine);

 private:
  bool Tick();

  std::unique_ptr<ThreadWrapper> thread_;
  tavro::media::IChatEngine* chatEngine_;
  bool largeGroupCall_ = false;
  int64_t lastRunMs_ = 0;
  std::unique_ptr<StreamingPolicy> policy_;
  std::unique_ptr<EventWrapper> wake_;
  std::atomic<int> runs_{0};
};

}  // namespace TavroRTC
