// Drawing of one composed canvas by the current region list.
#include <cmath>

#include "base/log.h"
#include "core_service/rtmp_renderer.h"

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kModule = base::TAVRO_LOG_MODULE_RTMP_RENDER;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Canvas pixels of a region fraction: the canvas side goes through single
// precision, the product is truncated and made even.
uint32_t region_pixels(double fraction, uint32_t side) {
  const double v = fraction * static_cast<double>(static_cast<float>(side));
  if (!(v > 0)) return 0;
  return static_cast<uint32_t>(std::trunc(v)) & ~1u;
}

}  // namespace

uint32_t rtmp_renderer::parse_background_color(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return 0;
  uint32_t rgb = 0;
  for (size_t i = 1; i < 7; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return 0;
    rgb = (rgb << 4) | static_cast<uint32_t>(d);
  }
  return rgb;
}

bool rtmp_renderer::customized_frame(video_frame& canvas) {
  std::lock_guard<std::mutex> layout_guard(layout_lock_);
  const uint32_t W = canvas.width;
  const uint32_t H = canvas.height;

  if (canvas_bg_ != nullptr && canvas_bg_->has_pixels()) {
    canvas.render_scaled_frame(*canvas_bg_, 0, 0, W, H, 1.0,
                               VIDEO_FRAME_RENDER_MODE_CROP);
  } else {
    canvas.fill_region(0, 0, W, H, background_color_);
  }

  for (const user_view& view : regions_) {
    if (!owner_->isVideoSubscribed(view.uid)) {
      TAVRO_SLOG(cfg_mgr_, base::INFO_LOG, kModule)
          << "<customized_frame> notSub:" << view.uid;
      continue;
    }
    TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kModule)
        << "customized_frame" << ", render uid : " << view.uid;

    std::lock_guard<std::mutex> users_guard(users_lock_);
    auto it = users_.find(view.uid);
    if (it == users_.end()) continue;

    const uint32_t x = region_pixels(view.x, W);
    const uint32_t y = region_pixels(view.y, H);
    uint32_t w = region_pixels(view.width, W);
    uint32_t h = region_pixels(view.height, H);
    TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kModule)
        << "customized_frame" << " x: " << x << ", y: " << y
        << " , width :" << w << " , height: " << h << ",alpha " << view.alpha;
    if (w == 0 || h == 0) continue;
    if (uint64_t{x} + w >= W) w = x < W ? W - x : 0;
    if (uint64_t{y} + h >= H) h = y < H ? H - y : 0;
    if (w == 0 || h == 0) continue;

    const video_frame* picture =
        get_video_frame(view.uid, *it->second, false, keep_last_frame_.load());
    if (picture == nullptr) continue;
    canvas.render_scaled_frame(*picture, x, y, w, h, view.alpha,
                               view.mode != RENDER_MODE_CROP
                                   ? VIDEO_FRAME_RENDER_MODE_FIT
                                   : VIDEO_FRAME_RENDER_MODE_CROP);
  }

  for (const auto& processor : watermarks_) processor->process(canvas);
  return true;
}

std::vector<user_view> rtmp_renderer::regions() const {
  std::lock_guard<std::mutex> guard(layout_lock_);
  return regions_;
}

uint32_t rtmp_renderer::background_color() const {
  std::lock_guard<std::mutex> guard(layout_lock_);
  return background_color_;
}

}  // namespace recording
}  // namespace tavro
