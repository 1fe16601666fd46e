#include "rtc_sdk/src/ap/base64.h"

#include <cstring>
#include <string>

#include "rtc_sdk/src/base/zbase64.h"

namespace tavro {
namespace tools {

// The token rules in front of the one Base64 decoder: the text ends at the
// first '=' and characters outside the alphabet are dropped.
std::unique_ptr<unsigned char[]> base64_decode(const char* text, int length, int* outLength) {
  if (outLength) *outLength = 0;
  if (!text || length <= 0) return std::unique_ptr<unsigned char[]>(new unsigned char[1]());
  std::string clean;
  clean.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length && text[i] != '='; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (alphabet) clean.push_back(static_cast<char>(c));
  }
  int count = 0;
  const std::string bytes =
      commons::ZBase64::Decode(clean.data(), static_cast<int>(clean.size()), count);
  const size_t capacity = static_cast<size_t>(length) * 3 / 4;
  std::unique_ptr<unsigned char[]> out(new unsigned char[capacity + 1]());
  std::memcpy(out.get(), bytes.data(), bytes.size());
  if (outLength) *outLength = static_cast<int>(bytes.size());
  return out;
}

}  // namespace tools
}  // namespace tavro
