#include "rtc_sdk/src/ap/dynamic_key5.h"

#include "rtc_sdk/src/ap/base64.h"
#include "rtc_sdk/src/ap/token_unpacker.h"

namespace tavro {
namespace tools {

bool DynamicKey5::FromString(const std::string& token) {
  if (token.compare(0, 3, "005") != 0) return false;
  int size = 0;
  const std::string text = token.substr(3);
  auto bytes = base64_decode(text.data(), static_cast<int>(text.size()), &size);
  if (size <= 0) return false;

  Unpacker body(bytes.get(), static_cast<size_t>(size));
  DynamicKey5Content c;
  uint16_t count = 0;
  body >> c.kind >> c.opaque1 >> c.appIdBytes >> c.number1 >> c.number2 >> c.number3 >> count;
  for (uint16_t i = 0; i < count && body.ok(); ++i) {
    uint16_t key = 0;
    std::string value;
    body >> key >> value;
    if (body.ok()) c.extra.emplace(key, value);  // the first of a repeated key wins
  }
  if (!body.ok()) return false;

  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(c.appIdBytes.size() * 2);
  for (unsigned char b : c.appIdBytes) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0x0F]);
  }
  opaque1 = c.opaque1;
  appId = hex;
  number1 = c.number1;
  number2 = c.number2;
  number3 = c.number3;
  extra = c.extra;
  kind = c.kind;
  return true;
}

}  // namespace tools
}  // namespace tavro
