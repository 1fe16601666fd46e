// Regions against their stored rows, their rectangles, and a pixel model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "modules/desktop_capture/desktop_region.h"

namespace TavroRTC {
namespace {

// A row as (top, bottom, {left, right, ...}).
struct RowText {
  int32_t top, bottom;
  std::vector<int32_t> spans;
  bool operator==(const RowText& o) const {
    return top == o.top && bottom == o.bottom && spans == o.spans;
  }
};

std::vector<RowText> RowsOf(const DesktopRegion& region) {
  std::vector<RowText> rows;
  for (const auto& entry : region.rows()) {
    RowText row{entry.second->top, entry.second->bottom, {}};
    for (const auto& span : entry.second->spans) {
      row.spans.push_back(span.left);
      row.spans.push_back(span.right);
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::vector<int32_t>> RectsOf(const DesktopRegion& region) {
  std::vector<std::vector<int32_t>> rects;
  for (DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) {
    rects.push_back({it.rect().left, it.rect().top, it.rect().right, it.rect().bottom});
  }
  return rects;
}

DesktopRegion Of(std::initializer_list<DesktopRect> rects) {
  std::vector<DesktopRect> list(rects);
  return DesktopRegion(list.data(), static_cast<int>(list.size()));
}

TEST(DesktopRect, IntersectTranslateContain) {
  DesktopRect a(0, 0, 10, 10);
  a.IntersectWith(DesktopRect(5, 5, 20, 20));
  EXPECT_TRUE(a.equals(DesktopRect(5, 5, 10, 10)));
  DesktopRect disjoint(0, 0, 10, 10);
  disjoint.IntersectWith(DesktopRect(20, 20, 30, 30));
  EXPECT_TRUE(disjoint.equals(DesktopRect(0, 0, 0, 0)));
  a.Translate(-5, 2);
  EXPECT_TRUE(a.equals(DesktopRect(0, 7, 5, 12)));
  EXPECT_TRUE(a.Contains(DesktopVector(0, 7)));
  EXPECT_FALSE(a.Contains(DesktopVector(5, 7))) << "right edge is outside";
  EXPECT_FALSE(a.Contains(DesktopVector(0, 12)));
}

TEST(DesktopRegion, AddingRectanglesGivesTheCanonicalRows) {
  struct Case {
    const char* name;
    std::vector<DesktopRect> rects;
    std::vector<RowText> rows;
    std::vector<std::vector<int32_t>> iterated;
  } cases[] = {
      {"empty rectangles", {{0, 0, 0, 10}, {0, 5, 10, 5}}, {}, {}},
      {"touching spans merge", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 10, {0, 20}}}, {{0, 0, 20, 10}}},
      {"touching rows merge", {{0, 0, 10, 10}, {0, 10, 10, 20}}, {{0, 20, {0, 10}}}, {{0, 0, 10, 20}}},
      {"overlap makes three rows",
       {{0, 0, 10, 10}, {5, 5, 15, 15}},
       {{0, 5, {0, 10}}, {5, 10, {0, 15}}, {10, 15, {5, 15}}},
       {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}},
      {"L shape",
       {{0, 0, 10, 20}, {0, 10, 20, 20}},
       {{0, 10, {0, 10}}, {10, 20, {0, 20}}},
       {{0, 0, 10, 10}, {0, 10, 20, 20}}},
      {"a span continued below is returned once",
       {{0, 0, 10, 20}, {20, 10, 30, 20}},
       {{0, 10, {0, 10}}, {10, 20, {0, 10, 20, 30}}},
       {{0, 0, 10, 20}, {20, 10, 30, 20}}},
      {"a rectangle filling the gap joins three spans",
       {{0, 0, 5, 5}, {10, 0, 15, 5}, {20, 0, 25, 5}, {3, 0, 22, 5}},
       {{0, 5, {0, 25}}},
       {{0, 0, 25, 5}}},
  };
  for (const Case& c : cases) {
    DesktopRegion region(c.rects.data(), static_cast<int>(c.rects.size()));
    EXPECT_EQ(c.rows.size(), RowsOf(region).size()) << c.name;
    EXPECT_TRUE(c.rows == RowsOf(region)) << c.name;
    EXPECT_EQ(c.iterated, RectsOf(region)) << c.name;
    for (const auto& entry : region.rows()) EXPECT_EQ(entry.first, entry.second->bottom) << c.name;
  }
}

TEST(DesktopRegion, SubtractAndIntersect) {
  DesktopRegion region = Of({{0, 0, 30, 10}});
  region.Subtract(DesktopRegion());
  EXPECT_TRUE(region.Equals(Of({{0, 0, 30, 10}})));
  region.Subtract(DesktopRect(10, 0, 20, 10));
  EXPECT_TRUE((std::vector<RowText>{{0, 10, {0, 10, 20, 30}}}) == RowsOf(region));
  region.Subtract(DesktopRect(-5, -5, 40, 40));
  EXPECT_TRUE(region.is_empty());

  // A row split at the bottom of one subtracted row and at the top of the
  // next, untouched in between, comes back as one row.
  DesktopRegion split = Of({{0, 30, 40, 48}});
  split.Subtract(Of({{60, 15, 62, 31}, {46, 33, 63, 40}}));
  EXPECT_TRUE(split.Equals(Of({{0, 30, 40, 48}})));
  EXPECT_EQ(1u, split.rows().size());
  DesktopRegion notch = Of({{0, 30, 50, 48}});
  notch.Subtract(Of({{60, 15, 62, 31}, {46, 33, 63, 40}}));
  EXPECT_TRUE((std::vector<RowText>{{30, 33, {0, 50}}, {33, 40, {0, 46}}, {40, 48, {0, 50}}}) ==
              RowsOf(notch));

  DesktopRegion a = Of({{0, 0, 10, 10}});
  a.IntersectWith(DesktopRegion());
  EXPECT_TRUE(a.is_empty());
  DesktopRegion b = Of({{0, 0, 10, 10}});
  b.IntersectWith(DesktopRect(20, 20, 30, 30));
  EXPECT_TRUE(b.is_empty());
  DesktopRegion c = Of({{0, 0, 10, 10}, {20, 0, 30, 10}});
  c.IntersectWith(DesktopRect(5, 5, 25, 20));
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{5, 5, 10, 10}, {20, 5, 25, 10}}), RectsOf(c));
}

