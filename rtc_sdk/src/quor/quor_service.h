// The messaging service: checks its arguments on the caller's thread and
// posts the work to the messaging worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/quor/IQuorService.h"
#include "rtc_sdk/src/quor/quor_context.h"

namespace tavro {
namespace base {
class BaseContext;
class ITavroServiceEx;
}  // namespace base

namespace quor {

class QuorService : public IQuorService {
 public:
  static constexpr unsigned kMaxTextLength = 64512;

  // What the service object lends: its service context (null until it is
  // initialised) and its user-id rule. The service object sits above this
  // folder, so it hands both in.
  struct Binding {
    base::ITavroServiceEx* service = nullptr;
    std::function<base::BaseContext*()> context;
    std::function<bool(const std::string&)> isValidUserId;
    QuorContext::Options options;
  };

  explicit QuorService(Binding binding);
  ~QuorService() override;
  QuorService(const QuorService&) = delete;
  QuorService& operator=(const QuorService&) = delete;

  int initialize(const char* appId, IQuorServiceEventHandler* handler) override;
  int release(bool sync) override;
  int login(const char* token, const char* userId) override;
  int logout() override;
  int sendMessageToPeer(const char* peerId, const IMessage* message) override;
  IChannel* createChannel(const char*, IChannelEventHandler*) override { return nullptr; }

  int startService(const char* appId, IQuorServiceEventHandler* handler);
  int stopService(bool sync);

  QuorContext* context() const { return context_.get(); }

 private:
  bool initialized() const { return initialized_.load(std::memory_order_seq_cst); }

  Binding binding_;
  std::unique_ptr<QuorContext> context_;
  std::atomic<bool> initialized_{false};
};

}  // namespace quor
}  // namespace tavro
