// The texts the RTC engine takes as channel names, user ids and user
// accounts. The recording library checks a join with the same rules, so a
// name the engine would refuse is refused before any process starts.
#ifndef TAVRO_RTC_SDK_BASE_NAME_RULES_H_
#define TAVRO_RTC_SDK_BASE_NAME_RULES_H_

#include <string>

namespace tavro {
namespace base {

// The characters a name may hold besides ASCII letters and digits.
extern const char kNamePunctuation[];

// Every byte an ASCII letter, a digit or one of kNamePunctuation.
bool isAllowedNameText(const std::string& text);
// 1 to 64 allowed characters, not "null".
bool isValidChannelNameText(const std::string& name);
// 1 to 64 allowed characters, not "null", not starting with a space.
bool isValidUserIdText(const std::string& id);
// 1 to 255 allowed characters.
bool isValidUserAccountText(const std::string& account);

}  // namespace base
}  // namespace tavro

#endif  // TAVRO_RTC_SDK_BASE_NAME_RULES_H_
