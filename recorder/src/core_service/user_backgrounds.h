// Per-user picture state of the compositor (the latest decoded picture and
// whether the user's video has stopped) and the readers of background
// pictures.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_service/monotonic_clock.h"
#include "core_service/video_frame.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// One joined (or kept) user of the compositor's user table.
class video_broadcaster {
 public:
  // A user whose last picture is older than this shows a background.
  static constexpr uint64_t kVideoMutedMs = 3500;

  explicit video_broadcaster(const MonotonicClock& clock);
  video_broadcaster(const video_broadcaster&) = delete;
  video_broadcaster& operator=(const video_broadcaster&) = delete;

  // Pictures a decoder gives up at once at its stream's end that wait for
  // the canvas; beyond this the newest replaces the last one waiting.
  static constexpr size_t kMaxWaiting = 16;

  // Takes the picture's planes (nothing copied); the old ones go back to
  // the caller's frame. Planes someone else owns come with their keeper
  // (null for owned ones), which is held while they are shown; the old
  // planes' keeper goes back with them. A `held_back` picture (one the
  // decoder gave up at the stream's end, when more come at once) waits
  // behind a picture the canvas has not drawn yet instead of replacing it;
  // the caller's frame comes back empty then.
  void insert_new_frame(video_frame& picture, std::shared_ptr<const void>& keeper,
                        bool held_back = false);
  bool is_video_muted() const;
  video_frame& frame() { return frame_; }
  // The canvas comes to the user: once the current picture was drawn, the
  // next one waiting takes its place.
  void next_waiting();
  void set_drawn() { drawn_ = true; }
  // Held-back pictures the canvas has not drawn yet.
  bool has_undrawn() const { return (!drawn_ && held_back_) || !waiting_.empty(); }
  // A leaving user stays until its held-back pictures were drawn once.
  void set_erase_when_drawn(bool erase) { erase_when_drawn_ = erase; }
  bool erase_when_drawn() const { return erase_when_drawn_; }
  // The planes the last picture replaced, kept for the next one to be
  // copied into.
  video_frame& spare() { return spare_; }

  void set_offline(bool offline) {
    offline_ = offline;
    if (!offline) erase_when_drawn_ = false;
  }
  bool is_offline() const { return offline_; }
  void set_has_region(bool has) { has_region_ = has; }
  bool has_region() const { return has_region_; }
  uint64_t last_frame_ms() const { return last_frame_ms_; }

 private:
  const MonotonicClock* clock_;
  uint64_t last_frame_ms_;
  bool offline_ = false;
  bool has_region_ = false;
  bool erase_when_drawn_ = false;
  video_frame frame_;
  std::shared_ptr<const void> keeper_;  // of borrowed planes in frame_
  bool drawn_ = false;                  // frame_ was on a canvas
  bool held_back_ = false;              // frame_ is a held-back picture
  std::deque<std::pair<video_frame, std::shared_ptr<const void>>> waiting_;
  video_frame spare_;
};

// Largest JPEG side and file accepted as a background.
constexpr uint32_t kMaxBackgroundSide = 8192;
constexpr uint64_t kMaxBackgroundFileBytes = 64u << 20;

// Reads a whole file. False (and a log line) when it cannot be opened,
// is too large or cannot be read.
bool load_file_data(base::ConfigManager* cfg_mgr, const std::string& path,
                    std::vector<uint8_t>& data);
// Decodes a JPEG file into I420 planes of its own size (Y stride w,
// chroma stride (w + 1) / 2); on success the picture takes them.
bool load_image(base::ConfigManager* cfg_mgr, const std::string& path,
                video_frame& picture);

}  // namespace recording
}  // namespace tavro