TEST(DesktopRegion, TranslateRekeysOnlyWhenRowsMove) {
  DesktopRegion region = Of({{0, 0, 10, 10}, {5, 10, 20, 30}});
  region.Translate(7, 0);
  EXPECT_TRUE((std::vector<RowText>{{0, 10, {7, 17}}, {10, 30, {12, 27}}}) == RowsOf(region));
  region.Translate(0, -4);
  EXPECT_TRUE((std::vector<RowText>{{-4, 6, {7, 17}}, {6, 26, {12, 27}}}) == RowsOf(region));
  for (const auto& entry : region.rows()) EXPECT_EQ(entry.first, entry.second->bottom);
}

TEST(DesktopRegion, CopiesAreDeepAndSwapExchanges) {
  DesktopRegion a = Of({{0, 0, 10, 10}});
  DesktopRegion b(a);
  DesktopRegion c;
  c = a;
  a.AddRect(DesktopRect(0, 10, 10, 20));
  EXPECT_TRUE(b.Equals(Of({{0, 0, 10, 10}})));
  EXPECT_TRUE(c.Equals(b));
  b.Swap(&a);
  EXPECT_TRUE(b.Equals(Of({{0, 0, 10, 20}})));
  EXPECT_TRUE(a.Equals(c));
  DesktopRegion sum;
  sum.AddRegion(b);
  sum.AddRegion(Of({{10, 0, 20, 20}}));
  EXPECT_TRUE(sum.Equals(Of({{0, 0, 20, 20}})));
  sum.SetRect(DesktopRect(1, 1, 2, 2));
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{1, 1, 2, 2}}), RectsOf(sum));
}

// --- Seeded sequences against a pixel model ---

using Pixels = std::set<std::pair<int32_t, int32_t>>;  // (y, x)

Pixels PixelsOf(const DesktopRect& r) {
  Pixels p;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) p.insert({y, x});
  return p;
}

// Pixels the region's rectangles cover; false when two rectangles overlap.
bool RegionPixels(const DesktopRegion& region, Pixels* out) {
  size_t total = 0;
  for (DesktopRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) {
    const DesktopRect& r = it.rect();
    if (r.is_empty()) return false;
    total += static_cast<size_t>(r.width()) * r.height();
    Pixels p = PixelsOf(r);
    out->insert(p.begin(), p.end());
  }
  return total == out->size();
}

