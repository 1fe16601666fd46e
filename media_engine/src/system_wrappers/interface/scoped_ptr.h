// Owning pointers whose accessors stop the process with a located report
// when the pointer is null.
#pragma once

#include <cstddef>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

// The published locations of the owning pointers' null reports.
constexpr const char* kScopedPtrSource = "media_engine/src/system_wrappers/interface/scoped_ptr";
constexpr int kScopedPtrDerefLine = 274;
constexpr int kScopedPtrArrowLine = 279;
constexpr int kScopedArrayIndexLine = 356;

template <typename T>
class scoped_ptr {
 public:
  using element_type = T;

  explicit scoped_ptr(T* p = nullptr) : ptr(p) {}
  ~scoped_ptr() { delete ptr; }
  scoped_ptr(const scoped_ptr&) = delete;
  scoped_ptr& operator=(const scoped_ptr&) = delete;

  void reset(T* p = nullptr) {
    if (p != ptr) {
      T* old = ptr;
      ptr = p;
      delete old;
    }
  }
  T& operator*() const {
    TAVRO_ASSERT_AT(ptr != nullptr, "ptr != __null", kScopedPtrSource, kScopedPtrDerefLine);
    return *ptr;
  }
  T* operator->() const {
    TAVRO_ASSERT_AT(ptr != nullptr, "ptr != __null", kScopedPtrSource, kScopedPtrArrowLine);
    return ptr;
  }
  T* get() const { return ptr; }
  bool operator==(const T* p) const { return ptr == p; }
  bool operator!=(const T* p) const { return ptr != p; }
  void swap(scoped_ptr& other) {
    T* tmp = ptr;
    ptr = other.ptr;
    other.ptr = tmp;
  }
  // Gives up ownership without deleting.
  T* release() {
    T* p = ptr;
    ptr = nullptr;
    return p;
  }
  // The address of the stored pointer, for out-parameter factories.
  T** accept() {
    reset();
    return &ptr;
  }

 private:
  T* ptr;
};

template <typename T>
class scoped_array {
 public:
  using element_type = T;

  explicit scoped_array(T* p = nullptr) : ptr(p) {}
  ~scoped_array() { delete[] ptr; }
  scoped_array(const scoped_array&) = delete;
  scoped_array& operator=(const scoped_array&) = delete;

  void reset(T* p = nullptr) {
    if (p != ptr) {
      T* old = ptr;
      ptr = p;
      delete[] old;
    }
  }
  T& operator[](std::ptrdiff_t i) const {
    TAVRO_ASSERT_AT(ptr != nullptr, "ptr != __null", kScopedPtrSource, kScopedArrayIndexLine);
    return ptr[i];
  }
  T* get() const { return ptr; }
  T* release() {
    T* p = ptr;
    ptr = nullptr;
    return p;
  }
  void swap(scoped_array& other) {
    T* tmp = ptr;
    ptr = other.ptr;
    other.ptr = tmp;
  }

 private:
  T* ptr;
};

}  // namespace TavroRTC
