#include "core_service/video_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/i420_planes.h"
#include "libyuv/planar_functions.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"

namespace tavro {
namespace recording {

namespace {

// Largest side libyuv's scaler accepts; larger frames are not drawn at all,
// which also keeps every size passed to libyuv positive as an int.
constexpr uint32_t kMaxSide = 32768;

// Opacity threshold of the direct (unblended) drawing path: the float 0.999.
const double kOpaqueAlpha = static_cast<double>(0.999f);

uint32_t align16(uint64_t v) {
  const uint64_t a = (v + 15) / 16 * 16;
  if (a > UINT32_MAX) throw std::length_error("video_frame: stride too large");
  return static_cast<uint32_t>(a);
}

// Chroma rows allocated for a picture height: libyuv reads and writes
// (height + 1) / 2 of them.
uint64_t chroma_alloc_rows(uint32_t height) { return base::i420_chroma_rows(height); }

uint8_t* alloc_plane(uint64_t bytes) {
  if (bytes > SIZE_MAX) throw std::bad_alloc();
  return new uint8_t[static_cast<size_t>(bytes)];
}

// An odd width grows to the next even number when `limit` leaves room
// for the extra column, otherwise it shrinks by one.
uint32_t even_width(uint32_t v, uint64_t limit) {
  if ((v & 1u) == 0) return v;
  return uint64_t{v} + 1 <= limit ? v + 1 : v - 1;
}

uint64_t min3(uint64_t a, uint64_t b, uint64_t c) {
  return std::min(a, std::min(b, c));
}

// Equal strides copy in one block, which stops at the last row's end: the
// source may be a view into a larger plane, whose last row is not followed
// by a full stride of bytes.
void copy_block(const uint8_t* src, uint8_t* dst, uint32_t stride,
                uint32_t row_bytes, uint32_t rows) {
  if (rows == 0) return;
  std::memcpy(dst, src, static_cast<size_t>(rows - 1) * stride + row_bytes);
}

void copy_plane_rows(const uint8_t* src, uint32_t src_stride, uint8_t* dst,
                     uint32_t dst_stride, uint32_t row_bytes, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    std::memcpy(dst + static_cast<size_t>(r) * dst_stride,
                src + static_cast<size_t>(r) * src_stride, row_bytes);
  }
}

// Copies height / 2 chroma rows; the extra row of an odd height repeats
// the last copied one (or stays neutral when there is none).
void copy_chroma(const uint8_t* src, uint32_t src_stride, uint8_t* dst,
                 uint32_t dst_stride, uint32_t width, uint32_t height) {
  const uint32_t rows = height / 2;
  if (src_stride == dst_stride) {
    copy_block(src, dst, dst_stride, width / 2, rows);
  } else {
    copy_plane_rows(src, src_stride, dst, dst_stride, width / 2, rows);
  }
  if (height & 1u) {
    uint8_t* extra = dst + static_cast<size_t>(rows) * dst_stride;
    if (rows > 0) {
      std::memcpy(extra, extra - dst_stride, dst_stride);
    } else {
      std::memset(extra, 128, dst_stride);
    }
  }
}

// The strides of an owning copy of a picture w wide.
uint32_t owned_y_stride(uint32_t w) { return align16(w); }
// (w / 2 + 16) rounded down: 16 more than align16(w / 2) when w / 2 is
// already a multiple of 16.
uint32_t owned_chroma_stride(uint32_t w) { return align16(uint64_t{w / 2} + 1); }

// Fills an owning copy's planes (strides as above) from the given ones.
void copy_owned(uint32_t w, uint32_t h, uint32_t ys, uint32_t us, uint32_t vs,
                const uint8_t* y, const uint8_t* u, const uint8_t* v,
                uint8_t* dy, uint8_t* du, uint8_t* dv) {
  const uint32_t new_ys = owned_y_stride(w);
  const uint32_t new_cs = owned_chroma_stride(w);
  if (y != nullptr) {
    if (ys == new_ys) {
      copy_block(y, dy, new_ys, w, h);
    } else {
      copy_plane_rows(y, ys, dy, new_ys, w, h);
    }
  }
  if (u != nullptr) copy_chroma(u, us, du, new_cs, w, h);
  if (v != nullptr) copy_chroma(v, vs, dv, new_cs, w, h);
}

uint8_t to_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

video_frame::video_frame(int32_t rotation_value)
    : mode(BUFFER_MODE_OWNED),
      rotation(rotation_value),
      width(0),
      height(0),
      y_plane(nullptr),
      u_plane(nullptr),
      v_plane(nullptr),
      y_stride(0),
      u_stride(0),
      v_stride(0) {}

video_frame::video_frame(uint32_t w, uint32_t h) : video_frame(0) {
  const uint32_t ys = align16(w);
  const uint32_t cs = align16(w / 2);
  std::unique_ptr<uint8_t[]> y(alloc_plane(uint64_t{ys} * h));
  std::unique_ptr<uint8_t[]> u(alloc_plane(cs * chroma_alloc_rows(h)));
  std::unique_ptr<uint8_t[]> v(alloc_plane(cs * chroma_alloc_rows(h)));
  width = w;
  height = h;
  y_stride = ys;
  u_stride = cs;
  v_stride = cs;
  y_plane = y.release();
  u_plane = u.release();
  v_plane = v.release();
}

video_frame::video_frame(int32_t rotation_value, uint32_t w, uint32_t h,
                         uint32_t ys, uint32_t us, uint32_t vs, uint8_t* y,
                         uint8_t* u, uint8_t* v, buffer_mode m)
    : video_frame(rotation_value) {
  width = w;
  height = h;
  if (m != BUFFER_MODE_OWNED) {
    mode = m;
    y_plane = y;
    u_plane = u;
    v_plane = v;
    y_stride = ys;
    u_stride = us;
    v_stride = vs;
    return;
  }
  const uint32_t new_ys = owned_y_stride(w);
  const uint32_t new_cs = owned_chroma_stride(w);
  std::unique_ptr<uint8_t[]> ny(alloc_plane(uint64_t{new_ys} * h));
  std::unique_ptr<uint8_t[]> nu(alloc_plane(new_cs * chroma_alloc_rows(h)));
  std::unique_ptr<uint8_t[]> nv(alloc_plane(new_cs * chroma_alloc_rows(h)));
  copy_owned(w, h, ys, us, vs, y, u, v, ny.get(), nu.get(), nv.get());
  y_stride = new_ys;
  u_stride = new_cs;
  v_stride = new_cs;
  y_plane = ny.release();
  u_plane = nu.release();
  v_plane = nv.release();
}

video_frame::~video_frame() { release(); }

video_frame::video_frame(video_frame&& other) noexcept : video_frame(0) {
  swap(other);
}

video_frame& video_frame::operator=(video_frame&& other) noexcept {
  if (this != &other) swap(other);
  return *this;
}

void video_frame::swap(video_frame& other) noexcept {
  std::swap(mode, other.mode);
  std::swap(rotation, other.rotation);
  std::swap(width, other.width);
  std::swap(height, other.height);
  std::swap(y_plane, other.y_plane);
  std::swap(u_plane, other.u_plane);
  std::swap(v_plane, other.v_plane);
  std::swap(y_stride, other.y_stride);
  std::swap(u_stride, other.u_stride);
  std::swap(v_stride, other.v_stride);
}

void video_frame::copy_in(int32_t rotation_value, uint32_t w, uint32_t h,
                          uint32_t ys, uint32_t us, uint32_t vs,
                          const uint8_t* y, const uint8_t* u,
                          const uint8_t* v) {
  const bool same_layout = mode == BUFFER_MODE_OWNED && width == w &&
                           height == h && y_plane != nullptr &&
                           u_plane != nullptr && v_plane != nullptr &&
                           y_stride == owned_y_stride(w) &&
                           u_stride == owned_chroma_stride(w) &&
                           v_stride == u_stride;
  if (!same_layout) {
    video_frame fresh(rotation_value, w, h, ys, us, vs, const_cast<uint8_t*>(y),
                      const_cast<uint8_t*>(u), const_cast<uint8_t*>(v),
                      BUFFER_MODE_OWNED);
    swap(fresh);
    return;
  }
  copy_owned(w, h, ys, us, vs, y, u, v, y_plane, u_plane, v_plane);
  rotation = rotation_value;
}

void video_frame::release() {
  if (mode != BUFFER_MODE_BORROWED) {
    delete[] y_plane;
    delete[] u_plane;
    delete[] v_plane;
  }
  y_plane = u_plane = v_plane = nullptr;
}

bool video_frame::has_pixels() const {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         y_plane != nullptr && u_plane != nullptr && v_plane != nullptr &&
         y_stride <= INT32_MAX && u_stride <= INT32_MAX && v_stride <= INT32_MAX;
}

bool video_frame::contains(uint64_t x, uint64_t y, uint64_t w,
                           uint64_t h) const {
  return x + w <= width && y + h <= height;
}

video_frame video_frame::view(uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h) const {
  return video_frame(0, w, h, y_stride, u_stride, v_stride,
                     y_plane + static_cast<size_t>(y) * y_stride + x,
                     u_plane + static_cast<size_t>(y / 2) * u_stride + x / 2,
                     v_plane + static_cast<size_t>(y / 2) * v_stride + x / 2,
                     BUFFER_MODE_BORROWED);
}

void video_frame::rotate_back() {
  libyuv::RotationMode how;
  switch (rotation) {
    case 90: how = libyuv::kRotate90; break;
    case 180: how = libyuv::kRotate180; break;
    case 270: how = libyuv::kRotate270; break;
    default: return;
  }
  if (!has_pixels()) return;
  const bool swap_sides = rotation != 180;
  const uint32_t nw = swap_sides ? height : width;
  const uint32_t nh = swap_sides ? width : height;
  const uint32_t ys = align16(nw);
  const uint32_t cs = align16(nw / 2);
  std::unique_ptr<uint8_t[]> ny(
      new (std::nothrow) uint8_t[static_cast<size_t>(ys) * nh]);
  std::unique_ptr<uint8_t[]> nu(
      new (std::nothrow) uint8_t[static_cast<size_t>(cs * chroma_alloc_rows(nh))]);
  std::unique_ptr<uint8_t[]> nv(
      new (std::nothrow) uint8_t[static_cast<size_t>(cs * chroma_alloc_rows(nh))]);
  if (!ny || !nu || !nv) return;
  libyuv::I420Rotate(y_plane, static_cast<int>(y_stride), u_plane,
                     static_cast<int>(u_stride), v_plane,
                     static_cast<int>(v_stride), ny.get(), static_cast<int>(ys),
                     nu.get(), static_cast<int>(cs), nv.get(),
                     static_cast<int>(cs), static_cast<int>(width),
                     static_cast<int>(height), how);
  release();
  // Borrowed planes stay with their owner; the new ones are ours.
  if (mode == BUFFER_MODE_BORROWED) mode = BUFFER_MODE_OWNED;
  y_plane = ny.release();
  u_plane = nu.release();
  v_plane = nv.release();
  y_stride = ys;
  u_stride = cs;
  v_stride = cs;
  width = nw;
  height = nh;
  rotation = 0;
}

int video_frame::saveToFile(const char* path) const {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  if (y_plane != nullptr) {
    std::fwrite(y_plane, 1, static_cast<size_t>(y_stride) * height, f);
  }
  if (u_plane != nullptr) {
    std::fwrite(u_plane, 1, static_cast<size_t>(u_stride) * height / 2, f);
  }
  if (v_plane != nullptr) {
    std::fwrite(v_plane, 1, static_cast<size_t>(v_stride) * height / 2, f);
  }
  return std::fclose(f);
}

void video_frame::render_scaled_frame_internal(const video_frame& src) {
  if (!has_pixels() || !src.has_pixels()) return;
  const int dw = static_cast<int>((width + 1) & ~1u);
  const int dh = static_cast<int>(height & ~1u);
  libyuv::I420Scale(src.y_plane, static_cast<int>(src.y_stride), src.u_plane,
                    static_cast<int>(src.u_stride), src.v_plane,
                    static_cast<int>(src.v_stride), static_cast<int>(src.width),
                    static_cast<int>(src.height), y_plane,
                    static_cast<int>(y_stride), u_plane,
                    static_cast<int>(u_stride), v_plane,
                    static_cast<int>(v_stride), dw, dh, libyuv::kFilterBox);
}

void video_frame::fill_region(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              uint32_t rgb) {
  if (!has_pixels() || x >= width || y >= height) return;
  w = std::min(w, width - x);
  h = std::min(h, height - y);
  const double r = (rgb >> 16) & 0xFF;
  const double g = (rgb >> 8) & 0xFF;
  const double b = rgb & 0xFF;
  const uint8_t yv = to_byte(0.299 * r + 0.587 * g + 0.114 * b);
  const uint8_t uv = to_byte(-0.1687 * r - 0.3313 * g + 0.5 * b + 128);
  const uint8_t vv = to_byte(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
  for (uint32_t row = y; row < y + h; ++row) {
    std::memset(y_plane + static_cast<size_t>(row) * y_stride + x, yv, w);
  }
  const uint32_t cy = y / 2;
  for (uint32_t row = cy; row < cy + h / 2; ++row) {
    std::memset(u_plane + static_cast<size_t>(row) * u_stride + x / 2, uv,
                w / 2);
    std::memset(v_plane + static_cast<size_t>(row) * v_stride + x / 2, vv,
                w / 2);
  }
}

bool video_frame::blend_frame(double alpha, uint32_t x, uint32_t y,
                              const video_frame& src) {
  if (x >= width || y >= height) return false;
  const double a = alpha * 256;
  int opacity;
  if (a >= 255) {
    opacity = 255;
  } else if (a >= 1) {
    opacity = static_cast<int>(a);
  } else {
    return true;  // fully transparent (also NaN and negative alpha)
  }
  if (!has_pixels() || !src.has_pixels()) return true;

  const uint32_t cw = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{x} + src.width, width) - x);
  const uint32_t ch = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{y} + src.height, height) - y);
  // Rounding up to even may read one column past src's width (inside its
  // row padding) but never writes past this frame's right edge.
  const uint64_t src_room = min3(src.y_stride, uint64_t{src.u_stride} * 2,
                                 uint64_t{src.v_stride} * 2);
  const uint32_t bw = even_width(cw, std::min<uint64_t>(width - x, src_room));
  const uint32_t bh = ch & ~1u;
  if (bw == 0 || bh == 0) return true;

  video_frame dst = view(x, y, bw, bh);
  if (opacity == 255) {
    libyuv::CopyPlane(src.y_plane, static_cast<int>(src.y_stride), dst.y_plane,
                      static_cast<int>(y_stride), static_cast<int>(bw),
                      static_cast<int>(bh));
    // Chroma covers exactly the copied luma rectangle.
    libyuv::CopyPlane(src.u_plane, static_cast<int>(src.u_stride), dst.u_plane,
                      static_cast<int>(u_stride), static_cast<int>(bw / 2),
                      static_cast<int>(bh / 2));
    libyuv::CopyPlane(src.v_plane, static_cast<int>(src.v_stride), dst.v_plane,
                      static_cast<int>(v_stride), static_cast<int>(bw / 2),
                      static_cast<int>(bh / 2));
    return true;
  }

  video_frame background(0, bw, bh, y_stride, u_stride, v_stride, dst.y_plane,
                         dst.u_plane, dst.v_plane, BUFFER_MODE_OWNED);
  std::vector<uint8_t> alpha_row(std::max<size_t>(y_stride, bw),
                                 static_cast<uint8_t>(opacity));
  libyuv::I420Blend(
      src.y_plane, static_cast<int>(src.y_stride), src.u_plane,
      static_cast<int>(src.u_stride), src.v_plane,
      static_cast<int>(src.v_stride), background.y_plane,
      static_cast<int>(background.y_stride), background.u_plane,
      static_cast<int>(background.u_stride), background.v_plane,
      static_cast<int>(background.v_stride), alpha_row.data(), 0, dst.y_plane,
      static_cast<int>(y_stride), dst.u_plane, static_cast<int>(u_stride),
      dst.v_plane, static_cast<int>(v_stride), static_cast<int>(bw),
      static_cast<int>(bh));
  return true;
}

