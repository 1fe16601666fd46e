#include "rtc_sdk/src/quor/quor_service.h"

#include <cstring>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/quor/quor_notification.h"

namespace tavro {
namespace quor {

using commons::log;

QuorService::QuorService(Binding binding) : binding_(std::move(binding)) {}

QuorService::~QuorService() {
  release(true);
  context_.reset();
}

int QuorService::initialize(const char* appId, IQuorServiceEventHandler* handler) {
  log(commons::LOG_FILTER_INFO, "[quor-API] quor service initialize ");
  if (!appId || std::strlen(appId) != 32) {
    log(commons::LOG_FILTER_ERROR, "[quor-API] invalid appId, empty or length is not correct");
    return -101;
  }
  if (!handler) {
    log(commons::LOG_FILTER_ERROR, "[quor-API] initialize with empty event handler");
    return -2;
  }
  return startService(appId, handler);
}

int QuorService::startService(const char* appId, IQuorServiceEventHandler* handler) {
  if (initialized()) {
    log(commons::LOG_FILTER_WARN, "[quor-API] quor service had been initialized.");
    return 0;
  }
  base::BaseContext* context = binding_.context ? binding_.context() : nullptr;
  if (!context) {
    log(commons::LOG_FILTER_ERROR, "[quor-API] service object not initialized, no service context");
    return -7;
  }
  context_.reset();
  context_.reset(new QuorContext(context, this, appId, handler, binding_.options));
  initialized_.store(true, std::memory_order_seq_cst);
  QuorContext* ctx = context_.get();
  return ctx->worker()->async_call([ctx]() { ctx->startService(); });
}

int QuorService::release(bool sync) { return stopService(sync); }

int QuorService::stopService(bool sync) {
  if (!initialized()) {
    log(commons::LOG_FILTER_WARN, "[quor-API] quor stop service, not initialized yet, return.");
    return 0;
  }
  log(commons::LOG_FILTER_INFO, "[quor-API] quor stop service ");
  QuorContext* ctx = context_.get();
  ctx->worker()->await_async_call(
      [ctx]() {
        ctx->stopService();
        return commons::cjson::JsonWrapper();
      },
      nullptr, -1);
  if (sync) ctx->notification()->stopAsyncHandler(true);
  context_.reset();
  initialized_.store(false, std::memory_order_seq_cst);
  return 0;
}

int QuorService::login(const char* token, const char* userId) {
  if (!initialized()) return 2;
  const std::string id = userId ? userId : "";
  if (!binding_.isValidUserId || !binding_.isValidUserId(id)) {
    log(commons::LOG_FILTER_ERROR, "[quor-API] quor login with invalid user id");
    return 3;
  }
  log(commons::LOG_FILTER_INFO, "[quor-API] quor service login with user id: %s", id.c_str());
  protocol::CmdLogin cmd;
  cmd.login_ms = static_cast<int64_t>(context_->clock()->steadyMs());
  cmd.token = token ? token : "";
  cmd.user_id = id;
  QuorContext* ctx = context_.get();
  return ctx->worker()->async_call([ctx, cmd]() {
    QuorChatContext* chat = ctx->chatContext();
    if (chat && chat->login(cmd) != 0) ctx->notification()->onLoginFailure(LOGIN_ERR_ALREADY_LOGGED_IN);
  });
}

int QuorService::logout() {
  if (!initialized()) return 1;
  log(commons::LOG_FILTER_INFO, "[quor-API] quor service logout");
  QuorContext* ctx = context_.get();
  return ctx->worker()->async_call([ctx]() {
    QuorChatContext* chat = ctx->chatContext();
    if (chat && chat->logout() != 0) ctx->notification()->onLogout();
  });
}

int QuorService::sendMessageToPeer(const char* peerId, const IMessage* message) {
  if (!initialized()) return 1;
  if (!peerId || !*peerId || !message) {
    log(commons::LOG_FILTER_ERROR, "[quor-API] quor send message with empty peerId");
    return 1;
  }
  const char* text = message->getText();
  if (!text || strnlen(text, kMaxTextLength) >= kMaxTextLength) {
    log(commons::LOG_FILTER_ERROR, "[quor-API] quor send empty or too large(>=%u) message", kMaxTextLength);
    return 1;
  }
  log(commons::LOG_FILTER_DEBUG, "[quor-API] quor send message to peer: %s", peerId);
  protocol::CmdSendMessage cmd;
  cmd.peer_id = peerId;
  cmd.type = 0;
  cmd.message_id = message->getMessageId();
  cmd.text = text;
  QuorContext* ctx = context_.get();
  ctx->worker()->async_call([ctx, cmd]() {
    QuorChatContext* chat = ctx->chatContext();
    if (chat && chat->sendMessage(cmd) != 0)
      ctx->notification()->onSendMessageState(cmd.message_id, PEER_MESSAGE_REFUSED_LOCALLY);
  });
  return 0;
}

}  // namespace quor
}  // namespace tavro
