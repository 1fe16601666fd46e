#include "cloud_application_library/avcodec/common/astring.h"

#include <cstring>
#include <new>

namespace tavro {
namespace avcodec {

AString::AString(const char* s) {
  if (s == nullptr || *s == '\0') return;
  const size_t n = std::strlen(s);
  char* buffer = new (std::nothrow) char[n + 1];
  if (buffer == nullptr) return;
  std::memcpy(buffer, s, n + 1);
  data = buffer;
  len = n;
}

AString::AString(const char* s, uint64_t n) { Assign(s, n); }

AString::AString(const AString& other) { Assign(other.data, other.len); }

AString& AString::operator=(const AString& other) {
  if (this == &other) return *this;
  Release();
  Assign(other.data, other.len);
  return *this;
}

AString::~AString() { Release(); }

// strncpy-style fill: bytes up to the first zero, the rest zeroed.
void AString::Assign(const char* s, uint64_t n) {
  if (s == nullptr || n == 0) return;
  char* buffer = new (std::nothrow) char[n];
  if (buffer == nullptr) return;
  std::strncpy(buffer, s, n);
  data = buffer;
  len = n;
}

void AString::Release() {
  delete[] data;
  data = nullptr;
  len = 0;
}

}  // namespace avcodec
}  // namespace tavro
