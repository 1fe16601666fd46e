// Objects of one type handed out as shared_ptr and taken back when their
// last owner lets go, with their buffers (a string's or a vector's room)
// kept: a steady media path then takes nothing from the heap per block.
// An object and its shared_ptr's control block live in one slot, so a
// reused object costs no allocation at all. At most `keep` idle slots wait;
// with none idle a new one is made (counted as made), a slot coming back to
// a full pool is freed. Any thread may take and give back. The pool may go
// before its objects: each one out holds the pool's state. The counts of
// every pool of one name add up in that name's tally, which tests read and
// the end of a call logs.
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
#include <string>
#include <vector>

#include "rtc_sdk/src/base/pool_tally.h"

namespace tavro {
namespace commons {

template <typename T>
class object_pool {
 public:
  object_pool(const std::string& name, size_t keep)
      : state_(std::make_shared<state>(keep, pool_tally::of(name))) {}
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
    const bool reused = s != nullptr;
    if (reused) {
      TAVRO_POOL_UNPOISON(&s->value, sizeof(T));
    } else {
      s = new slot();
    }
    (reused ? state_->reused : state_->made).fetch_add(1, std::memory_order_relaxed);
    state_->tally.count(reused);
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
    state(size_t n, pool_tally& t) : keep(n), tally(t) { idle.reserve(n); }
    ~state() {
      for (slot* s : idle) {
        TAVRO_POOL_UNPOISON(&s->value, sizeof(T));
        delete s;
      }
    }
    mutable std::mutex lock;
    std::vector<slot*> idle;
    const size_t keep;
    pool_tally& tally;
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
