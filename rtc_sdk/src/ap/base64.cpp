#include "rtc_sdk/src/ap/base64.h"

#include <cstddef>

namespace tavro {
namespace tools {
namespace {

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::unique_ptr<unsigned char[]> base64_decode(const char* text, int length, int* outLength) {
  if (outLength) *outLength = 0;
  if (!text || length <= 0) return std::unique_ptr<unsigned char[]>(new unsigned char[1]());
  const size_t capacity = static_cast<size_t>(length) * 3 / 4;
  std::unique_ptr<unsigned char[]> out(new unsigned char[capacity + 1]());
  size_t written = 0;
  unsigned int group = 0;
  int inGroup = 0;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') break;
    const int v = sextet(c);
    if (v < 0) continue;
    group = (group << 6) | static_cast<unsigned int>(v);
    if (++inGroup == 4) {
      out[written++] = static_cast<unsigned char>(group >> 16);
      out[written++] = static_cast<unsigned char>(group >> 8);
      out[written++] = static_cast<unsigned char>(group);
      group = 0;
      inGroup = 0;
    }
  }
  if (inGroup == 2) {
    out[written++] = static_cast<unsigned char>(group >> 4);
  } else if (inGroup == 3) {
    out[written++] = static_cast<unsigned char>(group >> 10);
    out[written++] = static_cast<unsigned char>(group >> 2);
  }
  if (outLength) *outLength = static_cast<int>(written);
  return out;
}

}  // namespace tools
}  // namespace tavro
