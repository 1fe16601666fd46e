// A recording application handler and an initialised service object for the
// messaging tests.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/quor/IQuorService.h"

namespace tavro {
namespace quor {
namespace testing {

class RecordingHandler : public IQuorServiceEventHandler {
 public:
  struct Call {
    std::string what;
    long long a = 0;
    long long b = 0;
    std::string text;
    std::string thread;
  };

  void onLoginSuccess() override { add("loginSuccess"); }
  void onLoginFailure(LOGIN_ERR_CODE code) override { add("loginFailure", code); }
  void onLogout() override { add("logout"); }
  void onConnectionStateChanged(CONNECTION_STATE state) override { add("connectionState", state); }
  void onSendMessageState(long long id, PEER_MESSAGE_STATE state) override { add("messageState", id, state); }
  void onMessageReceivedFromPeer(const char* peer, const IMessage* message) override {
    add("message", message->getMessageId(), message->getMessageType(),
        std::string(peer) + ":" + message->getText());
  }

  // Runs inside the next callback, on the notification thread.
  std::function<void()> inside;

  bool waitFor(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }

 private:
  void add(const char* what, long long a = 0, long long b = 0, std::string text = std::string()) {
    Call c;
    c.what = what;
    c.a = a;
    c.b = b;
    c.text = std::move(text);
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    c.thread = name;
    if (inside) {
      auto f = std::move(inside);
      inside = nullptr;
      f();
    }
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back(c);
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace testing
}  // namespace quor
}  // namespace tavro
