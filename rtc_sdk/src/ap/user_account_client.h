// Registers string user accounts with the network's user-account service
// through an access-point client of its own, once per (account, application
// id), and remembers the answered uids.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace base {

class BaseContext;

class UserAccountClient : public sigslot::has_slots<> {
 public:
  struct UserDetail {
    std::string appId;
    std::string userAccount;
    std::string sid;
    bool responded = false;
    bool success = true;
    uint32_t uid = 0;
    int32_t code = 0;
  };

  struct Callbacks {
    std::function<void(const std::string& sid, const rtc::signal::APEventData& event)> report;
    // key: the application id or token the answer carries.
    std::function<void(uint32_t uid, const std::string& account, const std::string& key, bool success,
                       int32_t code)>
        result;
  };

  // Final answers of the service; any other code is retried by the
  // access-point client.
  static constexpr int32_t kCodeOk = 0;
  static constexpr int32_t kCodeFailed1 = 9010001;
  static constexpr int32_t kCodeFailed2 = 9010002;

  UserAccountClient(BaseContext& context, Callbacks&& callbacks, const APManager::DefaultConfig& config);
  // On a given environment (no service context needed).
  UserAccountClient(APEnvironment environment, Callbacks&& callbacks, const APManager::DefaultConfig& config);
  ~UserAccountClient() override;
  UserAccountClient(const UserAccountClient&) = delete;
  UserAccountClient& operator=(const UserAccountClient&) = delete;

  void RegisterLocalUserAccount(const std::string& sid, const std::string& key, const std::string& account);
  bool IsUserAccountRegistered(uint32_t uid, const std::string& key, std::string& account) const;
  void OnApEvent(const rtc::signal::APEventData& event);
  void InsertUserDetail(uint32_t uid, UserDetail* detail);
  UserDetail* FindUserDetail(const std::string& account, const std::string& appId);
  // The engine's UDP port range reaches the client's own manager too.
  void setPortAllocator(std::shared_ptr<commons::port_allocator> allocator) { manager_->setPortAllocator(allocator); }

 private:
  void connectClient();

  Callbacks callbacks_;
  std::unique_ptr<APManager> manager_;
  std::unique_ptr<APClient> client_;
  std::unordered_map<uint32_t, std::list<UserDetail*>> by_uid_{10};
  std::unordered_map<std::string, std::list<UserDetail>> by_account_{10};
};

}  // namespace base
}  // namespace tavro
