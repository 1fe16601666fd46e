// Turns the links' results into the login state the application sees:
// starts the chat (link controller, access-point client, link-list
// request), arms the connection-lost timer, and reports success, failure,
// loss and reconnection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/sigslot.h"

namespace tavro {
namespace base {
class APClient;
}
namespace commons {
class timer_base;
}
namespace quor {

class QuorChatContext;
class QuorLinkController;

class QuorChatManager : public sigslot::has_slots<>, public std::enable_shared_from_this<QuorChatManager> {
 public:
  enum LoginState { kNeverLoggedIn = 0, kLoggedIn = 1, kLost = 2 };
  // The access-point service flag of messaging servers.
  static constexpr uint16_t kLinkListFlag = 0x80;

  explicit QuorChatManager(QuorChatContext& chat);
  ~QuorChatManager() override;
  QuorChatManager(const QuorChatManager&) = delete;
  QuorChatManager& operator=(const QuorChatManager&) = delete;

  int login();
  int logout();
  void resetChat();
  void setupChat();
  void setupConnectionLostTimer();
  void onRequestLinkList();
  void onApEvent(const rtc::signal::APEventData& event);
  void onNetworkChanged(bool forced, int oldType, int newType);
  void onDns64Responsed() { onNetworkChanged(true, 0, 0); }
  int onLinkStatusChanged(int linkId, int error);
  void onLoginSucess();
  void onLoginFailure(int code);
  void onConnectionLost();
  // Logs the sessions the service context's cache says ended badly, then
  // records this login's session id there.
  void checkAndCacheSessionId();

  QuorLinkController* linkController() const { return controller_.get(); }
  base::APClient* apClient() const { return ap_client_.get(); }
  int32_t loginState() const { return login_state_; }
  bool connectionLostTimerArmed() const { return lost_timer_ != nullptr; }

  // At most the first two and last two characters of a secret.
  static std::string maskKey(const std::string& key);

 private:
  QuorChatContext& chat_;
  std::unique_ptr<base::APClient> ap_client_;
  std::unique_ptr<QuorLinkController> controller_;
  std::unique_ptr<commons::timer_base> lost_timer_;
  int32_t login_state_ = kNeverLoggedIn;
};

}  // namespace quor
}  // namespace tavro
