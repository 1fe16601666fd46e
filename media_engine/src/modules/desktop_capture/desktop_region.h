// A union of rectangles in one canonical banded form: rows sorted by their
// bottom, each with sorted, disjoint, non-touching x-spans; touching rows
// never hold equal spans. Equal pixel sets therefore have equal rows.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "modules/desktop_capture/desktop_geometry.h"

namespace TavroRTC {

class DesktopRegion {
 public:
  struct RowSpan {
    RowSpan(int32_t l, int32_t r) : left(l), right(r) {}
    bool operator==(const RowSpan& o) const { return left == o.left && right == o.right; }
    int32_t left;
    int32_t right;
  };
  typedef std::vector<RowSpan> RowSpanSet;

  struct Row {
    Row(int32_t t, int32_t b) : top(t), bottom(b) {}
    int32_t top;
    int32_t bottom;
    RowSpanSet spans;
  };
  // Keyed by each row's bottom.
  typedef std::map<int32_t, Row*> Rows;

  // Walks the region's rectangles; the region must not change meanwhile.
  class Iterator {
   public:
    explicit Iterator(const DesktopRegion& target);
    bool IsAtEnd() const;
    void Advance();
    const DesktopRect& rect() const { return rect_; }

   private:
    void UpdateCurrentRect();

    const DesktopRegion& region_;
    Rows::const_iterator row_;
    Rows::const_iterator previous_row_;  // rows end: none
    RowSpanSet::const_iterator row_span_;
    DesktopRect rect_;
  };

  DesktopRegion() = default;
  explicit DesktopRegion(const DesktopRect& rect);
  DesktopRegion(const DesktopRect* rects, int count);
  DesktopRegion(const DesktopRegion& other);
  DesktopRegion& operator=(const DesktopRegion& other);
  ~DesktopRegion();

  bool is_empty() const { return rows_.empty(); }
  const Rows& rows() const { return rows_; }
  bool Equals(const DesktopRegion& region) const;

  void Clear();
  void SetRect(const DesktopRect& rect);
  void AddRect(const DesktopRect& rect);
  void AddRects(const DesktopRect* rects, int count);
  void AddRegion(const DesktopRegion& region);
  // Replaces this region by the intersection of the two.
  void Intersect(const DesktopRegion& region1, const DesktopRegion& region2);
  void IntersectWith(const DesktopRegion& region);
  void IntersectWith(const DesktopRect& rect);
  void Subtract(const DesktopRegion& region);
  void Subtract(const DesktopRect& rect);
  void Translate(int32_t dx, int32_t dy);
  void Swap(DesktopRegion* region);

 private:
  void MergeWithPrecedingRow(Rows::iterator row);
  static void AddSpanToRow(Row* row, int32_t left, int32_t right);
  static bool IsSpanInRow(const Row& row, const RowSpan& span);
  static void IntersectRows(const RowSpanSet& set1, const RowSpanSet& set2, RowSpanSet* output);
  static void SubtractRows(const RowSpanSet& set_a, const RowSpanSet& set_b, RowSpanSet* output);

  Rows rows_;
};

}  // namespace TavroRTC
