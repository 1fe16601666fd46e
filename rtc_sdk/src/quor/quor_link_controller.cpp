#include "rtc_sdk/src/quor/quor_link_controller.h"

#include <bitset>

#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_random.h"

namespace tavro {
namespace quor {

using commons::log;
namespace ip = commons::ip;

QuorLinkController::QuorLinkController(QuorChatContext& chat) : chat_(chat) {
  const size_t bits = std::bitset<32>(chat_.parameters->link_envs.value()).count();
  max_links_ = bits ? static_cast<uint32_t>(bits) : 1;
  log(commons::LOG_FILTER_INFO, "[quor-ctrl] max link count %u", max_links_);
  chat_.signals.linkEvent.connect(this, &QuorLinkController::onLinkEvent);
  chat_.signals.apEvent.connect(this, &QuorLinkController::onQuorApEvent);
  chat_.signals.networkChanged.connect(this, &QuorLinkController::onNetworkChanged);
  chat_.signals.logoutRequested.connect(this, &QuorLinkController::onLogoutEvent);
}

QuorLinkController::~QuorLinkController() {
  backoff_ = 1;
  selector_.reset();
  login_timer_.reset();
  links_.clear();
}

uint64_t QuorLinkController::now() const { return chat_.context().clock()->steadyMs(); }

int QuorLinkController::loginFailureValue(int serverError) {
  static const int table[16] = {0, 2, 2, 2, 2, 4, 2, 3, 2, 5, 6, 4, 5, 6, 5, 5};
  return serverError >= 0 && serverError < 16 ? table[serverError] : 2;
}

bool QuorLinkController::loggedIn() const {
  for (const auto& l : links_)
    if (l->loggedIn()) return true;
  return false;
}

int QuorLinkController::sendMessage(const message_packet_t& record) {
  for (const auto& l : links_)
    if (l->loggedIn()) l->sendMessage(record);
  return 0;
}

int QuorLinkController::joinChannel(const join_channel_req_t& req) {
  for (const auto& l : links_)
    if (l->loggedIn()) l->joinChannel(req);
  return 0;
}

void QuorLinkController::onQuorApEvent(const rtc::signal::APEventData& event) {
  const int mapped = loginFailureValue(event.serverCode);
  if (event.errorCode != 0 && event.errorCode != 103 && mapped != 0) {
    log(commons::LOG_FILTER_ERROR,
        "[quor-ctrl] quor failed to get link list, flag: 0x%x, server err: %d, login failure: %d", event.flag,
        event.serverCode, mapped);
    if (onLinkStatusChanged) onLinkStatusChanged(-1, mapped);
    return;
  }
  if (!selector_) selector_.reset(new QuorLinkSelector(chat_));
  if (event.addresses.empty() || event.addresses.front().port % 10 >= 2) {
    log(commons::LOG_FILTER_ERROR, "[quor-ctrl] quor failed to get env id from port");
    return;
  }
  for (const auto& record : event.addresses) selector_->updateServerList(record.port % 10, {record});
  reinitializeLinks();
  for (const auto& l : links_) loginLink(l.get());
}

void QuorLinkController::reinitializeLinks() {
  if (links_.size() >= max_links_) {
    log(commons::LOG_FILTER_WARN, "[quor-ctrl] init links, link count %u reach limit, return",
        static_cast<unsigned>(links_.size()));
    return;
  }
  while (links_.size() < max_links_) {
    const int id = allocLinkId();
    links_.emplace_back(new QuorLinkClient(chat_, id));
    log(commons::LOG_FILTER_INFO, "[quor-ctrl] link %d has been initialized", id);
  }
}

int QuorLinkController::allocLinkId() const {
  for (int id = 0;; ++id) {
    bool taken = false;
    for (const auto& l : links_) taken = taken || l->linkId() == id;
    if (!taken) return id;
  }
}

int QuorLinkController::loginLink(QuorLinkClient* link) {
  if (!link) {
    log(commons::LOG_FILTER_ERROR, "[quor-ctrl] null client, parameter error");
    return -2;
  }
  if (link->loggedIn() || (selector_ && selector_->isInUse(link->server()))) {
    log(commons::LOG_FILTER_WARN, "[quor-ctrl] link %d has been used, and status: %s", link->linkId(),
        link->loggedIn() ? "loggedIn" : "not loggedIn yet");
    return -19;
  }
  if (link->remainingAttempts() > 0) return link->login();
  if (!selector_ || !selector_->isAvailable(link->linkId())) {
    log(commons::LOG_FILTER_ERROR, "[quor-ctrl] no env available");
    return -3;
  }
  ip::sockaddr_t address{};
  std::string ticket;
  if (selector_->select(link->linkId(), address, ticket)) {
    setupLoginTimer();
    log(commons::LOG_FILTER_INFO, "[quor-ctrl] link %d login with server: %s", link->linkId(),
        ip::to_string(address).c_str());
    return link->login(address, ticket);
  }
  log(commons::LOG_FILTER_ERROR, "[quor-ctrl] select server address failed");
  const uint64_t r = commons::getRndGenerator().uniform(1, 1000);
  const uint64_t t = now();
  if (t - last_list_request_ > backoff_ * r + 1000) {
    log(commons::LOG_FILTER_ERROR, "[quor-ctrl] select server address failed, request link list, backoff: %u, tick:%llu",
        backoff_, static_cast<unsigned long long>(last_list_request_));
    chat_.signals.linkListRequired.emit();
    last_list_request_ = t;
  }
  return -22;
}

void QuorLinkController::setupLoginTimer() {
  if (login_timer_) return;
  const unsigned interval = chat_.parameters->link_login_interval.value();
  log(commons::LOG_FILTER_DEBUG, "[quor-ctrl] reset login timer interval to %u", interval);
  login_timer_ = chat_.context().clock()->createTimer([this]() { onLoginTimer(); }, interval, true);
}

void QuorLinkController::onLoginTimer() {
  log(commons::LOG_FILTER_INFO, "[quor-ctrl] on login timer");
  const uint64_t t0 = now();
  uint32_t logged = 0;
  // A link event may reset or re-create state; walk a copy of the pointers.
  std::vector<QuorLinkClient*> links;
  for (const auto& l : links_) links.push_back(l.get());
  for (QuorLinkClient* l : links) {
    if (l->loggedIn()) {
      l->setReloginNotBefore(0);
      ++logged;
      continue;
    }
    if (selector_ && selector_->timedout(l->server(), now(), backoff_ * 2000)) {
      l->logout();
      l->resetLink();
      signal::LinkEventData e;
      e.code = 102;
      e.link = l;
      onLinkEvent(e);
      if (backoff_ <= 63) {
        backoff_ *= 2;
        log(commons::LOG_FILTER_INFO, "[quor-ctrl] login back off index: %d", static_cast<int>(backoff_));
      }
    }
  }
  log(commons::LOG_FILTER_INFO, "[quor-ctrl] try to relogin, backoff index: %d", static_cast<int>(backoff_));
  if (logged < max_links_) {
    for (QuorLinkClient* l : links) {
      if (l->loggedIn()) continue;
      log(commons::LOG_FILTER_INFO, "[quor-ctrl] try to relogin, reloginLimit: %llu, tick: %llu",
          static_cast<unsigned long long>(l->reloginNotBefore()), static_cast<unsigned long long>(now()));
      if (l->reloginNotBefore() < now()) {
        loginLink(l);
        l->setReloginNotBefore(t0 + commons::getRndGenerator().uniform(1, 5000));
      }
    }
  }
  if (logged >= max_links_) backoff_ = 1;
}

void QuorLinkController::onLinkEvent(const signal::LinkEventData& event) {
  if (onLinkStatusChanged) onLinkStatusChanged(event.link ? event.link->linkId() : -1, event.code);
  const ip::sockaddr_t server = event.link ? event.link->server() : ip::sockaddr_t{};
  switch (event.code) {
    case 0:
    case 3:
      login_timer_.reset();
      break;
    case 2:
    case 5:
    case 7:
      login_timer_.reset();
      if (selector_) selector_->reportFailure(server);
      break;
    case 1:
    case 100:
    case 101:
    case 102:
      if (selector_) selector_->reportFailure(server);
      setupLoginTimer();
      break;
    default:
      log(commons::LOG_FILTER_INFO, "[quor-ctrl] unknown link event: %d", event.code);
      if (selector_) selector_->reportFailure(server);
      setupLoginTimer();
      break;
  }
}

void QuorLinkController::onNetworkChanged(bool forced, int oldType, int newType) {
  log(commons::LOG_FILTER_WARN, "[quor-ctrl] network changed, old %d, new: %d", oldType, newType);
  const bool mild = !forced && ((oldType >= 3 && oldType <= 5 && newType >= 3 && newType <= 5) || newType == -1 ||
                                newType == 0 || oldType == newType);
  if (mild && !checkLinkConnection()) return;
  if (selector_) selector_->eraseAll();
  shutdownAllLinks();
}

bool QuorLinkController::checkLinkConnection() const {
  for (const auto& l : links_) {
    const int32_t elapsed = static_cast<int32_t>(now() - l->lastReceive());
    log(commons::LOG_FILTER_INFO, "[quor-link%d] elapsed since last rx: %d", l->linkId(), elapsed);
    if (elapsed > 100) return true;
  }
  return false;
}

void QuorLinkController::shutdownAllLinks() { links_.clear(); }

}  // namespace quor
}  // namespace tavro
