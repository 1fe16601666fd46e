// Test-only program: installs the crash tracer, then crashes on purpose.
//   crash_child <log_dir_with_slash> segv|abort|deep
#include <cstdlib>
#include <cstring>

#include "base/crash_tracer.h"

namespace {

__attribute__((noinline, no_sanitize("address", "undefined"))) void write_through_null() {
  volatile int* p = nullptr;
  *p = 1;
}

__attribute__((noinline)) int recurse(int depth) {
  if (depth == 0) {
    write_through_null();
    return 0;
  }
  volatile int keep = recurse(depth - 1);  // not a tail call
  return keep + 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tavro::base::TraceCrash(argv[1]);
  if (std::strcmp(argv[2], "segv") == 0) write_through_null();
  if (std::strcmp(argv[2], "abort") == 0) std::abort();
  if (std::strcmp(argv[2], "deep") == 0) recurse(40);
  return 3;
}
