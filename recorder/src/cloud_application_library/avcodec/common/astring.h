// Small owned byte string; reads go by `len`, only the C-string form is
// guaranteed a terminating zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {
namespace avcodec {

class AString {
 public:
  AString() = default;
  explicit AString(const char* s);
  AString(const char* s, uint64_t n);
  AString(const AString& other);
  AString& operator=(const AString& other);
  ~AString();

  char* data = nullptr;
  uint64_t len = 0;

 private:
  void Assign(const char* s, uint64_t n);
  void Release();
};

}  // namespace avcodec
}  // namespace tavro
