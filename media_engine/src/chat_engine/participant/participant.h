// One user's record in the participant table: receive side, coding module,
// decoding thread, bound view and the per-user state the video engine keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "common_video/interface/i420_video_frame.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavroRTC {
class CriticalSectionWrapper;
class ICMFile;
class ViEUnpacker;
}  // namespace TavroRTC

namespace tavro {

class Participant {
 public:
  // The coding module stays opaque here; the engine owns its type.
  using VcmHandle = std::shared_ptr<void>;
  using UnpackerHandle = std::shared_ptr<TavroRTC::ViEUnpacker>;

  explicit Participant(uint32_t uid);
  ~Participant();
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  void SetUnpacker(TavroRTC::ViEUnpacker* unpacker);
  UnpackerHandle GetUnpacker() const { return unpacker_; }
  void AssignVcm(VcmHandle vcm) { vcm_ = std::move(vcm); }
  VcmHandle GetVcm() const { return vcm_; }

  bool StartDecodingThread(TavroRTC::ThreadRunFunction func, void* obj,
                           TavroRTC::ThreadPriority priority, const char* name);
  // wake, when given, ends the body's current wait for work at once (and
  // every later one): stopping the thread then takes no wait out.
  bool StartDecodingThread(std::function<bool()> body, TavroRTC::ThreadPriority priority,
                           const char* name, std::function<void()> wake = nullptr);
  void StopDecodingThread();
  // A decoding thread taken from its record, with what ends its wait.
  struct DecodingThread {
    std::unique_ptr<TavroRTC::ThreadWrapper> thread;
    std::function<void()> wake;
    // Marks it to end, ends its wait and joins it.
    void Stop();
  };
  // Hands the running decoding thread to the caller, who stops it outside
  // the table lock (its body may be waiting for that lock).
  DecodingThread TakeDecodingThread();
  // Tells the decoding thread to end after its current turn, without
  // waiting: a caller stopping many users lets their turns end together.
  void EndDecodingThreadSoon();
  bool DecodingThreadRunning() const;
  // Drops the receive side, coding module, decoding thread, media file and
  // first-frame mark; keeps uid, views, render mode, stream types and
  // back-channel value.
  void Reset();

  uint32_t uid;
  int videoEnabled = 1;
  int videoWidth = 0;
  int videoHeight = 0;
  int64_t lastDecodeAccessMs = 0;
  int64_t lastPacketTimeMs = 0;
  int decodeModuleCreated = 0;
  TavroRTC::ICMFile* mediaFile = nullptr;
  int decodeModeValue = 0;
  bool connected = false;
  void* currentView = nullptr;
  void* boundView = nullptr;
  int viewWidth = 0;
  int viewHeight = 0;
  int renderedFrames = 0;
  TavroRTC::I420VideoFrame lastFrame;
  int renderMode = 3;
  int videoRotation = 0;
  int streamType = 0;
  int requestedStreamType = -1;
  int requestedStreamRepeats = 0;
  int backChannelValue = 0;
  int spareValue = -1;
  std::list<void*> nodes;
  bool videoStopped = false;
  int profileWidth = 0;
  int profileHeight = 0;
  int profileValue = 0;
  int networkType = 2;
  bool peerBit1 = false;
  bool intraRequestMode = false;
  bool skarFeedbackMode = false;
  bool feskMode = false;
  // Flags the engine keeps per user.
  int avSyncType = 0;
  bool firstFrameReceived = false;
  bool reattach = false;
  bool rendering = false;
  int codecType = 0;
  bool reregister = false;
  int streamOption = 0;

 private:
  std::unique_ptr<TavroRTC::CriticalSectionWrapper> record_lock_;
  std::unique_ptr<TavroRTC::ThreadWrapper> decoding_thread_;
  std::function<void()> decoding_wake_;
  UnpackerHandle unpacker_;
  VcmHandle vcm_;
};

}  // namespace tavro
