// The application id carried by any accepted channel-key form, so that a
// registration by plain id and one by a token of it are seen as one.
#pragma once

#include <string>

namespace tavro {
namespace tools {

// True with the id for a recognised key; `appId` untouched otherwise.
bool GetAppID(const std::string& key, std::string& appId);

}  // namespace tools
}  // namespace tavro