void video_frame::render_scaled_frame_fit(const video_frame& src, uint32_t x,
                                          uint32_t y, uint32_t w, uint32_t h,
                                          double alpha) {
  if (!src.has_pixels() || !has_pixels() || w == 0 || h == 0) return;
  const double rw = static_cast<double>(w) / src.width;
  const double rh = static_cast<double>(h) / src.height;
  uint32_t pw, ph, x0, y0;
  if (rh >= rw) {
    pw = w;
    ph = static_cast<uint32_t>(
        std::min<double>(h, std::trunc(rw * src.height)));
    x0 = 0;
    y0 = (h - ph) / 2;
  } else {
    pw = static_cast<uint32_t>(
        std::min<double>(w, std::trunc(rh * src.width)));
    ph = h;
    x0 = (w - pw) / 2;
    y0 = 0;
  }
  const uint64_t px = uint64_t{x} + x0;
  const uint64_t py = uint64_t{y} + y0;
  if (px >= width || py >= height) return;
  if (alpha > kOpaqueAlpha && contains(px, py, pw, ph)) {
    // Keep the scaler's even width inside this frame.
    const uint32_t vw =
        (pw & 1u) && px + pw + 1 > width ? pw - 1 : pw;
    video_frame target = view(static_cast<uint32_t>(px),
                              static_cast<uint32_t>(py), vw, ph);
    target.render_scaled_frame_internal(src);
    return;
  }
  // Translucent, or a rectangle reaching outside this frame: go through a
  // picture of our own and the clipping blend.
  video_frame picture(pw, ph);
  picture.render_scaled_frame_internal(src);
  blend_frame(alpha, static_cast<uint32_t>(px), static_cast<uint32_t>(py),
              picture);
}

