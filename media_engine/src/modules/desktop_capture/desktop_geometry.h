// Points, sizes and half-open rectangles of desktop pictures.
#pragma once

#include <algorithm>
#include <cstdint>

namespace TavroRTC {

struct DesktopVector {
  int32_t x = 0;
  int32_t y = 0;
  DesktopVector() = default;
  DesktopVector(int32_t x_value, int32_t y_value) : x(x_value), y(y_value) {}
  void set(int32_t x_value, int32_t y_value) {
    x = x_value;
    y = y_value;
  }
};

struct DesktopSize {
  int32_t width = 0;
  int32_t height = 0;
  DesktopSize() = default;
  DesktopSize(int32_t w, int32_t h) : width(w), height(h) {}
  void set(int32_t w, int32_t h) {
    width = w;
    height = h;
  }
};

// Holds left <= x < right, top <= y < bottom.
struct DesktopRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  DesktopRect() = default;
  DesktopRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool is_empty() const { return left >= right || top >= bottom; }
  bool equals(const DesktopRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool Contains(const DesktopVector& point) const {
    return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
  }
  // An empty result becomes (0, 0, 0, 0).
  void IntersectWith(const DesktopRect& o) {
    left = std::max(left, o.left);
    top = std::max(top, o.top);
    right = std::min(right, o.right);
    bottom = std::min(bottom, o.bottom);
    if (is_empty()) left = top = right = bottom = 0;
  }
  void Translate(int32_t dx, int32_t dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
};

}  // namespace TavroRTC
