// The large-group video policy module ("[STREAMING]", thread
// "StreamingModuleThread"), as the chat engine object uses it. The video
// coding module implements it; the chat engine object reaches its creator
// through the factory seam it is given.
#pragma once

namespace tavro {
namespace media {
class IChatEngine;
class IVideoEngine;
}  // namespace media
}  // namespace tavro

#include <string>

namespace TavroRTC {

// The video engine's large-group operations that its interface lacks; the
// video engine implements them beside IVideoEngine.
class LargeGroupVideoEngine {
 public:
  virtual ~LargeGroupVideoEngine() = default;
  // One " users: N" line, a line per user and the " bpscfg" line of the
  // engine's own settings; empty when there is nothing to report.
  virtual std::string getUsersVideoReport() = 0;
  // streamType 0 high, 1 low.
  virtual int selectRemoteStream(unsigned int uid, int streamType) = 0;
  virtual int setLargeGroupVideoCallMode(bool on) = 0;
};

class StreamingModule {
 public:
  virtual ~StreamingModule() = default;
  // Switches large-group call mode on or off.
  virtual void SetLargeGroupCall(bool on) = 0;
  // With large-group mode on, puts the video engine into large-group video
  // call mode (before its Init).
  virtual void ApplyLargeGroupMode(tavro::media::IVideoEngine* engine) = 0;
  // Starts "StreamingModuleThread" when large-group mode is on and a video
  // engine exists.
  virtual void StartThread() = 0;
  // Stops the thread and drops the policy state.
  virtual void Release() = 0;
};

// Builds the module over its chat engine object; the caller owns it.
using StreamingModuleCreator = StreamingModule* (*)(tavro::media::IChatEngine* engine);

}  // namespace TavroRTC
