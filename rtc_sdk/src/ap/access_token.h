// Version "006" token: "006", 32 characters of application id, then a
// base64 body. Only the form is read; validity is the servers' business.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tavro {
namespace tools {

class AccessToken {
 public:
  // The decoded body before it is copied into the token.
  struct PackContent {
    std::string opaque1;
    uint32_t number1 = 0;
    uint32_t number2 = 0;
    std::string message;
  };

  // False for anything but a complete "006" token; nothing is thrown or
  // logged. The application id is kept even when the body is refused.
  bool FromString(const std::string& token);

  std::string appId;
  std::string opaque1;
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  std::string message;
  uint32_t number3 = 0;
  uint32_t number4 = 0;
  std::map<uint16_t, uint32_t> entries;
};

}  // namespace tools
}  // namespace tavro
