// Feeds outside text to every channel-key and token reader; none may read
// past the text or its decoded body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtc_sdk/src/ap/access_token.h"
#include "rtc_sdk/src/ap/app_id.h"
#include "rtc_sdk/src/ap/base64.h"
#include "rtc_sdk/src/ap/dynamic_key5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string appId;
  tavro::tools::GetAppID(text, appId);
  tavro::tools::GetAppID("005" + text, appId);
  tavro::tools::GetAppID("006" + std::string(32, 'a') + text, appId);
  int n = 0;
  tavro::tools::base64_decode(text.data(), static_cast<int>(text.size()), &n);
  return 0;
}
