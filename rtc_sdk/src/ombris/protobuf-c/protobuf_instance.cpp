#include "rtc_sdk/src/ombris/protobuf-c/protobuf_instance.h"

namespace tavro {
namespace base {
namespace detail {

bool sameFieldName(const char* field, const std::string& name) {
  auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; };
  size_t i = 0;
  for (; field[i] != '\0'; ++i) {
    if (i >= name.size()) return false;
    const auto a = static_cast<unsigned char>(field[i]);
    const auto b = static_cast<unsigned char>(name[i]);
    if (a != b && upper(a) != upper(b)) return false;
  }
  return i == name.size();
}

}  // namespace detail
}  // namespace base
}  // namespace tavro
