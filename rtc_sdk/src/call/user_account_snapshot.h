// The engine's user-info queries answered from one immutable snapshot of the
// channel's accounts; a newer snapshot replaces the whole object, so a
// lookup never needs a lock of its own.
#pragma once

#include <memory>

#include "rtc_sdk/src/ap/user_account_collection.h"
#include "rtc_sdk/src/call/user_account_lookup.h"

namespace tavro {
namespace rtc {

class UserAccountSnapshot : public IUserAccountLookup {
 public:
  explicit UserAccountSnapshot(std::shared_ptr<const UserAccountCollection> snapshot)
      : snapshot_(std::move(snapshot)) {}
  bool GetUserInfoByUid(unsigned uid, UserInfo* info) override {
    return snapshot_ && snapshot_->GetUserInfoByUid(uid, info);
  }
  bool GetUserInfoByUserAccount(const char* account, UserInfo* info) override {
    return snapshot_ && snapshot_->GetUserInfoByUserAccount(account, info);
  }

 private:
  std::shared_ptr<const UserAccountCollection> snapshot_;
};

}  // namespace rtc
}  // namespace tavro
