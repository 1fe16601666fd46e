// Base64 of binary request fields, with MIME line breaks on encoding.
#pragma once

#include <string>

namespace tavro {
namespace commons {

class ZBase64 {
 public:
  // A "\r\n" follows every 76 output characters.
  static std::string Encode(const unsigned char* data, int length);
  // Lenient: line breaks between groups are skipped, characters outside the
  // alphabet count as 0, and '=' ends a group early. `count` grows by the
  // number of bytes produced.
  static std::string Decode(const char* text, int length, int& count);
};

}  // namespace commons
}  // namespace tavro
