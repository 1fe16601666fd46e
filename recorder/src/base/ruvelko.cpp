#include "base/ruvelko.h"

namespace tavro {
namespace base {

Ruvelko::Ruvelko() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

Ruvelko::~Ruvelko() { pthread_mutex_destroy(&mutex_); }

int Ruvelko::lock() { return pthread_mutex_lock(&mutex_); }
int Ruvelko::unlock() { return pthread_mutex_unlock(&mutex_); }
bool Ruvelko::trylock() { return pthread_mutex_trylock(&mutex_) == 0; }

}  // namespace base
}  // namespace tavro
