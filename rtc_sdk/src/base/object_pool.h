// Objects of one type handed out as shared_ptr and taken back when their
// last owner lets go, with their buffers (a string's or a vector's room)
// kept: a steady media path then takes nothing from the heap per block.
// An object and its shared_ptr's control block live in one slot, so a
// reused object costs no allocation at all. At most `keep` idle slots wait;
// with none idle a new one is made (counted as made), a slot coming back to
// a full pool is freed. Any thread may take and give back. The pool may go
// before its objects: each one out holds the pool's state.
//
// A taken object still holds what its last user left in it: the taker sets
// every field (a copy assignment keeps the buffers' room). Under
// AddressSanitizer an idle object is poisoned, so a use after its return
// is reported.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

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

namespace pool_detail {

struct totals {
  std::atomic<uint64_t> made{0};
  std::atomic<uint64_t> reused{0};
};

inline totals& process_totals() {
  static totals t;
  return t;
}

}  // namespace pool_detail

// The counts of every pool of the process together.
inline pool_counts pool_totals() {
  pool_detail::totals& t = pool_detail::process_totals();
  pool_counts c;
  c.made = t.made.load(std::memory_order_relaxed);
  c.reused = t.reused.load(std::memory_order_relaxed);
  return c;
}

template <typename T>
class object_pool {
 public:
  explicit object_pool(size_t keep) : state_(std::make_shared<state>(keep)) {}
  object_pool(const object_pool&) = delete;
  object_pool& operator=(const object_pool&) = delete;

  std::shared_ptr<T> take() {
    slot* s = nullptr;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      if (!state_->idle.empty()) {
        s = state_->idle.back();
        state_->idle.pop_back();
      }
    }
    if (s) {
      TAVRO_POOL_UNPOISON(&s->value, sizeof(T));
      state_->reused.fetch_add(1, std::memory_order_relaxed);
      pool_detail::process_totals().reused.fetch_add(1, std::memory_order_relaxed);
    } else {
      s = new slot();
      state_->made.fetch_add(1, std::memory_order_relaxed);
      pool_detail::process_totals().made.fetch_add(1, std::memory_order_relaxed);
    }
    s->owner = state_;
    return std::shared_ptr<T>(&s->value, keep_value(), block_allocator<T>(s));
  }

  pool_counts counts() const {
    pool_counts c;
    c.made = state_->made.load(std::memory_order_relaxed);
    c.reused = state_->reused.load(std::memory_order_relaxed);
    return c;
  }
  size_t idle() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->idle.size();
  }

 private:
  struct state;
  // Room for the control block of a shared_ptr with an empty deleter and
  // the one-pointer allocator below.
  static constexpr size_t kBlockBytes = 48;

  struct slot {
    T value{};
    std::shared_ptr<state> owner;  // while the slot is out
    alignas(std::max_align_t) unsigned char block[kBlockBytes];
  };

  struct state {
    explicit state(size_t n) : keep(n) { idle.reserve(n); }
    ~state() {
      for (slot* s : idle) {
        TAVRO_POOL_UNPOISON(&s->value, sizeof(T));
        delete s;
      }
    }
    mutable std::mutex lock;
    std::vector<slot*> idle;
    const size_t keep;
    std::atomic<uint64_t> made{0};
    std::atomic<uint64_t> reused{0};
  };

  // The object stays in its slot; the slot goes back once the control block
  // is released (after the last weak owner too).
  struct keep_value {
    void operator()(T*) const noexcept {}
  };

  static void give_back(slot* s) {
    std::shared_ptr<state> owner = std::move(s->owner);
    {
      std::lock_guard<std::mutex> guard(owner->lock);
      if (owner->idle.size() < owner->keep) {
        TAVRO_POOL_POISON(&s->value, sizeof(T));
        owner->idle.push_back(s);
        return;
      }
    }
    delete s;
  }

  template <typename U>
  struct block_allocator {
    using value_type = U;
    explicit block_allocator(slot* s) noexcept : home(s) {}
    template <typename V>
    block_allocator(const block_allocator<V>& other) noexcept : home(other.home) {}
    U* allocate(size_t n) {
      static_assert(sizeof(U) <= kBlockBytes && alignof(U) <= alignof(std::max_align_t),
                    "the control block does not fit its slot");
      if (n != 1) throw std::bad_alloc();
      return reinterpret_cast<U*>(home->block);
    }
    // Called with a copy of this allocator, never from inside the slot.
    void deallocate(U*, size_t) noexcept { give_back(home); }
    template <typename V>
    bool operator==(const block_allocator<V>& other) const noexcept {
      return home == other.home;
    }
    template <typename V>
    bool operator!=(const block_allocator<V>& other) const noexcept {
      return home != other.home;
    }
    slot* home;
  };

  std::shared_ptr<state> state_;
};

}  // namespace commons
}  // namespace tavro
