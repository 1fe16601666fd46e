#include "core_service/peer_time_stamps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "base/config_manager.h"
#include "base/log.h"
#include "core_service/tests/manual_clock.h"
#include "core_service/time_stamp_table.h"

namespace tavro {
namespace recording {
namespace {

constexpr uint32_t kNone = PeerTimeStamps::kNoSentTs;

struct Step {
  enum Kind { kInsert, kWait, kSent, kNear } kind;
  uint32_t a;  // ts, or milliseconds to wait
  uint32_t b;  // sent_ts to insert, or the lookup's expected answer
};
Step Ins(uint32_t ts, uint32_t sent) { return {Step::kInsert, ts, sent}; }
Step Wait(uint32_t ms) { return {Step::kWait, ms, 0}; }
Step Sent(uint32_t ts, uint32_t expect) { return {Step::kSent, ts, expect}; }
Step Near(uint32_t ts, uint32_t expect) { return {Step::kNear, ts, expect}; }

using Pair = std::pair<uint32_t, uint32_t>;  // ts, sent_ts

struct HistoryCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Pair> left;  // what the history holds afterwards, oldest first
};

// Empties the history through exact lookups of the expected entries, oldest
// first: each must be the oldest left and carry the expected sender time.
void ExpectHolds(PeerTimeStamps& h, const std::vector<Pair>& left) {
  ASSERT_EQ(left.size(), h.Size());
  for (const Pair& p : left) {
    EXPECT_EQ(p.second, h.GetSentTs(p.first)) << "entry ts " << p.first;
  }
  EXPECT_EQ(0u, h.Size());
}

const HistoryCase kHistoryCases[] = {
    {"in-order pairs are appended",
     {Ins(100, 1000), Ins(200, 1010), Ins(300, 1020)},
     {{100, 1000}, {200, 1010}, {300, 1020}}},
    {"a sender time equal to the newest is ignored whatever its ts",
     {Ins(100, 1000), Ins(200, 1010), Ins(250, 1010)},
     {{100, 1000}, {200, 1010}}},
    {"an older pair without a wrap goes to its place",
     {Ins(100, 1000), Ins(300, 1020), Ins(200, 1010)},
     {{100, 1000}, {200, 1010}, {300, 1020}}},
    {"an older pair than every entry without a wrap goes to the front",
     {Ins(100, 1000), Ins(200, 1010), Ins(50, 990)},
     {{50, 990}, {100, 1000}, {200, 1010}}},
    {"a sender clock wrap is appended",
     {Ins(100, 65000), Ins(200, 65500), Ins(300, 100)},
     {{100, 65000}, {200, 65500}, {300, 100}}},
    {"with a wrap, a late pair from before the wrap goes before the wrap",
     {Ins(100, 65000), Ins(200, 65500), Ins(300, 100), Ins(250, 65400)},
     {{100, 65000}, {250, 65400}, {200, 65500}, {300, 100}}},
    {"with a wrap, a late pair from after the wrap goes after the wrap",
     {Ins(100, 65000), Ins(200, 65500), Ins(300, 100), Ins(400, 200), Ins(350, 150)},
     {{100, 65000}, {200, 65500}, {300, 100}, {350, 150}, {400, 200}}},
    {"with a wrap, a pair older than every entry goes to the front",
     {Ins(100, 65000), Ins(200, 100), Ins(50, 64000)},
     {{50, 64000}, {100, 65000}, {200, 100}}},
    {"a span across the wrap is counted by 65535 (1035 stays)",
     {Ins(1, 65000), Ins(2, 500)},
     {{1, 65000}, {2, 500}}},
    {"a span of exactly 10000 stays",
     {Ins(1, 1000), Ins(2, 5000), Ins(3, 11000)},
     {{1, 1000}, {2, 5000}, {3, 11000}}},
    {"a span of 10001 loses its oldest entries",
     {Ins(1, 1000), Ins(2, 5000), Ins(3, 11001)},
     {{2, 5000}, {3, 11001}}},
    {"a span of exactly 10000 across the wrap stays",
     {Ins(1, 60000), Ins(2, 4465)},
     {{1, 60000}, {2, 4465}}},
    {"a span of 10001 across the wrap loses its oldest entries",
     {Ins(1, 60000), Ins(2, 65000), Ins(3, 4466)},
     {{2, 65000}, {3, 4466}}},
    {"more than 10000 ms without an insert starts afresh",
     {Ins(1, 1000), Ins(2, 1010), Wait(10001), Ins(3, 1020)},
     {{3, 1020}}},
    {"the fresh start comes before the newest-entry rule",
     {Ins(1, 1000), Wait(10001), Ins(2, 1000)},
     {{2, 1000}}},
    {"exactly 10000 ms without an insert keeps the history",
     {Ins(1, 1000), Wait(10000), Ins(2, 1010)},
     {{1, 1000}, {2, 1010}}},
    {"the idle limit counts from the last insert, ignored ones too",
     {Ins(1, 1000), Wait(6000), Ins(2, 1000), Wait(6000), Ins(3, 1010)},
     {{1, 1000}, {3, 1010}}},

    {"exact lookup keeps the match and consumes older entries",
     {Ins(100, 1000), Ins(200, 1010), Ins(300, 1020), Sent(200, 1010)},
     {{200, 1010}, {300, 1020}}},
    {"exact lookup of the oldest entry consumes it",
     {Ins(100, 1000), Ins(200, 1010), Ins(300, 1020), Sent(200, 1010), Sent(200, 1010)},
     {{300, 1020}}},
    {"exact lookup without a match changes nothing",
     {Ins(100, 1000), Ins(200, 1010), Ins(300, 1020), Sent(250, kNone)},
     {{100, 1000}, {200, 1010}, {300, 1020}}},
    {"exact lookup on an empty history",
     {Sent(0, kNone), Sent(100, kNone)},
     {}},

    {"near lookup interpolates and keeps both neighbours",
     {Ins(1000, 500), Ins(1960, 520), Near(1480, 510)},
     {{1000, 500}, {1960, 520}}},
    {"near lookup of the oldest ts answers it and removes nothing",
     {Ins(100, 1000), Ins(200, 1010), Near(100, 1000)},
     {{100, 1000}, {200, 1010}}},
    {"near lookup of a later exact ts consumes older entries",
     {Ins(100, 1000), Ins(200, 1010), Ins(300, 1020), Near(200, 1010)},
     {{200, 1010}, {300, 1020}}},
    {"near lookup interpolates in a later interval and consumes older entries",
     {Ins(1000, 500), Ins(2000, 520), Ins(3000, 540), Near(2500, 530)},
     {{2000, 520}, {3000, 540}}},
    {"near lookup across the sender wrap reaches 65535",
     {Ins(0, 65530), Ins(960, 5), Near(480, 65535)},
     {{0, 65530}, {960, 5}}},
    {"near lookup across the sender wrap turns 65536 into 1",
     {Ins(0, 65530), Ins(960, 5), Near(576, 1)},
     {{0, 65530}, {960, 5}}},
    {"near lookup across the sender wrap turns 65539 into 4",
     {Ins(0, 65530), Ins(960, 5), Near(864, 4)},
     {{0, 65530}, {960, 5}}},
    {"near lookup up to 960 after the newest answers it and keeps it",
     {Ins(5000, 800), Near(5900, 800), Near(5960, 800)},
     {{5000, 800}}},
    {"near lookup 961 to 1920 after the newest answers it and empties the history",
     {Ins(4000, 790), Ins(5000, 800), Near(6000, 800), Near(6000, kNone)},
     {}},
    {"near lookup 1920 after the newest still answers",
     {Ins(5000, 800), Near(6920, 800)},
     {}},
    {"near lookup more than 1920 after every entry answers none and keeps all",
     {Ins(1000, 500), Ins(1500, 510), Near(3421, kNone)},
     {{1000, 500}, {1500, 510}}},
    {"near lookup before every entry answers none",
     {Ins(1000, 500), Ins(2000, 520), Near(900, kNone)},
     {{1000, 500}, {2000, 520}}},
    {"near lookup on an empty history",
     {Near(0, kNone), Near(5000, kNone)},
     {}},
    // Two entries share a media ts; the lookup reaches them across a wrap of
    // the media clock, where there is no slope to interpolate along.
    {"near lookup between entries of one media ts answers the older",
     {Ins(0xFFFFFF00u, 100), Ins(0xFFFFFF00u, 110), Near(0x10, 100)},
     {{0xFFFFFF00u, 100}, {0xFFFFFF00u, 110}}},
};

TEST(PeerTimeStampsTest, ReplaysHistoryCases) {
  tavro::base::ConfigManager cfg;
  for (const HistoryCase& c : kHistoryCases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(1000000);
    PeerTimeStamps h(cfg, 7, "video", clock);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      switch (s.kind) {
        case Step::kInsert:
          EXPECT_TRUE(h.Insert(s.a, s.b));
          break;
        case Step::kWait:
          clock.Advance(s.a);
          break;
        case Step::kSent:
          EXPECT_EQ(s.b, h.GetSentTs(s.a)) << "step " << i;
          break;
        case Step::kNear:
          EXPECT_EQ(s.b, h.GetSentNearTs(s.a)) << "step " << i;
          break;
      }
    }
    ExpectHolds(h, c.left);
  }
}

TEST(PeerTimeStampsTest, ResetEmptiesTheHistory) {
  tavro::base::ConfigManager cfg;
  ManualClock clock(1000);
  PeerTimeStamps h(cfg, 7, "audio", clock);
  h.Insert(1, 10);
  h.Insert(2, 20);
  h.Reset();
  EXPECT_EQ(0u, h.Size());
  EXPECT_EQ(kNone, h.GetSentNearTs(1));
  h.Insert(3, 30);
  ExpectHolds(h, {{3, 30}});
}

// A temporary log folder; removed with its file.
class LogDir {
 public:
  LogDir() {
    char tmpl[] = "/tmp/timing_log_XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made != nullptr) path_ = made;
  }
  ~LogDir() {
    if (path_.empty()) return;
    std::remove((path_ + "/" + tavro::base::ConfigManager::kLogFileName).c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string Read() const {
    std::ifstream in(path_ + "/" + tavro::base::ConfigManager::kLogFileName);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

TEST(TimeStampTableTest, AddReplacesAHistoryAndOldHoldersKeepTheirs) {
  LogDir dir;
  ASSERT_FALSE(dir.path().empty());
  tavro::base::ConfigManager cfg;
  cfg.setLogDir(dir.path());
  ManualClock clock(1000);
  TimeStampTable table(cfg, "video", clock);

  EXPECT_EQ(nullptr, table.GetPeer(42));
  table.Add(42);
  std::shared_ptr<PeerTimeStamps> old = table.GetPeer(42);
  ASSERT_NE(nullptr, old);
  EXPECT_EQ(42u, old->uid());
  EXPECT_EQ("video", old->kind());
  old->Insert(100, 1000);

  table.Add(42);
  std::shared_ptr<PeerTimeStamps> fresh = table.GetPeer(42);
  ASSERT_NE(nullptr, fresh);
  EXPECT_NE(old, fresh);
  EXPECT_EQ(0u, fresh->Size());
  EXPECT_NE(std::string::npos,
            dir.Read().find("uid: 42 is already in video table, remove it and create a new one"));

  // The replaced history is still whole for whoever held it.
  old->Insert(200, 1010);
  EXPECT_EQ(1000u, old->GetSentTs(100));
  EXPECT_EQ(1010u, old->GetSentTs(200));
  cfg.clear();
}

TEST(TimeStampTableTest, RemoveForgetsTheUserButNotHeldHistories) {
  tavro::base::ConfigManager cfg;
  ManualClock clock(1000);
  TimeStampTable table(cfg, "audio", clock);
  table.Add(1);
  table.Add(2);
  std::shared_ptr<PeerTimeStamps> held = table.GetPeer(1);
  ASSERT_NE(nullptr, held);

  table.Remove(1);
  table.Remove(99);  // absent: nothing happens
  EXPECT_EQ(nullptr, table.GetPeer(1));
  ASSERT_NE(nullptr, table.GetPeer(2));
  EXPECT_EQ("audio", table.GetPeer(2)->kind());

  held->Insert(10, 500);
  EXPECT_EQ(500u, held->GetSentNearTs(10));

  // A user that comes back starts with an empty history.
  table.Add(1);
  ASSERT_NE(nullptr, table.GetPeer(1));
  EXPECT_EQ(0u, table.GetPeer(1)->Size());
}

// A cached look-up answers as the table does after every join and leave:
// a user who left and came back is given the new stay's history, one not
// yet in the table is found once it joins, and another table is asked anew.
TEST(TimeStampTableTest, ACachedLookupFollowsJoinsAndLeaves) {
  tavro::base::ConfigManager cfg;
  ManualClock clock(1000);
  TimeStampTable table(cfg, "audio", clock);
  TimeStampTable other(cfg, "video", clock);
  CachedPeers cache;
  EXPECT_EQ(nullptr, cache.Get(nullptr, 1));
  EXPECT_EQ(nullptr, cache.Get(&table, 1));  // not yet there
  table.Add(1);
  table.Add(2);
  struct Step {
    const char* what;
    void (*change)(TimeStampTable&);
  };
  const Step steps[] = {
      {"as joined", [](TimeStampTable&) {}},
      {"asked again", [](TimeStampTable&) {}},
      {"another user joined", [](TimeStampTable& t) { t.Add(3); }},
      {"left and came back", [](TimeStampTable& t) {
         t.Remove(1);
         t.Add(1);
       }},
      {"joined again without leaving", [](TimeStampTable& t) { t.Add(1); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(table);
    for (uint32_t uid : {1u, 2u}) EXPECT_EQ(table.GetPeer(uid).get(), cache.Get(&table, uid)) << uid;
  }
  PeerTimeStamps* held = cache.Get(&table, 1);
  held->Insert(100, 1000);
  table.Remove(1);
  EXPECT_EQ(nullptr, cache.Get(&table, 1));
  table.Add(1);
  PeerTimeStamps* fresh = cache.Get(&table, 1);
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(0u, fresh->Size());
  EXPECT_EQ(nullptr, cache.Get(&other, 1));
  other.Add(1);
  EXPECT_EQ(other.GetPeer(1).get(), cache.Get(&other, 1));
  EXPECT_EQ(table.GetPeer(1).get(), cache.Get(&table, 1));
}

// The history as a plain list walked from its oldest entry on every lookup:
// the answers the indexed history must give, on any series.
class LinearHistory {
 public:
  explicit LinearHistory(const MonotonicClock& clock) : clock_(clock), last_(clock.NowMs()) {}

  void Insert(uint32_t ts, uint32_t sent) {
    const uint64_t now = clock_.NowMs();
    if (now - last_ > 10000) {
      e_.clear();
      last_ = now;
      e_.push_back({ts, sent});
      return;
    }
    last_ = now;
    if (e_.empty()) {
      e_.push_back({ts, sent});
      return;
    }
    if (sent == e_.back().second) return;
    const int32_t d = static_cast<int32_t>(sent - e_.back().second);
    const bool wrap = e_.size() >= 2 && e_.front().second > e_.back().second;
    if (wrap && d <= 0) {
      for (auto pos = e_.end(); pos != e_.begin();) {
        auto q = std::prev(pos);
        if (sent > q->second || q->second - sent > 40000) {
          e_.insert(pos, {ts, sent});
          break;
        }
        pos = q;
      }
    } else if (wrap && static_cast<uint32_t>(d) > 40000) {
      for (auto q = e_.begin(); q != e_.end(); ++q) {
        if (sent - q->second > 40000 || sent < q->second) {
          e_.insert(q, {ts, sent});
          break;
        }
      }
    } else if (wrap || d > 0 || d < -40000) {
      e_.push_back({ts, sent});
    } else {
      auto pos = e_.begin();
      for (auto q = e_.end(); q != e_.begin();) {
        if ((--q)->second < sent) {
          pos = std::next(q);
          break;
        }
      }
      e_.insert(pos, {ts, sent});
    }
    auto span = [this] {
      const uint32_t f = e_.front().second, b = e_.back().second;
      return b >= f ? b - f : b + 65535 - f;
    };
    while (!e_.empty() && span() > 10000) e_.pop_front();
  }

  uint32_t Sent(uint32_t ts) {
    auto it = e_.begin();
    while (it != e_.end() && it->first != ts) ++it;
    if (it == e_.end()) return kNone;
    const uint32_t sent = it->second;
    e_.erase(e_.begin(), it == e_.begin() ? std::next(it) : it);
    return sent;
  }

  uint32_t Near(uint32_t ts) {
    if (e_.empty()) return kNone;
    if (e_.front().first == ts) return e_.front().second;
    for (auto c = e_.begin(); c != e_.end(); ++c) {
      if (c != e_.begin() && c->first == ts) {
        const uint32_t sent = c->second;
        e_.erase(e_.begin(), c);
        return sent;
      }
      const uint32_t d = ts - c->first;
      const auto n = std::next(c);
      if (d > 1920) {
        if (n == e_.end()) return kNone;
        continue;
      }
      if (n == e_.end()) {
        const uint32_t sent = c->second;
        if (d > 960) e_.clear();
        return sent;
      }
      if (ts < n->first) {
        const int32_t width = static_cast<int32_t>(n->first - c->first);
        int32_t step = static_cast<int32_t>(n->second - c->second);
        if (step < 0) step += 65535;
        const double proportion = width == 0 ? 0.0 : static_cast<int32_t>(d) / double(width);
        uint32_t result = c->second + static_cast<uint32_t>(static_cast<int32_t>(step * proportion));
        if (result >= 65536) result -= 65535;
        e_.erase(e_.begin(), c);
        return result;
      }
    }
    return kNone;
  }

  size_t Size() const { return e_.size(); }

 private:
  const MonotonicClock& clock_;
  uint64_t last_;
  std::list<Pair> e_;
};

struct SeriesCase {
  const char* name;
  uint32_t ts_step;     // media ticks between packets
  uint32_t ts_jitter;   // random media ticks added to a packet's ts
  uint32_t lookup_step; // media ticks between lookups
  int reorder_percent;  // packets sent ahead of the one before
  int jump_percent;     // lookups that jump back or ahead
  uint32_t ts_start;    // near a wrap of the media clock, or not
};

const SeriesCase kSeriesCases[] = {
    {"audio at 16 kHz, in order", 320, 0, 160, 0, 0, 1000},
    {"audio at 48 kHz with reordering and jumps", 960, 0, 480, 10, 3, 5000},
    {"audio across a wrap of the media clock", 320, 0, 160, 5, 2, 0xFFFFFFFFu - 200000},
    {"video at 90 kHz, exact and near lookups", 6000, 0, 3000, 5, 2, 77},
    {"ragged time stamps, dense lookups", 300, 900, 100, 20, 10, 0xFFFFF000u},
};

TEST(PeerTimeStampsTest, IndexedLookupsAnswerAsTheLinearWalk) {
  for (const SeriesCase& c : kSeriesCases) {
    SCOPED_TRACE(c.name);
    tavro::base::ConfigManager cfg;
    ManualClock clock(1000);
    PeerTimeStamps indexed(cfg, 1, "audio", clock);
    LinearHistory linear(clock);
    std::mt19937 random(12345);
    auto chance = [&random](int percent) {
      return static_cast<int>(random() % 100) < percent;
    };
    uint32_t packet_ts = c.ts_start, sent = 64000, query = c.ts_start;
    std::vector<std::pair<uint32_t, uint32_t>> held;  // a packet sent ahead
    for (int i = 0; i < 20000; ++i) {
      // A packet, now and then one held back behind the next.
      const uint32_t ts = packet_ts + (c.ts_jitter ? random() % c.ts_jitter : 0);
      sent = (sent + 20 + random() % 3) % 65535;
      packet_ts += c.ts_step;
      if (held.empty() && chance(c.reorder_percent)) {
        held.push_back({ts, sent});
      } else {
        indexed.Insert(ts, sent);
        linear.Insert(ts, sent);
        for (const auto& h : held) {
          indexed.Insert(h.first, h.second);
          linear.Insert(h.first, h.second);
        }
        held.clear();
      }
      if (i % 997 == 0) clock.Advance(i % 2 == 0 ? 10001 : 50);
      // Two lookups per packet, as blocks are played out.
      for (int k = 0; k < 2; ++k) {
        if (chance(c.jump_percent)) query += random() % 8000 - 4000;
        query += c.lookup_step;
        const bool exact = random() % 4 == 0;
        const uint32_t q = exact ? ts : query;
        if (exact) {
          ASSERT_EQ(linear.Sent(q), indexed.GetSentTs(q)) << "exact lookup " << i << " ts " << q;
        } else {
          ASSERT_EQ(linear.Near(q), indexed.GetSentNearTs(q)) << "near lookup " << i << " ts " << q;
        }
        ASSERT_EQ(linear.Size(), indexed.Size()) << "after lookup " << i;
      }
    }
  }
}

// Inserts, lookups and joins/leaves of the same users from different threads,
// as the transport callbacks, the decoders and the user callbacks do.
TEST(TimeStampTableTest, ConcurrentInsertLookupAndAddRemove) {
  tavro::base::ConfigManager cfg;
  ManualClock clock(1000);
  TimeStampTable table(cfg, "video", clock);
  constexpr uint32_t kUsers = 4;
  constexpr int kRounds = 20000;
  for (uint32_t uid = 0; uid < kUsers; ++uid) table.Add(uid);

  std::atomic<int> inserted{0};
  std::atomic<int> answered{0};
  std::thread inserter([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (auto peer = table.GetPeer(i % kUsers)) {
        peer->Insert(static_cast<uint32_t>(i) * 3600u, static_cast<uint32_t>(i * 40) % 65535u);
        inserted.fetch_add(1);
      }
      if (i % 64 == 0) clock.Advance(40);
    }
  });
  std::thread lookups([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (auto peer = table.GetPeer(i % kUsers)) {
        const uint32_t ts = static_cast<uint32_t>(i) * 3600u;
        if (peer->GetSentTs(ts) != kNone) answered.fetch_add(1);
        if (peer->GetSentNearTs(ts + 1800) != kNone) answered.fetch_add(1);
        (void)peer->Size();
      }
    }
  });
  std::thread membership([&] {
    for (int i = 0; i < kRounds / 10; ++i) {
      const uint32_t uid = static_cast<uint32_t>(i) % kUsers;
      if (i % 2 == 0) {
        table.Remove(uid);
      } else {
        table.Add(uid);
      }
      table.Add(kUsers + uid);
      table.Remove(kUsers + uid);
    }
  });
  inserter.join();
  lookups.join();
  membership.join();

  EXPECT_GT(inserted.load(), 0);
  for (uint32_t uid = 0; uid < kUsers; ++uid) {
    if (auto peer = table.GetPeer(uid)) {
      EXPECT_LE(peer->Size(), 10001u);
    }
  }
}

}  // namespace
}  // namespace recording
}  // namespace tavro
