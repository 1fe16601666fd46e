// What the chat logic tells the application, on the messaging worker: logs,
// resets the login after a final failure, and hands each notice to the
// notification thread.
#pragma once

#include <memory>
#include <string>

#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/quor/quor_event_handler.h"

namespace tavro {
namespace quor {

class QuorContext;

class QuorServiceNotification : public sigslot::has_slots<>,
                                public std::enable_shared_from_this<QuorServiceNotification>,
                                public base::INotification {
 public:
  QuorServiceNotification(QuorContext* context, IQuorServiceEventHandler* handler,
                          commons::async_task::stop_timeouts timeouts = commons::async_task::stop_timeouts());
  ~QuorServiceNotification() override;

  // No API-call notices are delivered.
  void suppressApiCallNotification(bool) override {}
  bool isApiCallNotificationSuppressed() const override { return true; }
  void onApiCallExecuted(int, const char*, const char*) override {}

  void onLoginSuccess();
  // A code other than 2 resets the chat context on the worker first.
  void onLoginFailure(int code);
  void onLogout();
  void onConnectionLost();
  void onConnectionAbort();
  void onReConnected();
  void onSendMessageState(long long messageId, int state);
  // Only type 0 reaches the application.
  void onMessageReceived(unsigned type, const std::string& to, const std::string& from, const std::string& text);
  void stopAsyncHandler(bool sync);
  void onError(int code);
  void onWarn(int code);
  void onLeaveChannel(const std::string& channelId);
  void onStartChat() {}
  void onEndChat() {}

  QuorAsyncEventHandler* asyncHandler() const { return handler_.get(); }

 private:
  QuorContext* context_;
  std::shared_ptr<QuorAsyncEventHandler> handler_;
};

}  // namespace quor
}  // namespace tavro
