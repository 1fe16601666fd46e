// Recursive critical section: the owning thread may enter again and must
// leave as often.
#pragma once

namespace TavroRTC {

class CriticalSectionWrapper {
 public:
  // Never null.
  static CriticalSectionWrapper* CreateCriticalSection();
  virtual ~CriticalSectionWrapper() = default;
  virtual void Enter() = 0;
  virtual void Leave() = 0;
};

class CriticalSectionScoped {
 public:
  explicit CriticalSectionScoped(CriticalSectionWrapper* cs) : cs_(cs) { cs_->Enter(); }
  ~CriticalSectionScoped() { cs_->Leave(); }
  CriticalSectionScoped(const CriticalSectionScoped&) = delete;
  CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

 private:
  CriticalSectionWrapper* cs_;
};

}  // namespace TavroRTC
