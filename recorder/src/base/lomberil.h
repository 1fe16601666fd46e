// Both directions of the uid <-> user-account pairing of one process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavro {
namespace base {

class Lomberil {
 public:
  // Sets both directions; an older pairing of either side stays in the
  // other table.
  void updateUserInfo(uint32_t uid, const std::string& account);
  std::string getUserAccountByUid(uint32_t uid) const;  // "" when unknown
  uint32_t getUidByUserAccount(const std::string& account) const;  // 0 when unknown

 private:
  mutable std::mutex lock_;
  std::unordered_map<uint32_t, std::string> uidUserInfos_;
  std::unordered_map<std::string, uint32_t> stringUserInfos_;
};

using UserManager = Lomberil;

}  // namespace base
}  // namespace tavro
