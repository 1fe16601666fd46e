#include "core_service/user_view.h"

#include <utility>

namespace tavro {
namespace recording {

namespace {

double clamp_unit(double v) {
  if (v > 1) return 1;
  if (v >= 0) return v;
  return 0;  // below 0, or NaN
}

}  // namespace

user_view::user_view(uint32_t uid_value, render_mode mode_value,
                     int32_t number_value, double alpha_value)
    : uid(uid_value),
      number(number_value),
      mode(mode_value),
      alpha(alpha_value),
      x(0),
      y(0),
      width(1),
      height(1) {}

void user_view::set_render_region(double x_value, double y_value,
                                  double width_value, double height_value) {
  x = clamp_unit(x_value);
  y = clamp_unit(y_value);
  width = clamp_unit(width_value);
  height = clamp_unit(height_value);
}

bool user_view::is_full_screen() const {
  return x < 0.01 && y < 0.01 && width > 0.99 && height > 0.99;
}

void user_view::swap(user_view& other) noexcept {
  std::swap(uid, other.uid);
  std::swap(number, other.number);
  std::swap(mode, other.mode);
  std::swap(alpha, other.alpha);
  std::swap(x, other.x);
  std::swap(y, other.y);
  std::swap(width, other.width);
  std::swap(height, other.height);
  label.swap(other.label);
}

}  // namespace recording
}  // namespace tavro
