#include "rtc_sdk/src/quor/quor_chat_manager.h"

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/base/cache.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_link_controller.h"
#include "rtc_sdk/src/quor/quor_notification.h"

namespace tavro {
namespace quor {

using commons::log;

QuorChatManager::QuorChatManager(QuorChatContext& chat) : chat_(chat) {
  chat_.signals.linkListRequired.connect(this, &QuorChatManager::onRequestLinkList);
}

QuorChatManager::~QuorChatManager() { resetChat(); }

std::string QuorChatManager::maskKey(const std::string& key) {
  if (key.size() <= 4) return std::string(key.size(), '*');
  return key.substr(0, 2) + std::string(key.size() - 4, '*') + key.substr(key.size() - 2);
}

int QuorChatManager::login() {
  log(commons::LOG_FILTER_INFO, "[quor-chat] quor emit login signal");
  chat_.signals.loginRequested.emit();
  setupChat();
  onRequestLinkList();
  return 0;
}

void QuorChatManager::setupChat() {
  log(commons::LOG_FILTER_DEBUG, "[quor-chat] setup chat");
  if (!controller_) {
    controller_.reset(new QuorLinkController(chat_));
    controller_->onLinkStatusChanged = [this](int link, int error) { onLinkStatusChanged(link, error); };
  }
  setupConnectionLostTimer();
  chat_.signals.networkChanged.disconnect(this);
  chat_.signals.networkChanged.connect(this, &QuorChatManager::onNetworkChanged);
  if (!ap_client_) {
    ap_client_ = chat_.context().createAPClient();
    if (ap_client_) ap_client_->apEvent.connect(this, &QuorChatManager::onApEvent);
  }
}

void QuorChatManager::setupConnectionLostTimer() {
  if (lost_timer_) return;
  lost_timer_ = chat_.context().clock()->createTimer([this]() { onConnectionLost(); },
                                                     chat_.parameters->chat.connection_lost_period.value(), true);
}

void QuorChatManager::onRequestLinkList() {
  if (chat_.session_status == QuorChatContext::kSessionStatusKickedOff) return;
  // The key is a secret: only its ends reach the log.
  log(commons::LOG_FILTER_INFO, "[quor-chat] request link list, with user id: %s, key: %s", chat_.user_id.c_str(),
      maskKey(chat_.key).c_str());
  if (!ap_client_) return;
  ap_client_->requireInCallAddress(kLinkListFlag, chat_.user_id, chat_.key,
                                   static_cast<uint32_t>(chat_.context().clock()->steadyMs()), 0, chat_.session_id,
                                   std::string());
}

void QuorChatManager::onApEvent(const rtc::signal::APEventData& event) {
  if (event.flag & kLinkListFlag) chat_.signals.apEvent.emit(event);
}

void QuorChatManager::onNetworkChanged(bool, int, int) {
  onRequestLinkList();
  setupConnectionLostTimer();
  chat_.link_ready = false;
}

int QuorChatManager::onLinkStatusChanged(int linkId, int error) {
  log(commons::LOG_FILTER_INFO, "[quor-chat] link %d status changed, err %d", linkId, error);
  const bool up = controller_ && controller_->loggedIn();
  if (up != chat_.link_ready)
    log(commons::LOG_FILTER_INFO, "[quor-chat] link status change from: %s to: %s",
        chat_.link_ready ? "connected" : "disconnected", up ? "connected" : "disconnected");
  if (error != 0)
    onLoginFailure(error);
  else
    onLoginSucess();
  return 0;
}

void QuorChatManager::onLoginSucess() {
  if (chat_.link_ready) return;
  chat_.link_ready = true;
  chat_.signals.loggedIn.emit();
  lost_timer_.reset();
  QuorServiceNotification* n = chat_.context().notification().get();
  if (n && login_state_ == kNeverLoggedIn) n->onLoginSuccess();
  if (n && login_state_ == kLost) n->onReConnected();
  login_state_ = kLoggedIn;
}

void QuorChatManager::onLoginFailure(int code) {
  if (controller_ && controller_->loggedIn()) return;
  chat_.link_ready = false;
  if (code < 2 || code > 8) {
    setupConnectionLostTimer();
    return;
  }
  if (login_state_ != kNeverLoggedIn) {
    log(commons::LOG_FILTER_INFO, "[quor-chat] already login failure");
    return;
  }
  lost_timer_.reset();
  login_state_ = kLost;
  if (QuorServiceNotification* n = chat_.context().notification().get()) n->onLoginFailure(code);
}

void QuorChatManager::onConnectionLost() {
  log(commons::LOG_FILTER_WARN, "[quor-chat] connection lost");
  lost_timer_.reset();
  QuorServiceNotification* n = chat_.context().notification().get();
  if (login_state_ == kNeverLoggedIn) {
    if (n) n->onLoginFailure(LOGIN_ERR_CONNECTION_LOST);
  } else if (login_state_ == kLoggedIn) {
    login_state_ = kLost;
    if (n) n->onConnectionLost();
  }
}

void QuorChatManager::checkAndCacheSessionId() {
  base::BaseContext* service = chat_.context().serviceContext();
  base::checkAndCacheSessionId(service ? &service->cacheManager() : nullptr, chat_.session_id);
}

int QuorChatManager::logout() {
  log(commons::LOG_FILTER_INFO, "[quor-chat] quor emit logout signal");
  chat_.signals.logoutRequested.emit();
  resetChat();
  lost_timer_.reset();
  if (QuorServiceNotification* n = chat_.context().notification().get()) n->onLogout();
  return 0;
}

void QuorChatManager::resetChat() {
  log(commons::LOG_FILTER_DEBUG, "[quor-chat] reset chat");
  chat_.signals.networkChanged.disconnect(this);
  if (ap_client_) {
    ap_client_->apEvent.disconnect(this);
    ap_client_.reset();
  }
  lost_timer_.reset();
  controller_.reset();
}

}  // namespace quor
}  // namespace tavro
