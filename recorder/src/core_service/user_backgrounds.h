// Per-user picture state of the compositor (the latest decoded picture and
// whether the user's video has stopped) and the readers of background
// pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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

  // Takes the picture's planes (nothing copied); the old ones go back to
  // the caller's frame. Planes someone else owns come with their keeper
  // (null for owned ones), which is held while they are shown; the old
  // planes' keeper goes back with them.
  void insert_new_frame(video_frame& picture, std::shared_ptr<const void>& keeper);
  bool is_video_muted() const;
  video_frame& frame() { return frame_; }
  // The planes the last picture replaced, kept for the next one to be
  // copied into.
  video_frame& spare() { return spare_; }

  void set_offline(bool offline) { offline_ = offline; }
  bool is_offline() const { return offline_; }
  void set_has_region(bool has) { has_region_ = has; }
  bool has_region() const { return has_region_; }
  uint64_t last_frame_ms() const { return last_frame_ms_; }

 private:
  const MonotonicClock* clock_;
  uint64_t last_frame_ms_;
  bool offline_ = false;
  bool has_region_ = false;
  video_frame frame_;
  std::shared_ptr<const void> keeper_;  // of borrowed planes in frame_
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
