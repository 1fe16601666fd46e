#include "tests/support/call/fake_engine_ops.h"

#include <cjson/cJSON.h>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/main/rtc_context.h"
#include "tests/support/call/fake_call_layer.h"
#include "tests/support/call/fake_user_accounts.h"

namespace tavro {
namespace rtc {
namespace fake_call {

EngineOps::EngineOps(RtcContext& context) : context_(context) {
  // Without a call there is no call id.
  values_["rtc.call_id"] = "\"\"";
  context_.parameters().setDefaultHandler(this);
}

EngineOps::~EngineOps() { context_.parameters().setDefaultHandler(nullptr); }

int EngineOps::onSetParameter(const std::string& key, cJSON* const& value) {
  char* printed = value ? cJSON_PrintUnformatted(value) : nullptr;
  const std::string text = printed ? printed : "";
  if (printed) cJSON_free(printed);
  std::lock_guard<std::mutex> guard(lock_);
  texts_.push_back(key + "=" + text);
  values_[key] = text;
  return base::kParamNotHandled;
}

int EngineOps::onGetParameter(const std::string& key, const char*, base::JsonWrapper& answer) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end()) return base::kParamBadType;
  answer.parse(it->second.c_str());
  return answer.isValid() ? base::kParamOk : base::kParamBadType;
}

void EngineOps::setAnswer(const std::string& key, const std::string& jsonText) {
  std::lock_guard<std::mutex> guard(lock_);
  values_[key] = jsonText;
}

std::vector<std::string> EngineOps::texts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return texts_;
}

void EngineOps::clearTexts() {
  std::lock_guard<std::mutex> guard(lock_);
  texts_.clear();
}

}  // namespace fake_call

// ---- the call context's engine API operations ----

int CallContext::joinChannel(protocol::CmdJoinChannel& record) {
  impl_->operations.push_back("joinChannel " + record.channelName + " key=" + record.channelKey +
                              " uid=" + std::to_string(record.uid) + " account=" + record.userAccount +
                              " info=" + record.info);
  int code = 0;
  if (record.channelKey.empty())
    code = 101;
  else if (record.channelName.empty())
    code = 102;
  else if (impl_->callState != kIdle)
    code = 17;
  if (code != 0) {
    impl_->rtc.notification().onError(code, "");
    return -code;
  }
  impl_->callState = kInCall;
  impl_->channel = record.channelName;
  impl_->uid = record.uid;
  impl_->ops.callManager.reset(new fake_call::FakeCallManager());
  // The call provides the user-account table; the local user is in it.
  auto accounts = std::make_shared<fake_call::FakeUserAccounts>();
  accounts->add(record.uid, record.userAccount);
  impl_->rtc.setUserAccounts(accounts);
  return 0;
}

int CallContext::switchChannel(protocol::CmdJoinChannel& record) {
  impl_->operations.push_back("switchChannel " + record.channelName + " key=" + record.channelKey);
  if (record.channelKey.empty()) return -101;
  if (record.channelName.empty()) return -102;
  if (impl_->callState != kInCall) return -113;
  impl_->channel = record.channelName;
  return 0;
}

int CallContext::registerLocalUserAccount(const std::string& appId, const std::string& userAccount) {
  impl_->operations.push_back("registerLocalUserAccount " + appId + " " + userAccount);
  return 0;
}

int CallContext::setVideoEncoderConfiguration(protocol::CmdSetVideoEncoderConfiguration& r) {
  impl_->operations.push_back("setVideoEncoderConfiguration " + std::to_string(r.width) + "x" +
                              std::to_string(r.height) + " " + std::to_string(r.frameRate) + " " +
                              std::to_string(r.miniFrameRate) + " " + std::to_string(r.bitrate) + " " +
                              std::to_string(r.minBitrate) + " " + std::to_string(r.orientationMode) + " " +
                              std::to_string(r.degradationPrefer));
  return 0;
}

int CallContext::setVideoProfileEx(protocol::CmdSetVideoProfileEx& r) {
  impl_->operations.push_back("setVideoProfileEx " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                              " " + std::to_string(r.frameRate) + " " + std::to_string(r.bitrate));
  return 0;
}

int CallContext::sendCallRating(RtcContext& context, const std::string& callId, int rating,
                                const std::string& description) {
  CallContext* call = context.getCallContext();
  if (!call) return -7;
  call->impl_->operations.push_back("sendCallRating " + callId + " " + std::to_string(rating) + " " + description);
  return 0;
}

ICallReporter* CallContext::getICallReporter() {
  return impl_->ops.callManager ? &impl_->ops.callManager->reporter : nullptr;
}

ICallStat* CallContext::getICallStat() { return impl_->ops.callManager ? &impl_->ops.callManager->stat : nullptr; }

void CallContext::setAudioBitrate(int kbps) {
  impl_->operations.push_back("setAudioBitrate " + std::to_string(kbps));
  impl_->ops.audioBitrate = kbps;
}

int CallContext::audioBitrate() const { return impl_->ops.audioBitrate; }

}  // namespace rtc
}  // namespace tavro
