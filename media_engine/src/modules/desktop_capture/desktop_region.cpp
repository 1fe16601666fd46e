#include "modules/desktop_capture/desktop_region.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

#define REGION_CHECK(cond) TAVRO_ASSERT_AT(cond, #cond, __FILE__, __LINE__)

DesktopRegion::DesktopRegion(const DesktopRect& rect) { AddRect(rect); }

DesktopRegion::DesktopRegion(const DesktopRect* rects, int count) { AddRects(rects, count); }

DesktopRegion::DesktopRegion(const DesktopRegion& other) { *this = other; }

DesktopRegion& DesktopRegion::operator=(const DesktopRegion& other) {
  if (this == &other) return *this;
  Clear();
  for (const auto& entry : other.rows_) {
    rows_.insert(rows_.end(), {entry.first, new Row(*entry.second)});
  }
  return *this;
}

DesktopRegion::~DesktopRegion() { Clear(); }

bool DesktopRegion::Equals(const DesktopRegion& region) const {
  if (rows_.size() != region.rows_.size()) return false;
  for (auto a = rows_.begin(), b = region.rows_.begin(); a != rows_.end(); ++a, ++b) {
    if (a->first != b->first || a->second->top != b->second->top ||
        a->second->bottom != b->second->bottom || a->second->spans != b->second->spans) {
      return false;
    }
  }
  return true;
}

void DesktopRegion::Clear() {
  for (auto& entry : rows_) delete entry.second;
  rows_.clear();
}

void DesktopRegion::SetRect(const DesktopRect& rect) {
  Clear();
  AddRect(rect);
}

void DesktopRegion::AddRect(const DesktopRect& rect) {
  if (rect.is_empty()) return;
  int32_t top = rect.top;
  Rows::iterator row = rows_.upper_bound(top);
  while (top < rect.bottom) {
    if (row == rows_.end() || top < row->second->top) {
      // A gap: a new row up to the rectangle's bottom or the next row.
      int32_t bottom = rect.bottom;
      if (row != rows_.end() && row->second->top < rect.bottom) bottom = row->second->top;
      row = rows_.insert(row, {bottom, new Row(top, bottom)});
    } else if (top > row->second->top) {
      Row* split = row->second;
      REGION_CHECK(top <= split->bottom);
      Rows::iterator upper = rows_.insert(row, {top, new Row(split->top, top)});
      upper->second->spans = split->spans;
      split->top = top;
    }
    if (rect.bottom < row->second->bottom) {
      Row* split = row->second;
      Rows::iterator upper = rows_.insert(row, {rect.bottom, new Row(top, rect.bottom)});
      upper->second->spans = split->spans;
      split->top = rect.bottom;
      row = upper;
    }
    AddSpanToRow(row->second, rect.left, rect.right);
    top = row->second->bottom;
    MergeWithPrecedingRow(row);
    ++row;
  }
  if (row != rows_.end()) MergeWithPrecedingRow(row);
}

void DesktopRegion::AddRects(const DesktopRect* rects, int count) {
  for (int i = 0; i < count; ++i) AddRect(rects[i]);
}

void DesktopRegion::AddRegion(const DesktopRegion& region) {
  for (Iterator it(region); !it.IsAtEnd(); it.Advance()) AddRect(it.rect());
}

void DesktopRegion::Intersect(const DesktopRegion& region1, const DesktopRegion& region2) {
  Clear();
  Rows::const_iterator it1 = region1.rows_.begin(), end1 = region1.rows_.end();
  Rows::const_iterator it2 = region2.rows_.begin(), end2 = region2.rows_.end();
  while (it1 != end1 && it2 != end2) {
    if (it2->second->top < it1->second->top) {
      std::swap(it1, it2);
      std::swap(end1, end2);
    }
    if (it1->second->bottom <= it2->second->top) {
      ++it1;
      continue;
    }
    const int32_t top = it2->second->top;
    const int32_t bottom = std::min(it1->second->bottom, it2->second->bottom);
    Rows::iterator new_row = rows_.insert(rows_.end(), {bottom, new Row(top, bottom)});
    IntersectRows(it1->second->spans, it2->second->spans, &new_row->second->spans);
    if (new_row->second->spans.empty()) {
      delete new_row->second;
      rows_.erase(new_row);
    } else {
      MergeWithPrecedingRow(new_row);
    }
    if (it1->second->bottom == bottom) ++it1;
    if (it2->second->bottom == bottom) ++it2;
  }
}

