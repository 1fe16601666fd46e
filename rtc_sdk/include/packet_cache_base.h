// A bounded map that remembers insertion order: a full cache forgets its
// oldest entry, and re-setting a key overwrites its value in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <unordered_map>
#include <utility>

namespace tavro {
namespace commons {

template <typename Key, typename Value>
class packet_cache {
 public:
  using entry_type = std::pair<Key, Value>;
  using list_type = std::list<entry_type>;

  explicit packet_cache(uint64_t capacity) : capacity_(capacity) {}
  // `buckets`: the index's starting size.
  packet_cache(uint64_t capacity, size_t buckets) : capacity_(capacity), index_(buckets) {}

  void set_entry(const Key& key, Value value) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      found->second->second = std::move(value);
      return;
    }
    if (capacity_ == 0) return;
    while (entries_.size() >= capacity_) remove_oldest();
    entries_.emplace_back(key, std::move(value));
    auto p = index_.emplace(key, std::prev(entries_.end()));
    if (!p.second) {
      // The index and the list went out of step: nothing sound can follow.
      std::fprintf(stderr, "fatal: packet_cache_base: assertion p.second failed\n");
      std::abort();
    }
  }

  // Null when the key is not cached.
  Value* find(const Key& key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }
  const Value* find(const Key& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }

  bool remove(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    entries_.erase(found->second);
    index_.erase(found);
    return true;
  }

  void remove_oldest() {
    if (entries_.empty()) return;
    index_.erase(entries_.front().first);
    entries_.pop_front();
  }

  void clear() {
    index_.clear();
    entries_.clear();
  }

  // Oldest first.
  const entry_type* oldest() const { return entries_.empty() ? nullptr : &entries_.front(); }
  const list_type& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  uint64_t capacity() const { return capacity_; }

 private:
  uint64_t capacity_;
  std::unordered_map<Key, typename list_type::iterator> index_;
  list_type entries_;
};

}  // namespace commons
}  // namespace tavro
