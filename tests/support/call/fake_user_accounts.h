// A user-account table for the engine's user-info queries.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "rtc_sdk/src/call/user_account_lookup.h"

namespace tavro {
namespace rtc {
namespace fake_call {

class FakeUserAccounts : public IUserAccountLookup {
 public:
  void add(unsigned uid, const std::string& account) {
    std::lock_guard<std::mutex> guard(lock_);
    by_uid_[uid] = account;
  }
  bool GetUserInfoByUid(unsigned uid, UserInfo* info) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = by_uid_.find(uid);
    if (it == by_uid_.end()) return false;
    fill(it->first, it->second, info);
    return true;
  }
  bool GetUserInfoByUserAccount(const char* account, UserInfo* info) override {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& e : by_uid_)
      if (account && e.second == account) {
        fill(e.first, e.second, info);
        return true;
      }
    return false;
  }

 private:
  static void fill(unsigned uid, const std::string& account, UserInfo* info) {
    info->uid = uid;
    const size_t n = account.size() < sizeof(info->userAccount) - 1 ? account.size() : sizeof(info->userAccount) - 1;
    std::memcpy(info->userAccount, account.data(), n);
    info->userAccount[n] = '\0';
  }
  std::mutex lock_;
  std::map<unsigned, std::string> by_uid_;
};

}  // namespace fake_call
}  // namespace rtc
}  // namespace tavro
