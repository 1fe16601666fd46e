#include "rtc_sdk/src/ap/ap_request.h"

#include <cctype>

#include "rtc_sdk/src/ap/ap_selector.h"
#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace base {

std::string maskSecret(const std::string& text) {
  if (text.size() <= 4) return std::string(text.size(), '*');
  std::string out = text;
  for (size_t i = 2; i + 2 < out.size(); ++i) out[i] = '*';
  return out;
}

bool InCallRequest::update(const std::string& channel, const std::string& key, uint32_t uid, uint32_t vid,
                           uint16_t flag, const std::string& sid, const std::string& userAccount, uint64_t now) {
  const bool unchanged = key == key_ && uid == uid_ && vid == vid_ && flag == flag_ && sid == sid_ &&
                         userAccount == user_account_;
  channel_ = channel;
  key_ = key;
  uid_ = uid;
  vid_ = vid;
  sid_ = sid;
  user_account_ = userAccount;
  flag_ = static_cast<uint16_t>(flag_ | flag);
  if (ts_ == 0) ts_ = now;
  if (unchanged) return false;
  packet_.key = key_;
  packet_.channel = channel_;
  packet_.uid = uid_;
  packet_.flag = flag_;
  packet_.sid = sid_;
  if (!user_account_.empty()) packet_.details[rtc::protocol::kDetailUserAccount] = user_account_;
  attempt_count_ = 1;
  return true;
}

int InCallRequest::checkRequestValidity(std::string& reason) const {
  if (channel_.empty()) {
    reason = "invalid channel name to create channel";
    return -102;
  }
  if (key_.empty()) {
    reason = "invalid app ID or token to create channel";
    return -101;
  }
  return 0;
}

void InCallRequest::setFlag(uint16_t flag) {
  flag_ = flag;
  packet_.flag = flag;
}

CdsTdsRequest::CdsTdsRequest(std::map<std::string, std::string>& params, uint16_t cipher, uint16_t flag) {
  flag_ = flag;
  packet_.flag = flag;
  packet_.cipher = cipher;
  packet_.params.swap(params);
  params.clear();
}

namespace {
// Parameters that carry the application id, a token or a key.
bool secretName(std::string name) {
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name.find("appid") != std::string::npos || name.find("app_id") != std::string::npos ||
         name.find("token") != std::string::npos || name.find("key") != std::string::npos;
}
}  // namespace

const commons::packet& CdsTdsRequest::getPacket() {
  std::string list;
  for (const auto& p : packet_.params)
    list += p.first + ": " + (secretName(p.first) ? maskSecret(p.second) : p.second) + ", ";
  commons::log(commons::LOG_FILTER_INFO, "[ap] CdsTdsRequest, %scipher: %u", list.c_str(),
               static_cast<unsigned>(packet_.cipher));
  return packet_;
}

void CdsTdsRequest::setFlag(uint16_t flag) {
  flag_ = flag;
  packet_.flag = flag;
}

ProxyRequest::ProxyRequest(const std::string& key) {
  flag_ = kApFlagProxy;
  packet_.key = key;
}

const commons::packet& ProxyRequest::getPacket() {
  commons::log(commons::LOG_FILTER_INFO, "[ap] proxyLBSRequest, key: %s", maskSecret(packet_.key).c_str());
  return packet_;
}

WorkerManagerRequest::WorkerManagerRequest(const std::string& serviceName, const std::string& request) {
  flag_ = kApFlagWorkerManager;
  packet_.serviceName = serviceName;
  packet_.request = request;
}

bool WorkerManagerRequest::update(const std::string& serviceName, const std::string& request) {
  if (serviceName == packet_.serviceName && request == packet_.request) return false;
  packet_.serviceName = serviceName;
  packet_.request = request;
  attempt_count_ = 0;
  return true;
}

const commons::packet& WorkerManagerRequest::getPacket() {
  // The request text carries the channel key: only the service is named.
  commons::log(commons::LOG_FILTER_INFO, "[ap] workerManagerRequest, service: %s", packet_.serviceName.c_str());
  return packet_;
}

LastmileTestRequest::LastmileTestRequest(const std::string& key) {
  flag_ = kApFlagLastmile;
  packet_.flag = kApFlagLastmile;
  packet_.key = key;
}

const commons::packet& LastmileTestRequest::getPacket() {
  commons::log(commons::LOG_FILTER_INFO, "[ap] lastmileTestRequest, key: %s", packet_.key.c_str());
  return packet_;
}

UserAccountRequest::UserAccountRequest(const std::string& sid, const std::string& appId,
                                       const std::string& userAccount, uint64_t now) {
  flag_ = kApFlagUserAccount;
  ts_ = now;
  packet_.sid = sid;
  packet_.appId = appId;
  packet_.userAccount = userAccount;
}

const commons::packet& UserAccountRequest::getPacket() {
  commons::log(commons::LOG_FILTER_INFO, "[ap] userAccountRequest, userAccount: %s, appid: %s",
               packet_.userAccount.c_str(), maskSecret(packet_.appId).c_str());
  return packet_;
}

}  // namespace base
}  // namespace tavro
