// The count behind the lines that outside input can repeat (the RTC log's
// drop_log, the media engine's trace drop line): every event is counted;
// the first is written, then at most one a second, which carries the
// events left unwritten since the line before. Header only, so that both
// logs share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tavro {
namespace commons {

class drop_gate {
 public:
  // True when this event is to be written; `unwritten` then holds the
  // events left unwritten since the last line.
  bool pass(uint64_t now_ms, uint64_t* unwritten) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++total_;
    const uint64_t now_epoch = epoch().load(std::memory_order_relaxed);
    if (now_epoch != epoch_) {
      epoch_ = now_epoch;
      written_ = false;
      unwritten_ = 0;
    }
    if (written_ && now_ms < next_line_ms_) {
      ++unwritten_;
      return false;
    }
    written_ = true;
    next_line_ms_ = now_ms + 1000;
    *unwritten = unwritten_;
    unwritten_ = 0;
    return true;
  }
  // Every gate of the process writes its next event again, as a new one
  // would: for a test that reads the lines of its own run after others ran
  // in the same process.
  static void restart_all() { epoch().fetch_add(1, std::memory_order_relaxed); }

  uint64_t total() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return total_;
  }

  // Appends " (N more <what> since the last line)" to the text in `line`
  // (`size` bytes in all), cut to fit; nothing when N is 0.
  static void append_unwritten(char* line, size_t size, uint64_t unwritten, const char* what) {
    if (unwritten == 0 || size == 0) return;
    const size_t used = strnlen(line, size - 1);
    snprintf(line + used, size - used, " (%llu more %s since the last line)",
             static_cast<unsigned long long>(unwritten), what);
  }

 private:
  static std::atomic<uint64_t>& epoch() {
    static std::atomic<uint64_t> e{0};
    return e;
  }

  mutable std::mutex mutex_;
  uint64_t epoch_ = 0;
  uint64_t total_ = 0;
  uint64_t unwritten_ = 0;
  uint64_t next_line_ms_ = 0;
  bool written_ = false;
};

}  // namespace commons
}  // namespace tavro
