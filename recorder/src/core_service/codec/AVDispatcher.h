// Turns one user's frames into graph records and pushes them into the top
// nodes of the graphs. Video is held back by one frame so that arrival times
// can become presentation times and bunched frames can be spread out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core_service/codec/AVIO.h"

namespace tavro {
namespace Corvel2 {

// Monotonic milliseconds; replaceable for tests.
using DispatcherClock = std::function<uint64_t()>;

class AVDispatcher {
 public:
  AVDispatcher(uint32_t uid, std::shared_ptr<std::vector<AVIO*>> nodes);
  ~AVDispatcher();

  // presentation_ms 0 or more: the frame's presentation time from its
  // sender's stamps. Once an H.264/H.265 stream gives one before the one
  // before it (B-frames), the dispatcher keeps every given pts (moved after
  // the pictures already written) instead of deriving them.
  void DispatchVideo(int32_t codecType, const uint8_t* data, int32_t size,
                     IAVPictureType pictureType, int32_t rotation, int32_t width,
                     int32_t height, int64_t ts_ms, int64_t presentation_ms = -1);
  void DispatchAudio(int32_t codecType, int32_t channels, const uint8_t* data,
                     int32_t size, int64_t ts_ms);
  void StopStream(int32_t kind);
  void Split();

  void setClock(DispatcherClock clock) { clock_ = std::move(clock); }
  // Every given presentation time is kept from the first picture on, of any
  // codec: for a graph that wants the stream's own time line, not arrival.
  void keepGivenTimes() { keep_given_ = given_pts_ = true; }

 private:
  void pushToNodes(AVData* d);
  // Pushes a held picture, later than the one pushed before it: a repair
  // that moved it back, or a late picture, never shares or goes back past
  // that one's decoding time.
  void pushVideo(AVData* d);
  void repairAndFlush(AVData* d, int32_t codecType, IAVPictureType pictureType);
  void flushPending();
  int64_t now() const;
  // A video record for the next frame: a spare one emptied, or a new one.
  std::shared_ptr<AVData> takeRecord();
  void recycle(std::shared_ptr<AVData> record);

  uint32_t uid_;
  std::deque<std::shared_ptr<AVData>> pending_;
  // Records already pushed, with their frame and packet shells, for reuse.
  std::vector<std::shared_ptr<AVData>> spare_;
  int64_t last_video_ts_ = -1;
  int64_t frame_interval_ = 66;
  bool given_pts_ = false;
  bool keep_given_ = false;
  // The latest presentation time given, and how far the given times are
  // moved once they are kept.
  int64_t last_shown_ = -1;
  int64_t shown_shift_ = 0;
  int64_t last_pushed_dts_ = -1;  // -1: none yet
  int64_t last_pushed_pts_ = -1;
  int64_t last_pushed_shown_ = -1;
  std::shared_ptr<std::vector<AVIO*>> nodes_;  // not owned
  bool video_seen_ = false;
  bool audio_seen_ = false;
  MyCodecParam key_stream_;
  DispatcherClock clock_;
};

// The facade the per-user stream holds.
class IAVDispatcher {
 public:
  IAVDispatcher(uint32_t uid, IAVIO* node);
  IAVDispatcher(uint32_t uid, const std::vector<IAVIO*>& nodes);
  ~IAVDispatcher();
  IAVDispatcher(const IAVDispatcher&) = delete;
  IAVDispatcher& operator=(const IAVDispatcher&) = delete;

  // presentation_ms 0 or more: the frame's own presentation time (a stream
  // that sends pictures before ones shown earlier); from then on the
  // dispatcher keeps every given pts instead of deriving them.
  void DispatchVideo(int32_t codecType, const uint8_t* data, int32_t size,
                     IAVPictureType pictureType, int32_t rotation, int32_t width,
                     int32_t height, int64_t ts_ms, int64_t presentation_ms = -1);
  void DispatchAudio(int32_t codecType, int32_t channels, const uint8_t* data,
                     int32_t size, int64_t ts_ms);
  void StopStream(int32_t kind);
  void Split();

  void setClock(DispatcherClock clock);
  void keepGivenTimes();

 private:
  std::unique_ptr<AVDispatcher> impl_;
};

}  // namespace Corvel2
}  // namespace tavro
