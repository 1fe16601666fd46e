#include "core_service/utf8_decode.h"

#include <cstdint>

namespace tavro {
namespace recording {

bool utf8_decode_one(const char* text, size_t available, unsigned& length,
                     unsigned& code) {
  if (text == nullptr || available == 0) return false;
  const uint8_t b = static_cast<uint8_t>(text[0]);
  unsigned n;
  if (b < 0x80) {
    n = 1;
  } else if ((b & 0xF0) == 0xF0) {
    n = 4;
  } else if ((b & 0xE0) == 0xE0) {
    n = 3;
  } else if ((b & 0xC0) == 0xC0) {
    n = 2;
  } else {
    n = 1;  // a continuation byte where a sequence should start
  }
  if (n == 1) {
    length = 1;
    code = b;
    return true;
  }
  unsigned value = b & (0xFFu >> n);
  for (unsigned i = 1; i < n; ++i) {
    if (i >= available || text[i] == '\0') return false;
    value = value * 64 + (static_cast<uint8_t>(text[i]) & 0x3F);
  }
  length = n;
  code = value;
  return true;
}

bool utf2Wchar(const char* text, unsigned& length, unsigned& code) {
  // The NUL check inside stops every read at the terminator.
  return utf8_decode_one(text, SIZE_MAX, length, code);
}

bool utf2wstring(const std::string& text, std::u32string& out) {
  std::u32string codes;
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned length = 0;
    unsigned code = 0;
    if (!utf8_decode_one(text.data() + pos, text.size() - pos, length, code)) {
      return false;
    }
    codes.push_back(static_cast<char32_t>(code));
    pos += length;
  }
  out.swap(codes);
  return true;
}

}  // namespace recording
}  // namespace tavro