testing::AssertionResult Canonical(const DesktopRegion& region) {
  const DesktopRegion::Row* previous = nullptr;
  for (const auto& entry : region.rows()) {
    const DesktopRegion::Row& row = *entry.second;
    if (entry.first != row.bottom || row.top >= row.bottom || row.spans.empty())
      return testing::AssertionFailure() << "bad row at " << row.top;
    for (size_t i = 0; i < row.spans.size(); ++i) {
      if (row.spans[i].left >= row.spans[i].right) return testing::AssertionFailure() << "empty span";
      if (i > 0 && row.spans[i - 1].right >= row.spans[i].left)
        return testing::AssertionFailure() << "spans touch in row " << row.top;
    }
    if (previous) {
      if (previous->bottom > row.top) return testing::AssertionFailure() << "rows overlap";
      if (previous->bottom == row.top && previous->spans == row.spans)
        return testing::AssertionFailure() << "unmerged rows at " << row.top;
    }
    previous = &row;
  }
  return testing::AssertionSuccess();
}

// The same pixels added as one-row runs in shuffled order.
DesktopRegion RebuiltFrom(const Pixels& pixels, std::mt19937& rng) {
  std::vector<DesktopRect> runs;
  for (auto it = pixels.begin(); it != pixels.end();) {
    const int32_t y = it->first, left = it->second;
    int32_t right = left + 1;
    ++it;
    while (it != pixels.end() && it->first == y && it->second == right) {
      ++right;
      ++it;
    }
    runs.push_back(DesktopRect(left, y, right, y + 1));
  }
  std::shuffle(runs.begin(), runs.end(), rng);
  return DesktopRegion(runs.data(), static_cast<int>(runs.size()));
}

DesktopRect RandomRect(std::mt19937& rng) {
  std::uniform_int_distribution<int> coordinate(0, 64);
  int x0 = coordinate(rng), x1 = coordinate(rng), y0 = coordinate(rng), y1 = coordinate(rng);
  return DesktopRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

TEST(DesktopRegion, RandomSequencesMatchAPixelModel) {
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int> op_kind(0, 3), ops_per_sequence(1, 8), rects_per_operand(0, 3),
      shift(-6, 6);
  for (int sequence = 0; sequence < 2000; ++sequence) {
    DesktopRegion region;
    Pixels model;
    const int ops = ops_per_sequence(rng);
    for (int op = 0; op < ops; ++op) {
      const int kind = op_kind(rng);
      DesktopRegion operand;
      Pixels operand_pixels;
      for (int i = rects_per_operand(rng); i > 0; --i) {
        const DesktopRect r = RandomRect(rng);
        operand.AddRect(r);
        Pixels p = PixelsOf(r);
        operand_pixels.insert(p.begin(), p.end());
      }
      if (kind == 0) {
        region.AddRegion(operand);
        model.insert(operand_pixels.begin(), operand_pixels.end());
      } else if (kind == 1) {
        region.IntersectWith(operand);
        Pixels kept;
        for (const auto& p : model)
          if (operand_pixels.count(p)) kept.insert(p);
        model.swap(kept);
      } else if (kind == 2) {
        region.Subtract(operand);
        for (const auto& p : operand_pixels) model.erase(p);
      } else {
        const int dx = shift(rng), dy = shift(rng);
        region.Translate(dx, dy);
        Pixels moved;
        for (const auto& p : model) moved.insert({p.first + dy, p.second + dx});
        model.swap(moved);
      }
      ASSERT_TRUE(Canonical(region)) << "sequence " << sequence << " op " << op << " kind " << kind;
      Pixels covered;
      ASSERT_TRUE(RegionPixels(region, &covered)) << "overlapping rectangles, sequence " << sequence;
      ASSERT_EQ(model, covered) << "sequence " << sequence << " op " << op << " kind " << kind;
    }
    ASSERT_TRUE(RebuiltFrom(model, rng).Equals(region)) << "sequence " << sequence;
  }
}

using DesktopRegionDeathTest = testing::Test;

TEST(DesktopRegionDeathTest, AdvancingPastTheEndIsFatal) {
  DesktopRegion region(DesktopRect(0, 0, 1, 1));
  DesktopRegion::Iterator it(region);
  it.Advance();
  ASSERT_TRUE(it.IsAtEnd());
  EXPECT_DEATH(it.Advance(), "IsAtEnd");
}

}  // namespace
}  // namespace TavroRTC
