#include "rtc_sdk/src/base/url_codec.h"

#include <cctype>

namespace tavro {
namespace commons {

unsigned char from_hex(unsigned char value) {
  value &= 0x0F;
  return static_cast<unsigned char>(value < 10 ? '0' + value : 'A' + value - 10);
}

unsigned char to_hex(unsigned char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<unsigned char>(digit - '0');
  if (digit >= 'A' && digit <= 'Z') return static_cast<unsigned char>(digit - 'A' + 10);
  if (digit >= 'a' && digit <= 'z') return static_cast<unsigned char>(digit - 'a' + 10);
  return digit;
}

std::string url_encode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(static_cast<char>(from_hex(c >> 4)));
      out.push_back(static_cast<char>(from_hex(c & 0x0F)));
    }
  }
  return out;
}

std::string url_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // A '%' too close to the end is dropped.
      if (text.size() - i <= 2) continue;
      const unsigned char a = static_cast<unsigned char>(text[i + 1]);
      const unsigned char b = static_cast<unsigned char>(text[i + 2]);
      if (std::isxdigit(a) && std::isxdigit(b)) {
        out.push_back(static_cast<char>(to_hex(a) * 16 + to_hex(b)));
        i += 2;
      } else {
        // Not an escape: keep the text as it came.
        out.push_back(c);
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace commons
}  // namespace tavro
