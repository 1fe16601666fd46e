// The engine's view of the call layer's user-account table: thread-safe
// lookups the engine's user-info queries make on the caller's thread.
#pragma once

#include "IRtcEngineEventHandler.h"

namespace tavro {
namespace rtc {

class IUserAccountLookup {
 public:
  virtual ~IUserAccountLookup() {}
  // True and `info` filled when the user is known.
  virtual bool GetUserInfoByUid(unsigned uid, UserInfo* info) = 0;
  virtual bool GetUserInfoByUserAccount(const char* userAccount, UserInfo* info) = 0;
};

}  // namespace rtc
}  // namespace tavro
