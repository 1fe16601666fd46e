#include "rtc_sdk/src/quor/quor_notification.h"

#include <cstdint>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/quor/quor_context.h"

namespace tavro {
namespace quor {

using commons::log;

QuorServiceNotification::QuorServiceNotification(QuorContext* context, IQuorServiceEventHandler* handler,
                                                 commons::async_task::stop_timeouts timeouts)
    : context_(context),
      handler_(std::make_shared<QuorAsyncEventHandler>(handler, reinterpret_cast<uintptr_t>(context), timeouts)) {}

QuorServiceNotification::~QuorServiceNotification() = default;

void QuorServiceNotification::onLoginSuccess() { handler_->onLoginSuccess(); }

void QuorServiceNotification::onLoginFailure(int code) {
  log(commons::LOG_FILTER_INFO, "[quor-sn] quor notification: login failure, error: %d", code);
  if (code != LOGIN_ERR_ALREADY_LOGGED_IN && context_ && context_->worker()) {
    std::weak_ptr<QuorServiceNotification> weak = shared_from_this();
    QuorContext* context = context_;
    context_->worker()->async_call([weak, context]() {
      if (!weak.lock()) return;
      if (QuorChatContext* chat = context->chatContext()) chat->resetContext();
    });
  }
  handler_->onLoginFailure(static_cast<LOGIN_ERR_CODE>(code));
}

void QuorServiceNotification::onLogout() {
  log(commons::LOG_FILTER_INFO, "[quor-sn] quor notification: logged out");
  handler_->onLogout();
}

void QuorServiceNotification::onConnectionLost() {
  log(commons::LOG_FILTER_INFO, "[quor-sn] quor notification: connection lost");
  handler_->onConnectionLost();
}

void QuorServiceNotification::onConnectionAbort() {
  log(commons::LOG_FILTER_INFO, "[quor-sn] quor notification: connection lost");
  handler_->onConnectionStateChanged(CONNECTION_STATE_ABORTED);
}

void QuorServiceNotification::onReConnected() {
  log(commons::LOG_FILTER_INFO, "[quor-sn] quor notification: reconnected[reloggedin]");
  handler_->onReconnected();
}

void QuorServiceNotification::onSendMessageState(long long messageId, int state) {
  log(commons::LOG_FILTER_DEBUG, "[quor-sn] quor notification: sent message: %lld, status: %d", messageId, state);
  handler_->onSendMessageState(messageId, static_cast<PEER_MESSAGE_STATE>(state));
}

void QuorServiceNotification::onMessageReceived(unsigned type, const std::string&, const std::string& from,
                                                const std::string& text) {
  log(commons::LOG_FILTER_DEBUG, "[quor-note] receive message from peer: %s", from.c_str());
  if (type == 0) handler_->onMessageReceivedFromPeer(from, text);
}

void QuorServiceNotification::stopAsyncHandler(bool sync) {
  log(commons::LOG_FILTER_INFO, "[quor-sn] quor notification: stop async handler");
  handler_->stop(sync);
}

void QuorServiceNotification::onError(int code) {
  log(commons::LOG_FILTER_INFO, "[quor-sn] quor notification: error: %d", code);
}

void QuorServiceNotification::onWarn(int code) {
  log(commons::LOG_FILTER_INFO, "[quor-sn] quor notification: warning: %d", code);
}

void QuorServiceNotification::onLeaveChannel(const std::string& channelId) {
  log(commons::LOG_FILTER_INFO, "[quor-sn] leave channel: %s", channelId.c_str());
}

}  // namespace quor
}  // namespace tavro
