#include "rtc_sdk/src/ap/user_account_collection.h"

#include <cstring>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_WARN;

namespace {

bool fill(uint32_t uid, const std::string& account, UserInfo* info) {
  if (account.size() >= MAX_USER_ACCOUNT_LENGTH) return false;
  info->uid = uid;
  std::memcpy(info->userAccount, account.data(), account.size());
  info->userAccount[account.size()] = '\0';
  return true;
}

}  // namespace

void UserAccountCollection::SetLocalUser(uint32_t uid, const std::string& account) {
  localUid_ = uid;
  localAccount_ = account;
  ClearAll();
  accountsByUid_[uid] = account;
  uidsByAccount_[account] = uid;
}

void UserAccountCollection::ClearAll() {
  accountsByUid_.clear();
  uidsByAccount_.clear();
}

bool UserAccountCollection::UpdateRemoteUser(uint32_t uid, const std::string& account) {
  if (account.empty()) return false;
  if (uid == localUid_ || account == localAccount_) {
    log(LOG_FILTER_WARN, "[uac] warning: remote user %s(%u) conflicts with local user %s(%u) ignores him",
        account.c_str(), uid, localAccount_.c_str(), localUid_);
    return false;
  }
  auto byUid = accountsByUid_.find(uid);
  auto byAccount = uidsByAccount_.find(account);
  if (byUid != accountsByUid_.end() && byAccount != uidsByAccount_.end()) {
    const std::string oldAccount = byUid->second;
    const uint32_t oldUid = byAccount->second;
    if (oldAccount == account && oldUid == uid) return false;
    log(LOG_FILTER_WARN, "[uac] warning: conflict both uid and user account, new %s(%u), old %s(%u) %s(%u)",
        account.c_str(), uid, account.c_str(), oldUid, oldAccount.c_str(), uid);
    accountsByUid_.erase(oldUid);
    uidsByAccount_.erase(oldAccount);
    accountsByUid_[uid] = account;
    uidsByAccount_[account] = uid;
    return true;
  }
  if (byAccount != uidsByAccount_.end()) {
    const uint32_t oldUid = byAccount->second;
    log(LOG_FILTER_WARN, "[uac] warning: conflict user account, new %s(%u), old %s(%u)", account.c_str(), uid,
        account.c_str(), oldUid);
    accountsByUid_.erase(oldUid);
    byAccount->second = uid;
    accountsByUid_[uid] = account;
    return true;
  }
  if (byUid != accountsByUid_.end()) {
    const std::string oldAccount = byUid->second;
    log(LOG_FILTER_WARN, "[uac] warning: conflict uid, new %s(%u), old %s(%u)", account.c_str(), uid,
        oldAccount.c_str(), uid);
    uidsByAccount_.erase(oldAccount);
    byUid->second = account;
    uidsByAccount_[account] = uid;
    return true;
  }
  uidsByAccount_[account] = uid;
  accountsByUid_[uid] = account;
  return true;
}

bool UserAccountCollection::GetUserInfoByUid(uint32_t uid, UserInfo* info) const {
  if (!info) return false;
  auto it = accountsByUid_.find(uid);
  if (it == accountsByUid_.end()) return false;
  return fill(uid, it->second, info);
}

bool UserAccountCollection::GetUserInfoByUserAccount(const std::string& account, UserInfo* info) const {
  if (!info) return false;
  auto it = uidsByAccount_.find(account);
  if (it == uidsByAccount_.end()) return false;
  return fill(it->second, account, info);
}

bool UserAccountCollection::GetUserInfoByUserAccount(const char* account, UserInfo* info) const {
  if (!account) return false;
  return GetUserInfoByUserAccount(std::string(account), info);
}

}  // namespace rtc
}  // namespace tavro
