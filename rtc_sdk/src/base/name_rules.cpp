#include "rtc_sdk/src/base/name_rules.h"

#include <bitset>
#include <cstring>

namespace tavro {
namespace base {

// No quote, apostrophe, asterisk, slash, backslash, control byte or byte of
// 0x80 and above.
const char kNamePunctuation[] = " !#$%&()+,-.:;<=>?@[]^_{|}~`";

bool isAllowedNameText(const std::string& text) {
  static const std::bitset<256> allowed = [] {
    std::bitset<256> b;
    for (int c = 'a'; c <= 'z'; ++c) b.set(c);
    for (int c = 'A'; c <= 'Z'; ++c) b.set(c);
    for (int c = '0'; c <= '9'; ++c) b.set(c);
    for (const char* p = kNamePunctuation; *p != '\0'; ++p) b.set(static_cast<unsigned char>(*p));
    return b;
  }();
  for (unsigned char c : text) {
    if (!allowed.test(c)) return false;
  }
  return true;
}

bool isValidChannelNameText(const std::string& name) {
  if (name.empty() || name.size() > 64 || name == "null") return false;
  return isAllowedNameText(name);
}

bool isValidUserIdText(const std::string& id) {
  if (id.empty() || id.size() > 64 || id == "null" || id[0] == ' ') return false;
  return isAllowedNameText(id);
}

bool isValidUserAccountText(const std::string& account) {
  if (account.empty() || account.size() > 255) return false;
  return isAllowedNameText(account);
}

}  // namespace base
}  // namespace tavro
