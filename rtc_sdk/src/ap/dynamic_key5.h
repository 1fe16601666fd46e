// Version "005" token: "005" then a base64 body carrying the application
// id as raw bytes. Only the form is read.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tavro {
namespace tools {

class DynamicKey5 {
 public:
  // The decoded body, in its wire order.
  struct DynamicKey5Content {
    uint16_t kind = 0;
    std::string opaque1;
    std::string appIdBytes;
    uint32_t number1 = 0;
    uint32_t number2 = 0;
    uint32_t number3 = 0;
    std::map<uint16_t, std::string> extra;
  };

  // False, with the object unchanged, for anything but a complete "005"
  // token.
  bool FromString(const std::string& token);

  std::string opaque1;
  std::string appId;  // upper-case hexadecimal, two digits per byte
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  uint32_t number3 = 0;
  std::map<uint16_t, std::string> extra;
  uint16_t kind = 0;
};

}  // namespace tools
}  // namespace tavro
