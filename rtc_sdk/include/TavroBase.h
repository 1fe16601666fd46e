// Small types shared by every engine interface: interface numbers, the
// string object that engine calls hand out, and its owning pointer.
#ifndef TAVRO_RTC_SDK_TAVRO_BASE_H
#define TAVRO_RTC_SDK_TAVRO_BASE_H

#include <cstddef>

namespace tavro {

// Numbers understood by IRtcEngine::queryInterface.
enum INTERFACE_ID_TYPE {
  TAVRO_IID_AUDIO_DEVICE_MANAGER = 1,
  TAVRO_IID_VIDEO_DEVICE_MANAGER = 2,
  TAVRO_IID_RTC_ENGINE_PARAMETER = 3,
  TAVRO_IID_MEDIA_ENGINE = 4,
  TAVRO_IID_RTC_ENGINE_EX = 44221,
};

namespace util {

// A text owned by the engine side; the receiver ends it with release().
class IString {
 public:
  virtual ~IString() {}
  virtual bool empty() const = 0;
  virtual const char* c_str() = 0;
  virtual const char* data() = 0;
  virtual std::size_t length() = 0;
  virtual void release() = 0;
};

// Owning pointer for interface objects that end with release() rather than
// delete. Not copyable; movable.
template <class T>
class AutoPtr {
 public:
  typedef T value_type;
  typedef T* pointer_type;

  explicit AutoPtr(T* p = nullptr) : ptr_(p) {}
  ~AutoPtr() { reset(); }
  AutoPtr(AutoPtr&& other) : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  AutoPtr& operator=(AutoPtr&& other) {
    if (this != &other) {
      reset(other.ptr_);
      other.ptr_ = nullptr;
    }
    return *this;
  }
  AutoPtr(const AutoPtr&) = delete;
  AutoPtr& operator=(const AutoPtr&) = delete;

  explicit operator bool() const { return ptr_ != nullptr; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }

  // Gives up ownership without releasing.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  void reset(T* p = nullptr) {
    if (ptr_ != p) {
      T* old = ptr_;
      ptr_ = p;
      if (old) old->release();
    }
  }

 private:
  T* ptr_;
};

}  // namespace util
}  // namespace tavro

#endif  // TAVRO_RTC_SDK_TAVRO_BASE_H
