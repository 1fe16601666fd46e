// Watches the local user's audio and video sending and tells the call's
// reporting side, through the call's signals, when sending is enabled,
// disabled or stops (with why), and what held when the call began.
#pragma once

#include <cstdint>
#include <string>

#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_services.h"

namespace tavro {
namespace rtc {

class CallContext;

class TracerManager : public ITracerManager, public sigslot::has_slots<sigslot::thread::st> {
 public:
  enum : uint64_t { kAudio = 1, kVideo = 2 };
  enum : uint64_t { kDisabled = 1, kPausedOrNoCapture = 2, kMuteSelf = 4 };

  explicit TracerManager(CallContext& context);
  ~TracerManager() override;
  TracerManager(const TracerManager&) = delete;
  TracerManager& operator=(const TracerManager&) = delete;

  void onEnableAudio(bool enabled);
  void onEnableVideo(bool enabled);
  void updateAudioSendingStopped();
  void updateVideoSendingStopped();
  bool isAudioSendingStopped(std::string& reasons) const;
  bool isVideoSendingStopped(std::string& reasons) const;
  bool setLocalAudioEnabled(bool enabled);
  bool setLocalVideoEnabled(bool enabled);
  void reportInitialStatus();

 private:
  void onAudioMuted(bool) { updateAudioSendingStopped(); }
  void onAudioMutedWithPriority(bool, int) { updateAudioSendingStopped(); }
  void onVideoCapture(bool) { updateVideoSendingStopped(); }
  void onVideoMuted(bool) { updateVideoSendingStopped(); }
  void onVideoMutedWithPriority(bool, int) { updateVideoSendingStopped(); }
  bool setLocalEnabled(uint64_t flag, bool enabled);
  // Sets a reason set from its three states; true when sending just stopped.
  static bool updateReasons(uint64_t& set, bool disabled, bool second, bool muted);

  CallContext& context_;
  uint64_t localEnabled_ = 0;
  uint64_t audioStopReasons_ = 0;
  uint64_t videoStopReasons_ = 0;
};

// The creator the engine's assembly installs for the call layer.
std::unique_ptr<ITracerManager> createTracerManager(CallContext& context);

}  // namespace rtc
}  // namespace tavro
