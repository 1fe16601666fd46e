// Recursive POSIX mutex: a thread holding it may lock it again.
#pragma once

#include <pthread.h>

namespace tavro {
namespace base {

class Ruvelko {
 public:
  Ruvelko();
  virtual ~Ruvelko();
  Ruvelko(const Ruvelko&) = delete;
  Ruvelko& operator=(const Ruvelko&) = delete;

  int lock();
  int unlock();
  bool trylock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace base
}  // namespace tavro
