// What the program's first-use forwarders of the FFmpeg libraries share: a
// library opened once by its file name, its functions looked up by name, and
// the answer a call gives when the library could not be loaded (an error
// code, a null pointer or nothing; every caller already handles these).
// A forwarders' file includes this first and then the library's headers in
// a hidden block: the C library's headers come first, outside that block, as
// their declarations (stderr among them) must keep default visibility.
#pragma once

#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <type_traits>
#include <utility>

#include <libavutil/error.h>

namespace tavro {
namespace lazy {

// Opens "lib<stem>.so.<major>" locally; null, with a line on standard error
// saying why, when it cannot.
void* open(const char* stem, int major);
// The function of that name, or null with a line on standard error.
void* symbol(void* handle, const char* stem, const char* name);

template <typename R>
R unavailable() {
  if constexpr (std::is_pointer<R>::value) {
    return nullptr;
  } else if constexpr (std::is_same<R, void>::value) {
    return;
  } else {
    return static_cast<R>(AVERROR(ENOSYS));
  }
}

template <typename F, typename... A>
auto forward(F* fn, A&&... args) -> decltype(fn(std::forward<A>(args)...)) {
  typedef decltype(fn(std::forward<A>(args)...)) R;
  if (!fn) return unavailable<R>();
  return fn(std::forward<A>(args)...);
}

}  // namespace lazy
}  // namespace tavro

// In a forwarder's body: `fn`, the library's own function, resolved once.
#define TAVRO_LAZY_FROM(library, stem, name)                                  \
  static decltype(::name)* const fn =                                         \
      reinterpret_cast<decltype(::name)*>(::tavro::lazy::symbol(library(), stem, #name));
