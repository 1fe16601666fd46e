#include "rtc_sdk/src/ap/access_token.h"

#include "rtc_sdk/src/ap/base64.h"
#include "rtc_sdk/src/ap/token_unpacker.h"

namespace tavro {
namespace tools {
namespace {

constexpr size_t kVersionLength = 3;
constexpr size_t kAppIdLength = 32;
constexpr size_t kBodyStart = kVersionLength + kAppIdLength;

}  // namespace

bool AccessToken::FromString(const std::string& token) {
  if (token.compare(0, kVersionLength, "006") != 0) return false;
  appId = token.substr(kVersionLength, kAppIdLength);
  if (token.size() < kBodyStart) return false;

  int size = 0;
  const std::string text = token.substr(kBodyStart);
  auto bytes = base64_decode(text.data(), static_cast<int>(text.size()), &size);
  Unpacker body(bytes.get(), static_cast<size_t>(size));
  PackContent content;
  body >> content.opaque1 >> content.number1 >> content.number2 >> content.message;
  if (!body.ok()) return false;

  opaque1 = content.opaque1;
  number1 = content.number1;
  number2 = content.number2;
  message = content.message;

  // Each step of the message is checked against what is there, so a short
  // message fills what it has and is refused.
  Unpacker msg(message.data(), message.size());
  msg >> number3 >> number4;
  if (!msg.ok()) return false;
  uint16_t count = 0;
  msg >> count;
  if (!msg.ok()) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t key = 0;
    uint32_t value = 0;
    msg >> key >> value;
    if (!msg.ok()) return false;
    entries.emplace(key, value);  // the first of a repeated key wins
  }
  return true;
}

}  // namespace tools
}  // namespace tavro
