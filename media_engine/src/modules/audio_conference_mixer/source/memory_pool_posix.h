// Free list of preallocated objects, so a mixing round allocates nothing.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

template <class T>
class MemoryPoolImpl {
 public:
  // Null pool and -1 when the first frames cannot be made.
  static int32_t MakeFramePool(MemoryPoolImpl*& pool, int32_t initial_size) {
    pool = new MemoryPoolImpl(initial_size);
    CriticalSectionScoped cs(pool->lock_.get());
    if (pool->AddFreeFrames(initial_size) != 0) {
      delete pool;
      pool = nullptr;
      return -1;
    }
    return 0;
  }

  ~MemoryPoolImpl() {
    TAVRO_CHECK(created_ == 0);
    TAVRO_CHECK(outstanding_ == 0);
    for (T* t : free_) delete t;
  }
  MemoryPoolImpl(const MemoryPoolImpl&) = delete;
  MemoryPoolImpl& operator=(const MemoryPoolImpl&) = delete;

  int32_t PopMemory(T*& out) {
    CriticalSectionScoped cs(lock_.get());
    out = nullptr;
    if (terminate_) return -1;
    if (free_.empty()) AddFreeFrames(initial_size_);
    if (free_.empty()) return -1;
    out = free_.front();
    free_.pop_front();
    ++outstanding_;
    return 0;
  }

  int32_t ReturnMemory(T*& memory) {
    if (memory == nullptr) return -1;
    CriticalSectionScoped cs(lock_.get());
    --outstanding_;
    if (!free_.empty() && static_cast<int32_t>(free_.size()) > 2 * initial_size_) {
      delete memory;
      --created_;
    } else {
      free_.push_back(memory);
    }
    memory = nullptr;
    return 0;
  }

  int32_t Terminate() {
    CriticalSectionScoped cs(lock_.get());
    TAVRO_CHECK(created_ == outstanding_ + static_cast<int32_t>(free_.size()));
    terminate_ = true;
    while (!free_.empty()) {
      delete free_.front();
      free_.pop_front();
      --created_;
    }
    return 0;
  }

  int32_t created() const { return created_; }
  int32_t outstanding() const { return outstanding_; }
  size_t free_count() const { return free_.size(); }

 private:
  explicit MemoryPoolImpl(int32_t initial_size)
      : lock_(CriticalSectionWrapper::CreateCriticalSection()), initial_size_(initial_size) {}

  int32_t AddFreeFrames(int32_t n) {
    for (int32_t i = 0; i < n; ++i) free_.push_back(new T());
    created_ += n;
    return 0;
  }

  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool terminate_ = false;
  const int32_t initial_size_;
  std::list<T*> free_;
  int32_t created_ = 0;
  int32_t outstanding_ = 0;
};

}  // namespace TavroRTC
