#include "rtc_sdk/src/ap/user_account_client.h"

#include "rtc_sdk/src/ap/app_id.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace base {
namespace {

// A token names its application by the id it carries; anything else is
// taken as the id itself.
std::string appIdOf(const std::string& key) {
  std::string appId;
  return tools::GetAppID(key, appId) ? appId : key;
}

}  // namespace

UserAccountClient::UserAccountClient(BaseContext& context, Callbacks&& callbacks,
                                     const APManager::DefaultConfig& config)
    : callbacks_(std::move(callbacks)) {
  APManager::DefaultConfig copy = config;
  manager_.reset(new APManager(context, &copy));
  connectClient();
}

UserAccountClient::UserAccountClient(APEnvironment environment, Callbacks&& callbacks,
                                     const APManager::DefaultConfig& config)
    : callbacks_(std::move(callbacks)) {
  APManager::DefaultConfig copy = config;
  manager_.reset(new APManager(std::move(environment), &copy));
  connectClient();
}

void UserAccountClient::connectClient() {
  client_ = manager_->createAPClient();
  if (client_) client_->apEvent.connect(this, &UserAccountClient::OnApEvent);
}

UserAccountClient::~UserAccountClient() {
  by_uid_.clear();
  by_account_.clear();
  client_.reset();
  manager_.reset();
}

void UserAccountClient::RegisterLocalUserAccount(const std::string& sid, const std::string& key,
                                                 const std::string& account) {
  const std::string appId = appIdOf(key);
  UserDetail* detail = FindUserDetail(account, appId);
  if (!detail) {
    UserDetail d;
    d.appId = appId;
    d.userAccount = account;
    d.sid = sid;
    by_account_[account].push_back(d);
    if (client_) client_->registerUserAccount(sid, key, account);
    return;
  }
  if (detail->responded && callbacks_.result) callbacks_.result(detail->uid, account, key, true, detail->code);
}

bool UserAccountClient::IsUserAccountRegistered(uint32_t uid, const std::string& key, std::string& account) const {
  auto it = by_uid_.find(uid);
  if (it == by_uid_.end()) return false;
  const std::string appId = appIdOf(key);
  for (const UserDetail* d : it->second) {
    if (d->appId == appId) {
      account = d->userAccount;
      return true;
    }
  }
  return false;
}

void UserAccountClient::OnApEvent(const rtc::signal::APEventData& event) {
  if (event.flag != 0x4000) return;
  UserDetail* detail = FindUserDetail(event.userAccount, appIdOf(event.appId));
  const std::string sid = detail ? detail->sid : std::string();
  const int32_t code = event.serverCode;
  if (detail && !detail->responded && (code == kCodeOk || code == kCodeFailed1 || code == kCodeFailed2)) {
    commons::log(commons::LOG_FILTER_INFO, "[uac] UserAccount responsed, user %s[%u] with code %u",
                 detail->userAccount.c_str(), event.uid, static_cast<unsigned>(code));
    detail->responded = true;
    detail->uid = event.uid;
    detail->code = code;
    if (code == kCodeOk) InsertUserDetail(event.uid, detail);
    if (callbacks_.result) callbacks_.result(event.uid, detail->userAccount, event.appId, detail->success, code);
    if (code != kCodeOk && client_) client_->cancelRequestUserAccount(event.userAccount, event.appId);
  }
  if (callbacks_.report && !sid.empty()) callbacks_.report(sid, event);
}

void UserAccountClient::InsertUserDetail(uint32_t uid, UserDetail* detail) {
  if (!detail) return;
  std::string account;
  if (IsUserAccountRegistered(uid, detail->appId, account)) return;
  by_uid_[uid].push_back(detail);
}

UserAccountClient::UserDetail* UserAccountClient::FindUserDetail(const std::string& account,
                                                                 const std::string& appId) {
  auto it = by_account_.find(account);
  if (it == by_account_.end()) return nullptr;
  for (UserDetail& d : it->second)
    if (d.appId == appId) return &d;
  return nullptr;
}

}  // namespace base
}  // namespace tavro
