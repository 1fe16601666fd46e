// Lets the users of a channel learn each other's uid <-> account pairs
// without a server: once joined, the local pair goes out every 500 ms on the
// reserved data stream 8192, and the others' pairs are recorded. A newcomer's
// first announcement asks the others to answer at once. Sends and times only
// through the callbacks the call manager supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/ap/user_account_collection.h"
#include "rtc_sdk/src/base/io_engine.h"
#include "rtc_sdk/src/call/call_filters.h"

namespace tavro {
namespace rtc {

class UserAccountManager : public DataStreamPacketFilter {
 public:
  static constexpr uint16_t kStreamId = 0x2000;
  enum : uint32_t { kKeyAskForAnswer = 1, kKeyAnnounce = 2 };

  struct Callbacks {
    // A periodic timer calling the function until it is destroyed.
    std::function<std::unique_ptr<commons::timer_base>(std::function<void()>, unsigned long intervalMs)> createTimer;
    std::function<void(data_stream_packet_t&)> sendPacket;
    std::function<void(uint32_t uid, const std::string& account, std::shared_ptr<UserAccountCollection>)>
        userInfoUpdated;
  };

  UserAccountManager(uint32_t uid, const std::string& account, Callbacks&& callbacks);
  ~UserAccountManager() override;

  bool StartBroadcaster();
  std::shared_ptr<UserAccountCollection> GetUserAccountCollection() const;
  // 0: not an account packet; 1: consumed.
  int onFilterDataStreamPacket(data_stream_packet_t& packet) override;
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) override;
  void Reset();

  bool broadcasting() const { return timer_ != nullptr; }

 private:
  data_stream_packet_t GetBroadcastPacket(bool askForAnswer);
  void OnBroadcastTimer();
  void UpdateRemoteUser(uint32_t uid, const std::string& account);

  uint32_t uid_;
  std::string account_;
  Callbacks callbacks_;
  int32_t sequence_ = 0;
  std::unique_ptr<commons::timer_base> timer_;
  UserAccountCollection collection_;
};

}  // namespace rtc
}  // namespace tavro