void video_frame::render_scaled_frame_crop(const video_frame& src, uint32_t x,
                                           uint32_t y, uint32_t w, uint32_t h,
                                           double alpha) {
  if (!src.has_pixels() || !has_pixels() || w == 0 || h == 0) return;
  if (x >= width || y >= height) return;
  const double rw = static_cast<double>(w) / src.width;
  const double rh = static_cast<double>(h) / src.height;
  video_frame part(0);
  if (rw >= rh) {
    const uint32_t rows = static_cast<uint32_t>(
        std::min<double>(src.height, std::trunc(rh / rw * src.height)));
    const uint32_t d = src.height - rows;
    part = video_frame(0, src.width, rows, src.y_stride, src.u_stride,
                       src.v_stride,
                       src.y_plane + static_cast<size_t>(d / 2) * src.y_stride,
                       src.u_plane + static_cast<size_t>(d / 4) * src.u_stride,
                       src.v_plane + static_cast<size_t>(d / 4) * src.v_stride,
                       BUFFER_MODE_BORROWED);
  } else {
    const uint32_t cols = static_cast<uint32_t>(
        std::min<double>(src.width, std::trunc(rw / rh * src.width)));
    const uint32_t d = src.width - cols;
    part = video_frame(0, cols, src.height, src.y_stride, src.u_stride,
                       src.v_stride, src.y_plane + d / 2, src.u_plane + d / 4,
                       src.v_plane + d / 4, BUFFER_MODE_BORROWED);
  }
  uint32_t vw = 0;
  if (crop_overwrites(x, y, w, h, alpha, &vw)) {
    video_frame target = view(x, y, vw, h);
    target.render_scaled_frame_internal(part);
    return;
  }
  video_frame picture(w, h);
  picture.render_scaled_frame_internal(part);
  blend_frame(alpha, x, y, picture);
}

