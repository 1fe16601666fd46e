// Planar I420 picture of the mixing path: the canvas the compositor draws
// into, the users' latest pictures, backgrounds and watermark pictures.
#pragma once

#include <cstdint>

namespace tavro {
namespace recording {

enum buffer_mode : int32_t {
  BUFFER_MODE_BORROWED = 0,  // planes belong to someone else; never released
  BUFFER_MODE_ADOPTED = 1,   // planes made elsewhere with new[]; released here
  BUFFER_MODE_OWNED = 2,     // planes allocated (and filled) by the frame
};

enum video_frame_render_mode : int32_t {
  VIDEO_FRAME_RENDER_MODE_CROP = 0,  // every value but FIT crops
  VIDEO_FRAME_RENDER_MODE_FIT = 1,
};

// Row r of Y starts r * y_stride bytes into Y; U and V hold height / 2 rows
// of width / 2 bytes. Pixel (x, y) maps to chroma (x / 2, y / 2).
class video_frame {
 public:
  // Empty owned frame: no planes, zero sizes.
  explicit video_frame(int32_t rotation = 0);
  // Owned planes with 16-byte aligned strides; contents uninitialised.
  video_frame(uint32_t width, uint32_t height);
  // Modes 0 and 1 keep the given planes and strides; mode 2 copies the
  // non-null planes into new ones of its own.
  video_frame(int32_t rotation, uint32_t width, uint32_t height,
              uint32_t y_stride, uint32_t u_stride, uint32_t v_stride,
              uint8_t* y, uint8_t* u, uint8_t* v, buffer_mode mode);
  ~video_frame();

  video_frame(const video_frame&) = delete;
  video_frame& operator=(const video_frame&) = delete;
  video_frame(video_frame&& other) noexcept;
  video_frame& operator=(video_frame&& other) noexcept;

  void swap(video_frame& other) noexcept;

  // The owning copy of these planes (as the mode-2 constructor makes it),
  // written into this frame's own planes when they already have that
  // layout: a stream of same-sized pictures allocates once.
  void copy_in(int32_t rotation, uint32_t width, uint32_t height,
               uint32_t y_stride, uint32_t u_stride, uint32_t v_stride,
               const uint8_t* y, const uint8_t* u, const uint8_t* v);

  // True when the frame has pixels and all three planes.
  bool has_pixels() const;
  // Whether a cropped picture drawn at (x, y, w, h) with `alpha` overwrites
  // the region in place instead of blending; `drawn_w` is the width it then
  // writes (the scaler keeps an even width inside the frame).
  bool crop_overwrites(uint32_t x, uint32_t y, uint32_t w, uint32_t h, double alpha, uint32_t* drawn_w) const;

  // Turns a picture with rotation 90/180/270 upright in new planes; any
  // other rotation, or a failed allocation, leaves the frame as it is.
  void rotate_back();

  // Dumps the three planes, row padding included. Returns fclose's result,
  // or 0 when the file cannot be opened.
  int saveToFile(const char* path) const;

  // Box-scales src over this whole frame.
  void render_scaled_frame_internal(const video_frame& src);

  // Paints a rectangle with 0xRRGGBB (clipped to the frame).
  void fill_region(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                   uint32_t rgb);

  // Draws src at (x, y) with a constant opacity, clipped to this frame.
  // False when (x, y) lies outside the frame.
  bool blend_frame(double alpha, uint32_t x, uint32_t y,
                   const video_frame& src);

  void render_scaled_frame_fit(const video_frame& src, uint32_t x, uint32_t y,
                               uint32_t w, uint32_t h, double alpha);
  void render_scaled_frame_crop(const video_frame& src, uint32_t x,
                                uint32_t y, uint32_t w, uint32_t h,
                                double alpha);
  void render_scaled_frame(const video_frame& src, uint32_t x, uint32_t y,
                           uint32_t w, uint32_t h, double alpha,
                           video_frame_render_mode mode);

  // Blends the unscaled top-left part of src with a per-pixel alpha plane
  // (row stride = src's Y stride). False when fewer than 20 pixels of this
  // frame lie right of x or below y.
  bool render_scaled_frame_fit_alpha(const video_frame& src, uint32_t x,
                                     uint32_t y, uint32_t w, uint32_t h,
                                     const uint8_t* alpha_plane);

  buffer_mode mode;
  int32_t rotation;
  uint32_t width;
  uint32_t height;
  uint8_t* y_plane;
  uint8_t* u_plane;
  uint8_t* v_plane;
  uint32_t y_stride;
  uint32_t u_stride;
  uint32_t v_stride;

 private:
  void release();
  // A borrowed view of the w x h region at (x, y).
  video_frame view(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const;
  bool contains(uint64_t x, uint64_t y, uint64_t w, uint64_t h) const;
};

inline void swap(video_frame& a, video_frame& b) noexcept { a.swap(b); }

}  // namespace recording
}  // namespace tavro
