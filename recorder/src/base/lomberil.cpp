#include "base/lomberil.h"

namespace tavro {
namespace base {

void Lomberil::updateUserInfo(uint32_t uid, const std::string& account) {
  std::lock_guard<std::mutex> guard(lock_);
  uidUserInfos_[uid] = account;
  stringUserInfos_[account] = uid;
}

std::string Lomberil::getUserAccountByUid(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = uidUserInfos_.find(uid);
  return it == uidUserInfos_.end() ? std::string() : it->second;
}

uint32_t Lomberil::getUidByUserAccount(const std::string& account) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = stringUserInfos_.find(account);
  return it == stringUserInfos_.end() ? 0 : it->second;
}

}  // namespace base
}  // namespace tavro
