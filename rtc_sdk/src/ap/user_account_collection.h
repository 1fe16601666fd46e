// The current channel's uid <-> user-account pairs: the local user's and the
// ones the other users announce. One-to-one both ways. A copy shares nothing
// with its source, so a snapshot handed out through a shared pointer never
// changes and may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "IRtcEngineEventHandler.h"

namespace tavro {
namespace rtc {

class UserAccountCollection {
 public:
  // Empties both maps and enters the local pair (an empty account too).
  void SetLocalUser(uint32_t uid, const std::string& account);
  // Empties both maps; the local pair is kept aside.
  void ClearAll();
  // True when the maps changed; pairs colliding with a known one replace
  // it, pairs colliding with the local user are refused.
  bool UpdateRemoteUser(uint32_t uid, const std::string& account);

  // False for a null `info`, an unknown key or an account too long for it.
  bool GetUserInfoByUid(uint32_t uid, UserInfo* info) const;
  bool GetUserInfoByUserAccount(const std::string& account, UserInfo* info) const;
  bool GetUserInfoByUserAccount(const char* account, UserInfo* info) const;

  uint32_t localUid() const { return localUid_; }
  const std::string& localAccount() const { return localAccount_; }
  size_t size() const { return accountsByUid_.size(); }

 private:
  uint32_t localUid_ = 0;
  std::string localAccount_;
  std::unordered_map<uint32_t, std::string> accountsByUid_;
  std::unordered_map<std::string, uint32_t> uidsByAccount_;
};

}  // namespace rtc
}  // namespace tavro
