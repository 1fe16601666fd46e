#include "rtc_sdk/src/quor/quor_event_handler.h"

#include <cstring>

#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/quor/quor_message.h"

namespace tavro {
namespace quor {

namespace {

template <typename T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

template <typename T>
bool get(const std::string& in, size_t offset, T& v) {
  if (offset > in.size() || in.size() - offset < sizeof(T)) return false;
  std::memcpy(&v, in.data() + offset, sizeof(T));
  return true;
}

}  // namespace

namespace event_records {

std::string codeRecord(uint32_t value) {
  std::string r;
  put<uint16_t>(r, 6);
  put<uint32_t>(r, value);
  return r;
}

std::string messageStateRecord(int64_t message_id, uint32_t state) {
  std::string r;
  put<uint16_t>(r, 14);
  put<int64_t>(r, message_id);
  put<uint32_t>(r, state);
  return r;
}

std::string receivedUserMessage(const std::string& peer_id, const std::string& text) {
  std::string r;
  put<uint32_t>(r, 0);
  put<uint32_t>(r, static_cast<uint32_t>(peer_id.size()));
  r += peer_id;
  put<uint32_t>(r, static_cast<uint32_t>(text.size()));
  r += text;
  const uint32_t total = static_cast<uint32_t>(r.size());
  std::memcpy(&r[0], &total, 4);
  return r;
}

bool readReceivedUserMessage(const std::string& record, std::string& peer_id, std::string& text) {
  uint32_t total = 0, peer_len = 0, text_len = 0;
  if (!get(record, 0, total) || total != record.size()) return false;
  if (!get(record, 4, peer_len) || record.size() - 8 < peer_len) return false;
  const size_t text_at = 8 + static_cast<size_t>(peer_len);
  if (!get(record, text_at, text_len) || record.size() - text_at - 4 != text_len) return false;
  peer_id.assign(record, 8, peer_len);
  text.assign(record, text_at + 4, text_len);
  return true;
}

}  // namespace event_records

void QuorStreamEventHandler::onLoginSuccess() { onEvent(EVENT_LOGIN_SUCCESS, nullptr); }

void QuorStreamEventHandler::onLoginFailure(LOGIN_ERR_CODE code) {
  std::string r = event_records::codeRecord(static_cast<uint32_t>(code));
  onEvent(EVENT_LOGIN_FAILURE, &r);
}

void QuorStreamEventHandler::onLogout() { onEvent(EVENT_LOGOUT, nullptr); }

void QuorStreamEventHandler::onConnectionStateChanged(CONNECTION_STATE state) {
  std::string r = event_records::codeRecord(static_cast<uint32_t>(state));
  onEvent(EVENT_CONNECTION_STATE_CHANGED, &r);
}

void QuorStreamEventHandler::onSendMessageState(long long messageId, PEER_MESSAGE_STATE state) {
  std::string r = event_records::messageStateRecord(messageId, static_cast<uint32_t>(state));
  onEvent(EVENT_MESSAGE_STATE, &r);
}

void QuorStreamEventHandler::onConnectionLost() { onEvent(EVENT_CONNECTION_LOST, nullptr); }

void QuorStreamEventHandler::onReconnected() { onEvent(EVENT_RECONNECTED, nullptr); }

void QuorStreamEventHandler::onMessageReceivedFromPeer(const std::string& peerId, const std::string& text) {
  std::string r = event_records::receivedUserMessage(peerId, text);
  onEvent(EVENT_MESSAGE_RECEIVED, &r);
}

void QuorStreamEventHandler::onEvent(EVENT_TYPE type, std::string* payload) {
  if (!handler_ || type < EVENT_ERROR || type > EVENT_CONNECTION_STATE_CHANGED) return;
  switch (type) {
    case EVENT_ERROR: sendError(payload); break;
    case EVENT_WARNING: sendWarn(payload); break;
    case EVENT_LOGIN_SUCCESS: handler_->onLoginSuccess(); break;
    case EVENT_LOGIN_FAILURE: sendLoginFailure(payload); break;
    case EVENT_LOGOUT: handler_->onLogout(); break;
    case EVENT_CONNECTION_LOST: handler_->onConnectionStateChanged(CONNECTION_STATE_LOST); break;
    case EVENT_RECONNECTED: handler_->onConnectionStateChanged(CONNECTION_STATE_RECONNECTED); break;
    case EVENT_MESSAGE_RECEIVED: sendUserMessageReceived(payload); break;
    case EVENT_MESSAGE_STATE: sendUserMessageStatus(payload); break;
    case EVENT_CONNECTION_STATE_CHANGED: sendConnectionState(payload); break;
    default: break;
  }
}

void QuorStreamEventHandler::sendLoginFailure(const std::string* payload) {
  uint32_t code = 0;
  if (payload && get(*payload, 2, code)) handler_->onLoginFailure(static_cast<LOGIN_ERR_CODE>(code));
}

void QuorStreamEventHandler::sendConnectionState(const std::string* payload) {
  uint32_t state = 0;
  if (payload && get(*payload, 2, state)) handler_->onConnectionStateChanged(static_cast<CONNECTION_STATE>(state));
}

void QuorStreamEventHandler::sendUserMessageStatus(const std::string* payload) {
  int64_t id = 0;
  uint32_t state = 0;
  if (payload && get(*payload, 2, id) && get(*payload, 10, state))
    handler_->onSendMessageState(id, static_cast<PEER_MESSAGE_STATE>(state));
}

void QuorStreamEventHandler::sendUserMessageReceived(const std::string* payload) {
  std::string peer, text;
  if (!payload || !event_records::readReceivedUserMessage(*payload, peer, text)) return;
  std::unique_ptr<IMessage> message(IMessage::createMessage());
  message->setText(text.c_str());
  handler_->onMessageReceivedFromPeer(peer.c_str(), message.get());
}

QuorAsyncEventHandler::QuorAsyncEventHandler(IQuorServiceEventHandler* handler, uintptr_t number,
                                             commons::async_task::stop_timeouts timeouts)
    : QuorStreamEventHandler(handler),
      name_("QuorNotificationThread_" + std::to_string(number & 0xFFFF)),
      thread_id_(std::make_shared<std::atomic<std::thread::id>>()),
      task_(name_, commons::monotonic_ms, timeouts) {
  task_.set_capacity(kQueueCapacity);
  task_.start();
  auto id = thread_id_;
  task_.push_back([id]() { id->store(std::this_thread::get_id()); });
}

QuorAsyncEventHandler::~QuorAsyncEventHandler() {
  task_.stop(thread_id_->load() != std::this_thread::get_id());
}

void QuorAsyncEventHandler::onEvent(EVENT_TYPE type, std::string* payload) {
  auto record = std::make_shared<std::string>();
  if (payload) record->swap(*payload);
  std::weak_ptr<QuorAsyncEventHandler> weak = weak_from_this();
  task_.push_back([weak, type, record]() {
    auto self = weak.lock();
    if (!self) return;
    self->QuorStreamEventHandler::onEvent(type, record->empty() ? nullptr : record.get());
  });
}

void QuorAsyncEventHandler::stop(bool sync) {
  task_.clear();
  task_.stop(sync);
}

}  // namespace quor
}  // namespace tavro
