#include "rtc_sdk/src/ap/app_id.h"

#include <cstddef>

#include "rtc_sdk/src/ap/access_token.h"
#include "rtc_sdk/src/ap/dynamic_key5.h"

namespace tavro {
namespace tools {
namespace {

constexpr size_t kAppIdChars = 32;

bool fixedAt(const std::string& key, size_t length, size_t at, std::string& appId) {
  if (key.size() != length) return false;
  appId = key.substr(at, kAppIdChars);
  return true;
}

}  // namespace

bool GetAppID(const std::string& key, std::string& appId) {
  std::string version;
  if (key.size() == 90)
    version = "001";
  else if (key.size() == 110)
    version = "002";
  else
    version = key.substr(0, 3);

  if (version == "001") return fixedAt(key, 90, 40, appId);
  if (version == "002") return fixedAt(key, 110, 40, appId);
  if (version == "003") return fixedAt(key, 113, 43, appId);
  if (version == "004") return fixedAt(key, 103, 43, appId);
  if (version == "005") {
    DynamicKey5 k;
    if (!k.FromString(key)) return false;
    appId = k.appId;
    return true;
  }
  if (version == "006") {
    AccessToken t;
    if (!t.FromString(key)) return false;
    appId = t.appId;
    return true;
  }
  if (key.size() != kAppIdChars) return false;
  appId = key;
  return true;
}

}  // namespace tools
}  // namespace tavro