bool video_frame::crop_overwrites(uint32_t x, uint32_t y, uint32_t w, uint32_t h, double alpha,
                                  uint32_t* drawn_w) const {
  if (!(alpha > kOpaqueAlpha) || !contains(x, y, w, h)) return false;
  *drawn_w = (w & 1u) && uint64_t{x} + w + 1 > width ? w - 1 : w;
  return true;
}

void video_frame::render_scaled_frame(const video_frame& src, uint32_t x,
                                      uint32_t y, uint32_t w, uint32_t h,
                                      double alpha,
                                      video_frame_render_mode render_mode) {
  if (render_mode == VIDEO_FRAME_RENDER_MODE_FIT) {
    render_scaled_frame_fit(src, x, y, w, h, alpha);
  } else {
    render_scaled_frame_crop(src, x, y, w, h, alpha);
  }
}

bool video_frame::render_scaled_frame_fit_alpha(const video_frame& src,
                                                uint32_t x, uint32_t y,
                                                uint32_t w, uint32_t h,
                                                const uint8_t* alpha_plane) {
  // 64-bit so an offset near 2^32 cannot wrap past the test.
  if (uint64_t{x} + 20 > width || uint64_t{y} + 20 > height) return false;
  if (!has_pixels() || !src.has_pixels() || alpha_plane == nullptr) {
    return false;
  }
  const uint32_t cw = static_cast<uint32_t>(
      min3(w, width - x, src.width));
  const uint32_t ch = static_cast<uint32_t>(
      min3(h, height - y, src.height));
  const uint64_t src_room = min3(src.y_stride, uint64_t{src.u_stride} * 2,
                                 uint64_t{src.v_stride} * 2);
  const uint32_t bw = even_width(cw, std::min<uint64_t>(width - x, src_room));
  const uint32_t bh = ch & ~1u;
  if (bw == 0 || bh == 0) return true;
  video_frame dst = view(x, y, bw, bh);
  libyuv::I420Blend(
      src.y_plane, static_cast<int>(src.y_stride), src.u_plane,
      static_cast<int>(src.u_stride), src.v_plane,
      static_cast<int>(src.v_stride), dst.y_plane, static_cast<int>(y_stride),
      dst.u_plane, static_cast<int>(u_stride), dst.v_plane,
      static_cast<int>(v_stride), alpha_plane, static_cast<int>(src.y_stride),
      dst.y_plane, static_cast<int>(y_stride), dst.u_plane,
      static_cast<int>(u_stride), dst.v_plane, static_cast<int>(v_stride),
      static_cast<int>(bw), static_cast<int>(bh));
  return true;
}

}  // namespace recording
}  // namespace tavro