void DesktopRegion::IntersectWith(const DesktopRegion& region) {
  DesktopRegion old;
  Swap(&old);
  Intersect(old, region);
}

void DesktopRegion::IntersectWith(const DesktopRect& rect) { IntersectWith(DesktopRegion(rect)); }

void DesktopRegion::Subtract(const DesktopRegion& region) {
  if (region.rows_.empty()) return;
  Rows::const_iterator row_b = region.rows_.begin();
  int32_t top = row_b->second->top;
  Rows::iterator row_a = rows_.upper_bound(top);
  while (row_a != rows_.end()) {
    if (row_b == region.rows_.end()) {
      MergeWithPrecedingRow(row_a);
      break;
    }
    if (row_a->second->bottom <= top) {
      MergeWithPrecedingRow(row_a);
      ++row_a;
      continue;
    }
    if (top > row_a->second->top) {
      Row* split = row_a->second;
      REGION_CHECK(top <= split->bottom);
      Rows::iterator upper = rows_.insert(row_a, {top, new Row(split->top, top)});
      upper->second->spans = split->spans;
      split->top = top;
      // The upper part keeps its spans and is not visited again; it may
      // equal the row just left unchanged above it.
      MergeWithPrecedingRow(upper);
    } else if (top < row_a->second->top) {
      top = row_a->second->top;
      if (top >= row_b->second->bottom) {
        ++row_b;
        if (row_b != region.rows_.end()) top = row_b->second->top;
        continue;
      }
    }
    if (row_b->second->bottom < row_a->second->bottom) {
      Row* split = row_a->second;
      const int32_t bottom = row_b->second->bottom;
      Rows::iterator upper = rows_.insert(row_a, {bottom, new Row(top, bottom)});
      upper->second->spans = split->spans;
      split->top = bottom;
      row_a = upper;
    }
    RowSpanSet new_spans;
    SubtractRows(row_a->second->spans, row_b->second->spans, &new_spans);
    new_spans.swap(row_a->second->spans);
    top = row_a->second->bottom;
    if (top >= row_b->second->bottom) {
      ++row_b;
      if (row_b != region.rows_.end()) top = row_b->second->top;
    }
    if (row_a->second->spans.empty()) {
      Rows::iterator next = std::next(row_a);
      delete row_a->second;
      rows_.erase(row_a);
      row_a = next;
    } else {
      MergeWithPrecedingRow(row_a);
      ++row_a;
    }
  }
}

void DesktopRegion::Subtract(const DesktopRect& rect) { Subtract(DesktopRegion(rect)); }

void DesktopRegion::Translate(int32_t dx, int32_t dy) {
  Rows moved;
  for (auto& entry : rows_) {
    Row* row = entry.second;
    row->top += dy;
    row->bottom += dy;
    if (dx != 0) {
      for (RowSpan& span : row->spans) {
        span.left += dx;
        span.right += dx;
      }
    }
    if (dy != 0) moved.insert(moved.end(), {row->bottom, row});
  }
  if (dy != 0) rows_.swap(moved);
}

void DesktopRegion::Swap(DesktopRegion* region) { rows_.swap(region->rows_); }

void DesktopRegion::MergeWithPrecedingRow(Rows::iterator row) {
  REGION_CHECK(row != rows_.end());
  if (row == rows_.begin()) return;
  Rows::iterator previous = std::prev(row);
  if (previous->second->bottom == row->second->top &&
      previous->second->spans == row->second->spans) {
    row->second->top = previous->second->top;
    delete previous->second;
    rows_.erase(previous);
  }
}

