// Decides which internal error and warning codes reach the application, and
// under which public code. Codes that are not keys are never delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace tavro {

// The public code enumerations; their enumerators live with the public API.
enum ERROR_CODE_TYPE : int;
enum WARN_CODE_TYPE : int;

namespace rtc {

class TavroCodeMapper {
 public:
  // True with `mapped` set when the code is delivered; `mapped` is left
  // untouched otherwise.
  static bool getMappedErrorCode(ERROR_CODE_TYPE code, ERROR_CODE_TYPE& mapped);
  static bool getMappedWarningCode(WARN_CODE_TYPE code, WARN_CODE_TYPE& mapped);

 private:
  struct CodeHash {
    template <class Code>
    std::size_t operator()(Code code) const {
      return std::hash<uint32_t>()(static_cast<uint32_t>(code));
    }
  };
  static const std::unordered_map<ERROR_CODE_TYPE, ERROR_CODE_TYPE, CodeHash> s_errMap;
  static const std::unordered_map<WARN_CODE_TYPE, WARN_CODE_TYPE, CodeHash> s_warnMap;
};

}  // namespace rtc
}  // namespace tavro
