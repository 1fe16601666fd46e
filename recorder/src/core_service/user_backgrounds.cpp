#include "core_service/user_backgrounds.h"

#include <fstream>
#include <memory>
#include <new>
#include <unordered_set>

#include "base/log.h"
#include "core_service/rtmp_renderer.h"
#include "libyuv/convert.h"
#include "libyuv/mjpeg_decoder.h"

namespace tavro {
namespace recording {

namespace {
constexpr uint32_t kBackgroundsModule = base::TAVRO_LOG_MODULE_RTMP_RENDER;
}  // namespace

video_broadcaster::video_broadcaster(const MonotonicClock& clock)
    : clock_(&clock), last_frame_ms_(clock.NowMs()) {}

void video_broadcaster::insert_new_frame(video_frame& picture,
                                         std::shared_ptr<const void>& keeper,
                                         bool held_back) {
  last_frame_ms_ = clock_->NowMs();
  if (held_back && !drawn_ && frame_.has_pixels()) {
    if (waiting_.size() < kMaxWaiting) {
      waiting_.emplace_back(std::move(picture), std::move(keeper));
      keeper.reset();
    } else {
      waiting_.back().first.swap(picture);
      waiting_.back().second.swap(keeper);
    }
    return;
  }
  // A picture of a running stream: what waited is behind it.
  waiting_.clear();
  frame_.swap(picture);
  keeper_.swap(keeper);
  drawn_ = false;
  held_back_ = held_back;
}

void video_broadcaster::next_waiting() {
  if (!drawn_ || waiting_.empty()) return;
  frame_ = std::move(waiting_.front().first);
  keeper_ = std::move(waiting_.front().second);
  waiting_.pop_front();
  drawn_ = false;
  held_back_ = true;
}

bool video_broadcaster::is_video_muted() const {
  return last_frame_ms_ + kVideoMutedMs < clock_->NowMs();
}

bool load_file_data(base::ConfigManager* cfg_mgr, const std::string& path,
                    std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, kBackgroundsModule,
              "%s : open file failed. file :%s", "load_file_data",
              path.c_str());
    return false;
  }
  const std::streamoff length = in.tellg();
  if (length <= 0 || static_cast<uint64_t>(length) > kMaxBackgroundFileBytes) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, kBackgroundsModule,
              "%s : file size %lld not accepted. file :%s", "load_file_data",
              static_cast<long long>(length), path.c_str());
    return false;
  }
  try {
    data.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, kBackgroundsModule, "%s : alloc memory failed.",
              "load_file_data");
    return false;
  }
  in.seekg(0, std::ios::beg);
  in.read(reinterpret_cast<char*>(data.data()), length);
  if (in.gcount() != length) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, kBackgroundsModule,
              "%s : read file failed. file :%s", "load_file_data",
              path.c_str());
    return false;
  }
  return true;
}

bool load_image(base::ConfigManager* cfg_mgr, const std::string& path,
                video_frame& picture) {
  if (path.empty()) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, kBackgroundsModule, "%s : filepath is null",
              "load_image");
    return false;
  }
  std::vector<uint8_t> data;
  if (!load_file_data(cfg_mgr, path, data)) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, kBackgroundsModule, "%s : load file failed.",
              "load_image");
    return false;
  }
  int w = 0;
  int h = 0;
  {
    libyuv::MJpegDecoder decoder;
    if (!decoder.LoadFrame(data.data(), data.size())) return false;
    TAVRO_LOG(cfg_mgr, base::NOTICE_LOG, kBackgroundsModule,
              "image infor : color space : %d", decoder.GetColorSpace());
    w = decoder.GetWidth();
    h = decoder.GetHeight();
    decoder.UnloadFrame();
  }
  if (w <= 0 || h <= 0 || static_cast<uint32_t>(w) > kMaxBackgroundSide ||
      static_cast<uint32_t>(h) > kMaxBackgroundSide) {
    TAVRO_LOG(cfg_mgr, base::ERROR_LOG, kBackgroundsModule,
              "%s : picture size %dx%d not accepted.", "load_image", w, h);
    return false;
  }
  const size_t cw = (static_cast<size_t>(w) + 1) / 2;
  const size_t ch = (static_cast<size_t>(h) + 1) / 2;
  std::unique_ptr<uint8_t[]> y(new (std::nothrow)
                                   uint8_t[static_cast<size_t>(w) * h]);
  std::unique_ptr<uint8_t[]> u(new (std::nothrow) uint8_t[cw * ch]);
  std::unique_ptr<uint8_t[]> v(new (std::nothrow) uint8_t[cw * ch]);
  if (!y || !u || !v) return false;
  if (libyuv::MJPGToI420(data.data(), data.size(), y.get(), w, u.get(),
                         static_cast<int>(cw), v.get(), static_cast<int>(cw),
                         w, h, w, h) != 0) {
    return false;
  }
  video_frame loaded(0, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                     static_cast<uint32_t>(w), static_cast<uint32_t>(cw),
                     static_cast<uint32_t>(cw), y.release(), u.release(),
                     v.release(), BUFFER_MODE_ADOPTED);
  picture.swap(loaded);
  return true;
}

bool rtmp_renderer::set_video_bg(const std::string& canvas_path,
                                 const std::string& user_path) {
  if (!canvas_path.empty()) {
    auto picture = std::make_unique<video_frame>(0);
    if (load_image(cfg_mgr_, canvas_path, *picture)) {
      canvas_bg_ = std::move(picture);
    }
  }
  if (!user_path.empty()) {
    auto picture = std::make_unique<video_frame>(0);
    if (load_image(cfg_mgr_, user_path, *picture)) {
      default_user_bg_ = std::move(picture);
    }
  }
  return true;
}

bool rtmp_renderer::set_user_bg(uint32_t uid, const std::string& path) {
  TAVRO_SLOG(cfg_mgr_, base::NOTICE_LOG, kBackgroundsModule)
      << "set user background for uid : " << uid << " path : " << path;
  if (path.empty()) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kBackgroundsModule, "image path is empty. ");
    return false;
  }
  auto picture = std::make_unique<video_frame>(0);
  if (!load_image(cfg_mgr_, path, *picture)) {
    TAVRO_LOG(cfg_mgr_, base::ERROR_LOG, kBackgroundsModule, "failed to load image.");
    return false;
  }
  std::lock_guard<std::mutex> guard(users_lock_);
  user_bgs_[uid] = std::move(picture);
  return true;
}

void rtmp_renderer::UpdateBroadCastersRegionInfo(
    const std::vector<user_view>& list) {
  std::unordered_set<uint32_t> uids;
  for (const user_view& view : list) uids.insert(view.uid);
  for (auto it = users_.begin(); it != users_.end();) {
    video_broadcaster& entry = *it->second;
    entry.set_has_region(uids.count(it->first) != 0);
    // A user kept for its last picture goes once its region is gone.
    if (entry.is_offline() && !entry.has_region()) {
      it = users_.erase(it);
    } else {
      ++it;
    }
  }
}

const video_frame* rtmp_renderer::get_video_frame(uint32_t uid,
                                                  video_broadcaster& entry,
                                                  bool rotate,
                                                  bool keep_last) {
  if (keep_last || !entry.is_video_muted()) {
    if (rotate) entry.frame().rotate_back();
    return &entry.frame();
  }
  auto bg = user_bgs_.find(uid);
  if (bg != user_bgs_.end() && bg->second != nullptr) return bg->second.get();
  if (default_user_bg_ != nullptr) return default_user_bg_.get();
  return &entry.frame();
}

}  // namespace recording
}  // namespace tavro
