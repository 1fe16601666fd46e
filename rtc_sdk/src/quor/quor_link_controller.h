// Keeps the messaging client logged in: one link per enabled environment,
// servers from the access point's answers through the selector, a login
// timer with exponential back-off, and teardown on logout and network
// changes.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/quor/quor_link_client.h"
#include "rtc_sdk/src/quor/quor_link_selector.h"
#include "rtc_sdk/src/quor/quor_records.h"

namespace tavro {
namespace commons {
class timer_base;
}

namespace quor {

class QuorChatContext;

class QuorLinkController : public sigslot::has_slots<> {
 public:
  explicit QuorLinkController(QuorChatContext& chat);
  ~QuorLinkController() override;
  QuorLinkController(const QuorLinkController&) = delete;
  QuorLinkController& operator=(const QuorLinkController&) = delete;

  bool loggedIn() const;
  int sendMessage(const message_packet_t& record);
  int joinChannel(const join_channel_req_t& req);

  void onLinkEvent(const signal::LinkEventData& event);
  void onQuorApEvent(const rtc::signal::APEventData& event);
  void onNetworkChanged(bool forced, int oldType, int newType);
  void onLogoutEvent() { shutdownAllLinks(); }

  int loginLink(QuorLinkClient* link);
  void onLoginTimer();

  // The access point's server error as a login failure value.
  static int loginFailureValue(int serverError);

  // What the chat manager is told of each link's status (link id, code);
  // -1 as link id for a failed link-list request.
  std::function<void(int, int)> onLinkStatusChanged;

  uint32_t maxLinkCount() const { return max_links_; }
  uint32_t backoffIndex() const { return backoff_; }
  const std::list<std::unique_ptr<QuorLinkClient>>& links() const { return links_; }
  QuorLinkSelector* selector() const { return selector_.get(); }
  bool loginTimerRunning() const { return login_timer_ != nullptr; }

 private:
  void setupLoginTimer();
  void reinitializeLinks();
  int allocLinkId() const;
  void shutdownAllLinks();
  bool checkLinkConnection() const;
  uint64_t now() const;

  QuorChatContext& chat_;
  std::unique_ptr<QuorLinkSelector> selector_;
  std::unique_ptr<commons::timer_base> login_timer_;
  std::list<std::unique_ptr<QuorLinkClient>> links_;
  uint32_t max_links_ = 1;
  uint32_t backoff_ = 1;
  uint64_t last_list_request_ = 0;
};

}  // namespace quor
}  // namespace tavro
