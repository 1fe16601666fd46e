// The counts of pooled objects, by pool name, over the process's life, and
// the poisoning of idle objects under AddressSanitizer: what every pool of
// ours shares, object_pool and the media engine's pools of its own (the
// jitter buffer's packets). Header only and needing nothing else of ours,
// so that the media engine and the RTC side count into one tally.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TAVRO_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TAVRO_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TAVRO_POOL_POISON(p, n) ((void)(p), (void)(n))
#define TAVRO_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tavro {
namespace commons {

struct pool_counts {
  uint64_t made = 0;  // slots taken from the heap
  uint64_t reused = 0;  // takes served by an idle slot
};

// The counts of the pools of one name (every instance of a site) over the
// process's life: what tests read and the end of a call logs.
class pool_tally {
 public:
  void count(bool reused) { (reused ? reused_ : made_).fetch_add(1, std::memory_order_relaxed); }
  pool_counts counts() const {
    pool_counts c;
    c.made = made_.load(std::memory_order_relaxed);
    c.reused = reused_.load(std::memory_order_relaxed);
    return c;
  }

  // The tally of `name`, made at its first use; it lives as long as the
  // process.
  static pool_tally& of(const std::string& name) {
    registry& r = the_registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::unique_ptr<pool_tally>& t = r.tallies[name];
    if (!t) t.reset(new pool_tally());
    return *t;
  }
  // Every tally's counts, by name.
  static std::map<std::string, pool_counts> all() {
    registry& r = the_registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::map<std::string, pool_counts> out;
    for (const auto& t : r.tallies) out[t.first] = t.second->counts();
    return out;
  }

 private:
  struct registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<pool_tally>> tallies;
  };
  // Never destroyed: a thread may still count while the process ends.
  static registry& the_registry() {
    static registry* r = new registry();
    return *r;
  }

  std::atomic<uint64_t> made_{0};
  std::atomic<uint64_t> reused_{0};
};

// The counts of the pools of `name`; of every pool with none.
inline pool_counts pool_totals(const std::string& name = std::string()) {
  pool_counts sum;
  for (const auto& t : pool_tally::all()) {
    if (!name.empty() && t.first != name) continue;
    sum.made += t.second.made;
    sum.reused += t.second.reused;
  }
  return sum;
}

// "name made M reused R" of every pool, "; " between them.
inline std::string pool_summary() {
  std::string out;
  for (const auto& t : pool_tally::all()) {
    if (!out.empty()) out += "; ";
    out += t.first + " made " + std::to_string(t.second.made) + " reused " + std::to_string(t.second.reused);
  }
  return out;
}

}  // namespace commons
}  // namespace tavro
