#include <pthread.h>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {

class CriticalSectionPosix : public CriticalSectionWrapper {
 public:
  CriticalSectionPosix() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~CriticalSectionPosix() override { pthread_mutex_destroy(&mutex_); }
  void Enter() override { pthread_mutex_lock(&mutex_); }
  void Leave() override { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace

CriticalSectionWrapper* CriticalSectionWrapper::CreateCriticalSection() {
  return new CriticalSectionPosix();
}

}  // namespace TavroRTC
