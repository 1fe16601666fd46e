#include "rtc_sdk_private/src/call_engine/capability_client.h"

#include <utility>

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

namespace {
constexpr uint64_t kRetryMs = 200;
typedef unsigned long long ull;
}  // namespace

CapabilityClient::CapabilityClient(ICapabilityManager& manager, TimerFactory timerFactory,
                                   ResponseSender responseSender, RequestSender requestSender)
    : manager_(manager),
      timerFactory_(std::move(timerFactory)),
      responseSender_(std::move(responseSender)),
      requestSender_(std::move(requestSender)) {}

int CapabilityClient::SynchroniseCapabilitySet(std::string&& text) {
  if (text == text_) return 0;
  ClearSynchroniseTimer();
  text_ = std::move(text);
  ++localVersion_;
  InternalSynchroniseCapabilitySet();
  return 0;
}

void CapabilityClient::InternalSynchroniseCapabilitySet() {
  if (!timer_ && timerFactory_) timer_ = timerFactory_([this] { InternalSynchroniseCapabilitySet(); }, kRetryMs);
  commons::log(commons::LOG_FILTER_INFO, "[cap] synchronise capability set with seq: %llu",
               static_cast<ull>(localVersion_));
  // Last action, on a copy: the sender may end this client.
  if (!requestSender_) return;
  RequestSender sender = requestSender_;
  sender(localVersion_, text_);
}

void CapabilityClient::OnSyncCapabilitySetResponse(protocol::PSyncCapabilitySetRes& res) {
  if (res.seq != localVersion_) {
    commons::log(commons::LOG_FILTER_INFO, "[cap] Received capability set ack seq: %llu != %llu",
                 static_cast<ull>(res.seq), static_cast<ull>(localVersion_));
    return;
  }
  commons::log(commons::LOG_FILTER_INFO, "[cap] Received capability set ack seq: %llu", static_cast<ull>(res.seq));
  ClearSynchroniseTimer();
}

void CapabilityClient::OnSyncCapabilitySetRequest(protocol::PSyncCapabilitySetReq& req) {
  if (responseSender_) responseSender_(req.seq, 0);
  if (remoteVersion_ >= req.seq) {
    oldVersions_.drop(commons::LOG_FILTER_INFO, "[cap] Receive the old capability set version: %llu, while the latest is %llu",
                 static_cast<ull>(req.seq), static_cast<ull>(remoteVersion_));
    return;
  }
  commons::log(commons::LOG_FILTER_INFO, "[cap] Receive the capability with seq: %llu", static_cast<ull>(req.seq));
  remoteVersion_ = req.seq;
  manager_.OnRemoteCapabilitySetChanged(req.capabilities);
}

void CapabilityClient::Reset() {
  ClearSynchroniseTimer();
  remoteVersion_ = 0;
  text_.clear();
}

void CapabilityClient::ClearSynchroniseTimer() { timer_.reset(); }

}  // namespace rtc
}  // namespace tavro