void DesktopRegion::AddSpanToRow(Row* row, int32_t left, int32_t right) {
  RowSpanSet& spans = row->spans;
  if (spans.empty() || spans.back().right < left) {
    spans.push_back(RowSpan(left, right));
    return;
  }
  RowSpanSet::iterator start = std::lower_bound(
      spans.begin(), spans.end(), left, [](const RowSpan& s, int32_t v) { return s.right < v; });
  RowSpanSet::iterator end = std::upper_bound(
      start, spans.end(), right, [](int32_t v, const RowSpan& s) { return v < s.left; });
  if (end == start) {
    spans.insert(start, RowSpan(left, right));
    return;
  }
  start->left = std::min(left, start->left);
  start->right = std::max(right, std::prev(end)->right);
  spans.erase(start + 1, end);
}

bool DesktopRegion::IsSpanInRow(const Row& row, const RowSpan& span) {
  RowSpanSet::const_iterator it =
      std::lower_bound(row.spans.begin(), row.spans.end(), span.left,
                       [](const RowSpan& s, int32_t v) { return s.left < v; });
  return it != row.spans.end() && *it == span;
}

void DesktopRegion::IntersectRows(const RowSpanSet& set1, const RowSpanSet& set2,
                                  RowSpanSet* output) {
  REGION_CHECK(!set1.empty() && !set2.empty());
  RowSpanSet::const_iterator it1 = set1.begin(), end1 = set1.end();
  RowSpanSet::const_iterator it2 = set2.begin(), end2 = set2.end();
  while (it1 != end1 && it2 != end2) {
    if (it2->left < it1->left) {
      std::swap(it1, it2);
      std::swap(end1, end2);
    }
    if (it1->right <= it2->left) {
      ++it1;
      continue;
    }
    const int32_t right = std::min(it1->right, it2->right);
    output->push_back(RowSpan(it2->left, right));
    const bool advance1 = it1->right == right;
    const bool advance2 = it2->right == right;
    if (advance1) ++it1;
    if (advance2) ++it2;
  }
}

void DesktopRegion::SubtractRows(const RowSpanSet& set_a, const RowSpanSet& set_b,
                                 RowSpanSet* output) {
  REGION_CHECK(!set_a.empty() && !set_b.empty());
  RowSpanSet::const_iterator b = set_b.begin();
  for (const RowSpan& a : set_a) {
    if (b == set_b.end() || a.right < b->left) {
      output->push_back(a);
      continue;
    }
    int32_t pos = a.left;
    while (b != set_b.end() && b->left < a.right) {
      if (b->left > pos) output->push_back(RowSpan(pos, b->left));
      if (b->right > pos) {
        pos = b->right;
        if (pos >= a.right) break;
      }
      ++b;
    }
    if (pos < a.right) output->push_back(RowSpan(pos, a.right));
  }
}

DesktopRegion::Iterator::Iterator(const DesktopRegion& target)
    : region_(target), row_(target.rows_.begin()), previous_row_(target.rows_.end()) {
  if (!IsAtEnd()) {
    REGION_CHECK(!row_->second->spans.empty());
    row_span_ = row_->second->spans.begin();
    UpdateCurrentRect();
  }
}

bool DesktopRegion::Iterator::IsAtEnd() const { return row_ == region_.rows_.end(); }

void DesktopRegion::Iterator::Advance() {
  REGION_CHECK(!IsAtEnd());
  while (true) {
    ++row_span_;
    if (row_span_ == row_->second->spans.end()) {
      previous_row_ = row_;
      ++row_;
      if (row_ != region_.rows_.end()) {
        REGION_CHECK(!row_->second->spans.empty());
        row_span_ = row_->second->spans.begin();
      }
    }
    if (IsAtEnd()) return;
    // Already returned as part of a taller rectangle.
    if (previous_row_ != region_.rows_.end() &&
        previous_row_->second->bottom == row_->second->top &&
        IsSpanInRow(*previous_row_->second, *row_span_)) {
      continue;
    }
    break;
  }
  UpdateCurrentRect();
}

void DesktopRegion::Iterator::UpdateCurrentRect() {
  int32_t bottom = row_->second->bottom;
  Rows::const_iterator below = row_;
  while (true) {
    ++below;
    if (below == region_.rows_.end() || below->second->top != bottom ||
        !IsSpanInRow(*below->second, *row_span_)) {
      break;
    }
    bottom = below->second->bottom;
  }
  rect_ = DesktopRect(row_span_->left, row_->second->top, row_span_->right, bottom);
}

}  // namespace TavroRTC
