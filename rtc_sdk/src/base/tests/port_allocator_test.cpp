#include "rtc_sdk/src/base/port_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

using tavro::commons::port_allocator;

namespace {

TEST(PortAllocatorTest, FindsTheOnlyFreePortFromAnyStart) {
  for (unsigned seed = 1; seed <= 32; ++seed) {
    srand(seed);
    port_allocator a(50000, 50003);
    unsigned short p = 0;
    // Take everything, then free 50002 alone.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(a.alloc_port(p));
    ASSERT_TRUE(a.free_port(50002));
    p = 0;
    ASSERT_TRUE(a.alloc_port(p));
    EXPECT_EQ(p, 50002) << "seed " << seed;
  }
}

TEST(PortAllocatorTest, HandsOutEachPortOnceThenRefuses) {
  struct Case {
    unsigned short first, last;
    size_t count;
  };
  const Case cases[] = {{50000, 50003, 4}, {40000, 40000, 1}, {65530, 65535, 6}, {100, 99, 0}};
  for (const auto& c : cases) {
    port_allocator a(c.first, c.last);
    std::set<unsigned short> seen;
    unsigned short p = 0;
    for (size_t i = 0; i < c.count; ++i) {
      ASSERT_TRUE(a.alloc_port(p));
      EXPECT_GE(p, c.first);
      EXPECT_LE(p, c.last);
      EXPECT_TRUE(seen.insert(p).second) << "port " << p << " given twice";
    }
    p = 1234;
    EXPECT_FALSE(a.alloc_port(p)) << c.first << "-" << c.last;
    EXPECT_EQ(p, 1234) << "port changed on failure";
  }
}

TEST(PortAllocatorTest, FreeChecksTheRangeOnly) {
  port_allocator a(50000, 50003);
  struct Case {
    unsigned short port;
    bool ok;
  };
  const Case cases[] = {{49999, false}, {50000, true}, {50001, true}, {50003, true}, {50004, false}, {0, false}};
  for (const auto& c : cases) EXPECT_EQ(a.free_port(c.port), c.ok) << c.port;
}

TEST(PortAllocatorTest, ThreadsNeverShareAPort) {
  port_allocator a(30000, 30399);
  std::vector<std::vector<unsigned short>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      unsigned short p;
      for (int i = 0; i < 100; ++i)
        if (a.alloc_port(p)) got[t].push_back(p);
    });
  for (auto& th : threads) th.join();
  std::set<unsigned short> all;
  size_t total = 0;
  for (auto& v : got) {
    total += v.size();
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(total, 400u);
  EXPECT_EQ(all.size(), 400u);
}

}  // namespace
