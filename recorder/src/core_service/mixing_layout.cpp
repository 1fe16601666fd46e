// Drawing of one composed canvas by the current region list.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/log.h"
#include "core_service/rtmp_renderer.h"

namespace tavro {
namespace recording {

namespace {

constexpr uint32_t kMixingLayoutModule = base::TAVRO_LOG_MODULE_RTMP_RENDER;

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

// Whether the rectangles [x0, x1) x [y0, y1) together cover w x h.
bool rectangles_cover(const std::vector<std::array<uint32_t, 4>>& rects, uint32_t w, uint32_t h) {
  std::vector<uint32_t> xs = {0, w}, ys = {0, h};
  for (const auto& r : rects) {
    xs.push_back(r[0]);
    xs.push_back(r[2]);
    ys.push_back(r[1]);
    ys.push_back(r[3]);
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // Every cell of the grid the edges make must lie in some rectangle.
  for (size_t i = 0; i + 1 < xs.size() && xs[i] < w; ++i) {
    for (size_t j = 0; j + 1 < ys.size() && ys[j] < h; ++j) {
      const bool in = std::any_of(rects.begin(), rects.end(), [&](const std::array<uint32_t, 4>& r) {
        return r[0] <= xs[i] && xs[i + 1] <= r[2] && r[1] <= ys[j] && ys[j + 1] <= r[3];
      });
      if (!in) return false;
    }
  }
  return true;
}

}  // namespace

bool rtmp_renderer::region_rect(const user_view& view, uint32_t W, uint32_t H, uint32_t* x, uint32_t* y,
                                uint32_t* w, uint32_t* h) {
  *x = region_pixels(view.x, W);
  *y = region_pixels(view.y, H);
  *w = region_pixels(view.width, W);
  *h = region_pixels(view.height, H);
  if (*w == 0 || *h == 0) return false;
  if (uint64_t{*x} + *w >= W) *w = *x < W ? W - *x : 0;
  if (uint64_t{*y} + *h >= H) *h = *y < H ? H - *y : 0;
  return *w != 0 && *h != 0;
}

bool rtmp_renderer::regions_cover(const video_frame& canvas) {
  std::vector<std::array<uint32_t, 4>> rects;
  for (const user_view& view : regions_) {
    if (view.mode != RENDER_MODE_CROP || !owner_->isVideoSubscribed(view.uid)) continue;
    uint32_t x, y, w, h, drawn_w;
    if (!region_rect(view, canvas.width, canvas.height, &x, &y, &w, &h) ||
        !canvas.crop_overwrites(x, y, w, h, view.alpha, &drawn_w))
      continue;
    std::lock_guard<std::mutex> users_guard(users_lock_);
    auto it = users_.find(view.uid);
    if (it == users_.end()) continue;
    const video_frame* picture = get_video_frame(view.uid, *it->second, false, keep_last_frame_.load());
    if (picture == nullptr || !picture->has_pixels()) continue;
    rects.push_back({x, y, x + drawn_w, y + h});
  }
  return rectangles_cover(rects, canvas.width, canvas.height);
}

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

  // The ground is drawn only where the pictures will not overwrite it all.
  if (!regions_cover(canvas)) {
    if (canvas_bg_ != nullptr && canvas_bg_->has_pixels()) {
      canvas.render_scaled_frame(*canvas_bg_, 0, 0, W, H, 1.0,
                                 VIDEO_FRAME_RENDER_MODE_CROP);
    } else {
      canvas.fill_region(0, 0, W, H, background_color_);
    }
  }

  for (const user_view& view : regions_) {
    if (!owner_->isVideoSubscribed(view.uid)) {
      TAVRO_SLOG(cfg_mgr_, base::INFO_LOG, kMixingLayoutModule)
          << "<customized_frame> notSub:" << view.uid;
      continue;
    }
    TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kMixingLayoutModule)
        << "customized_frame" << ", render uid : " << view.uid;

    std::lock_guard<std::mutex> users_guard(users_lock_);
    auto it = users_.find(view.uid);
    if (it == users_.end()) continue;
    video_broadcaster& entry = *it->second;
    entry.next_waiting();

    uint32_t x, y, w, h;
    const bool drawn = region_rect(view, W, H, &x, &y, &w, &h);
    TAVRO_SLOG(cfg_mgr_, base::DEBUG_LOG, kMixingLayoutModule)
        << "customized_frame" << " x: " << x << ", y: " << y
        << " , width :" << w << " , height: " << h << ",alpha " << view.alpha;
    const video_frame* picture =
        drawn ? get_video_frame(view.uid, entry, false, keep_last_frame_.load()) : nullptr;
    if (picture != nullptr) {
      canvas.render_scaled_frame(*picture, x, y, w, h, view.alpha,
                                 view.mode != RENDER_MODE_CROP
                                     ? VIDEO_FRAME_RENDER_MODE_FIT
                                     : VIDEO_FRAME_RENDER_MODE_CROP);
    }
    entry.set_drawn();
    if (entry.erase_when_drawn() && !entry.has_undrawn()) users_.erase(it);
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
