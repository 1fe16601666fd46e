// Notices to the application as event records (a type and a small binary
// payload) and back into calls of its handler; the async form decodes on a
// notification thread of its own, in production order.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/job_thread.h"
#include "rtc_sdk/src/quor/IQuorService.h"

namespace tavro {
namespace quor {

enum EVENT_TYPE {
  EVENT_ERROR = 2001,
  EVENT_WARNING = 2002,
  EVENT_LOGIN_SUCCESS = 2003,
  EVENT_LOGIN_FAILURE = 2004,
  EVENT_LOGOUT = 2005,
  EVENT_CONNECTION_LOST = 2006,
  EVENT_RECONNECTED = 2007,
  EVENT_MESSAGE_RECEIVED = 2008,
  EVENT_MESSAGE_STATE = 2009,
  EVENT_CONNECTION_STATE_CHANGED = 2012,
};

// Payload records, little-endian, each starting with its total length.
namespace event_records {
// u16 6, u32 value.
std::string codeRecord(uint32_t value);
// u16 14, i64 message id, u32 state.
std::string messageStateRecord(int64_t message_id, uint32_t state);
// Internal record of a received text: u32 total length, u32 peer-id length,
// the bytes, u32 text length, the bytes. 32-bit lengths, because an inflated
// text may be 65,536 bytes, one more than a 16-bit field states.
std::string receivedUserMessage(const std::string& peer_id, const std::string& text);
// False for a record whose lengths do not fit its bytes.
bool readReceivedUserMessage(const std::string& record, std::string& peer_id, std::string& text);
}  // namespace event_records

class QuorStreamEventHandler : public IQuorServiceEventHandler {
 public:
  explicit QuorStreamEventHandler(IQuorServiceEventHandler* handler) : handler_(handler) {}

  void onLoginSuccess() override;
  void onLoginFailure(LOGIN_ERR_CODE code) override;
  void onLogout() override;
  void onConnectionStateChanged(CONNECTION_STATE state) override;
  void onSendMessageState(long long messageId, PEER_MESSAGE_STATE state) override;
  // The pointer form does nothing: received texts come as strings.
  void onMessageReceivedFromPeer(const char*, const IMessage*) override {}
  virtual void onConnectionLost();
  virtual void onReconnected();
  // Decodes the record and calls the application; null payload for none.
  virtual void onEvent(EVENT_TYPE type, std::string* payload);

  void onMessageReceivedFromPeer(const std::string& peerId, const std::string& text);

 protected:
  void sendError(const std::string*) {}
  void sendWarn(const std::string*) {}
  void sendLoginFailure(const std::string* payload);
  void sendConnectionState(const std::string* payload);
  void sendUserMessageReceived(const std::string* payload);
  void sendUserMessageStatus(const std::string* payload);

  IQuorServiceEventHandler* handler_;
};

class QuorAsyncEventHandler : public QuorStreamEventHandler,
                              public std::enable_shared_from_this<QuorAsyncEventHandler> {
 public:
  static constexpr uint64_t kQueueCapacity = 1000;

  // The thread is "QuorNotificationThread_" and the low 16 bits of `number`.
  QuorAsyncEventHandler(IQuorServiceEventHandler* handler, uintptr_t number,
                        commons::async_task::stop_timeouts timeouts = commons::async_task::stop_timeouts());
  // Stops like a waiting stop, without emptying the queue first.
  ~QuorAsyncEventHandler() override;

  // Queues the record; past the capacity the oldest queued one is dropped.
  void onEvent(EVENT_TYPE type, std::string* payload) override;
  // Drops queued events and ends the thread; `sync` waits (bounded).
  void stop(bool sync);

  const std::string& threadName() const { return name_; }

 private:
  std::string name_;
  // Set by the first job: a handler whose last owner is a job ends on its
  // own thread and must not wait for itself.
  std::shared_ptr<std::atomic<std::thread::id>> thread_id_;
  commons::async_task task_;
};

}  // namespace quor
}  // namespace tavro
