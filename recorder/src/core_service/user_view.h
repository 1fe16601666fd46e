// One user's region of the mixed canvas.
#pragma once

#include <cstdint>
#include <string>

namespace tavro {
namespace recording {

// The customised layout draws 0 as crop and any other value as fit.
enum render_mode : int32_t {
  RENDER_MODE_CROP = 0,
  RENDER_MODE_FIT = 1,
};

struct user_view {
  user_view(uint32_t uid, render_mode mode, int32_t number, double alpha);

  // Each value clamped into [0, 1]; NaN becomes 0.
  void set_render_region(double x, double y, double width, double height);
  bool is_full_screen() const;
  void swap(user_view& other) noexcept;

  uint32_t uid;
  int32_t number;  // carried along unchanged
  render_mode mode;
  double alpha;
  // Region as fractions of the canvas.
  double x;
  double y;
  double width;
  double height;
  std::string label;  // the compositor's own text
};

inline void swap(user_view& a, user_view& b) noexcept { a.swap(b); }

}  // namespace recording
}  // namespace tavro
