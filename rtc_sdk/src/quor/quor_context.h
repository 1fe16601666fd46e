// The messaging client's state: the context of one initialised service (the
// messaging worker, its access-point manager, registry and notification) and
// the chat context of one login, with its signals and parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "rtc_sdk/src/ap/ap_event.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "rtc_sdk/src/base/job_thread.h"
#include "rtc_sdk/src/base/parameter_helper.h"
#include "rtc_sdk/src/base/rtc_clock.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/quor/IQuorService.h"
#include "rtc_sdk/src/quor/quor_commands.h"
#include "rtc_sdk/src/quor/quor_records.h"

namespace tavro {
namespace base {
class APClient;
class APManager;
class BaseContext;
class BaseServiceWorker;
}  // namespace base

namespace quor {

class CompressionManager;
class QuorCacheManager;
class QuorChannelManager;
class QuorChatContext;
class QuorChatManager;
class QuorChatReporter;
class QuorMessageManager;
class QuorPeerManager;
class QuorService;
class QuorServiceNotification;
class ServerCommandManager;

class IQuorIdAllocator {
 public:
  virtual ~IQuorIdAllocator() {}
  virtual int initialize() = 0;
  virtual uint64_t allocateId() = 0;
};

class QuorIdAllocator : public IQuorIdAllocator {
 public:
  // The next id becomes a draw from 1 to 2^31 - 1.
  int initialize() override;
  uint64_t allocateId() override { return next_++; }

 private:
  uint64_t next_ = 0;
};

// The messaging parameters, registered in the context's own registry.
struct QuorParameterCollection {
  struct Chat {
    explicit Chat(base::ConfigEngine* r);
    base::ParameterHelper<unsigned int> connection_lost_period;
    base::ParameterHelper<unsigned int> link_max_retries;
    base::ParameterHelper<unsigned int> link_ping_interval;
    base::ParameterHelper<unsigned int> link_keep_alive_timeout;
    base::ParameterHelper<unsigned int> peer_cache_limit;
    base::ParameterHelper<unsigned int> peer_msg_qps_limit;
    base::ParameterHelper<unsigned int> peer_msg_stat_seconds;
    base::ParameterHelper<unsigned int> peer_msg_rx_cache_limit;
    base::ParameterHelper<unsigned int> msg_refex_interval;
    base::ParameterHelper<unsigned int> msg_refex_limit;
    base::ParameterHelper<unsigned int> msg_min_zip_length;
    base::ParameterHelper<bool> msg_report_enabled;
    base::ParameterHelper<bool> msg_payload_report_enabled;
    // The one user whose type-100 messages are obeyed; empty: nobody.
    base::ParameterHelper<std::string> server_command_sender;
  };
  struct Network {
    explicit Network(base::ConfigEngine* r);
    base::ListParameterHelper<std::list<std::string>> link_list;
    base::ParameterHelper2<unsigned short, unsigned short> link_port;
    base::ParameterHelper<unsigned int> link_envs;
    base::ParameterHelper<unsigned int> link_login_interval;
    Chat chat;
  };
};

// For the session report: the SDK and source versions joined by "_", and
// the build number.
struct QuorVersionInfo {
  std::string text;
  int build = 0;
};

class QuorContext : public sigslot::has_slots<> {
 public:
  // What a test may replace: the clock the messaging timers run on (the
  // worker's real clock when null) and the notification thread's stop bounds.
  struct Options {
    std::shared_ptr<base::IRtcClock> clock;
    commons::async_task_stop_timeouts stop_timeouts;
    // The current log file of the trace, for log uploads; none when null.
    std::function<std::string()> logFileName;
    QuorVersionInfo version;
  };

  QuorContext(base::BaseContext* context, QuorService* service, const std::string& appId,
              IQuorServiceEventHandler* handler, Options options = Options());
  ~QuorContext() override;
  QuorContext(const QuorContext&) = delete;
  QuorContext& operator=(const QuorContext&) = delete;

  // Worker thread.
  void startService();
  void stopService();

  // Network monitor's thread (the default worker): only posts.
  void onNetworkChanged(bool ipLayerChanged, int oldType, int newType);
  void onDns64Responsed() { onNetworkChanged(true, 0, 0); }

  // Null without an access-point manager.
  std::unique_ptr<base::APClient> createAPClient();

  base::BaseContext* serviceContext() const { return context_; }
  const std::shared_ptr<base::BaseServiceWorker>& worker() const { return worker_; }
  const std::string& workerName() const { return worker_name_; }
  const std::string& appId() const { return app_id_; }
  QuorService* service() const { return service_; }
  const std::shared_ptr<QuorServiceNotification>& notification() const { return notification_; }
  base::ConfigEngine& registry() { return registry_; }
  base::IRtcClock* clock() const { return clock_.get(); }
  QuorChatContext* chatContext() const { return chat_.get(); }
  base::APManager* apManager() const { return ap_manager_.get(); }
  std::string logFileName() const { return log_file_name_ ? log_file_name_() : std::string(); }
  const std::string& versionText() const { return version_.text; }
  int buildNumber() const { return version_.build; }

 private:
  base::BaseContext* context_;
  // The service context's default worker, where its network monitor lives.
  std::shared_ptr<base::BaseServiceWorker> monitor_worker_;
  std::shared_ptr<base::BaseServiceWorker> worker_;
  std::string worker_name_;
  std::string app_id_;
  QuorService* service_;
  std::shared_ptr<QuorServiceNotification> notification_;
  base::ConfigEngine registry_;
  std::shared_ptr<base::IRtcClock> clock_;
  std::unique_ptr<QuorChatContext> chat_;
  std::unique_ptr<base::APManager> ap_manager_;
  std::function<std::string()> log_file_name_;
  QuorVersionInfo version_;
};

class QuorChatContext : public base::ParameterHasSlots, public base::ParameterBase, public sigslot::has_slots<> {
 public:
  struct SignalCollection {
    sigslot::signal3<bool, int, int> networkChanged;
    sigslot::signal0<> loginRequested;
    sigslot::signal0<> logoutRequested;
    sigslot::signal0<> linkListRequired;
    sigslot::signal1<const signal::LinkEventData&> linkEvent;
    sigslot::signal1<const rtc::signal::APEventData&> apEvent;
    sigslot::signal1<const message_packet_t&> txMessage;
    sigslot::signal1<const message_packet_t&> rxMessage;
    sigslot::signal1<const tx_message_res_t&> txMessageResult;
    sigslot::signal0<> loggedIn;
    sigslot::signal1<const JoinChannelEventData&> joinChannelResult;
    sigslot::signal1<const LeaveChannel&> leaveChannel;
  };

  static constexpr int kSessionStatusNormal = 2;
  static constexpr int kSessionStatusKickedOff = 3;

  explicit QuorChatContext(QuorContext& context);
  ~QuorChatContext() override;

  // 0 or the chat's result; -428 while a login is in effect.
  int login(const protocol::CmdLogin& cmd);
  void prepareContext(const protocol::CmdLogin& cmd);
  // -3 when not logged in or no link is up.
  int sendMessage(const protocol::CmdSendMessage& cmd);
  // -1 when no login is in effect.
  int logout();
  void resetContext();
  void cleanupContext();
  void clear();
  // Forwarded to the channel manager; -3 without a login.
  int joinChannel(const std::string& channelId);
  int leaveChannel(const std::string& channelId);

  // Default handler of the messaging registry: accepts every key, keeps none.
  int onSetParameter(const std::string&, cJSON* const&) override { return 0; }
  int onGetParameter(const std::string&, const char*, commons::cjson::JsonWrapper&) override { return 0; }

  SignalCollection signals;
  std::unique_ptr<QuorParameterCollection::Network> parameters;

  QuorContext& context() { return context_; }
  IQuorIdAllocator* idAllocator() const { return id_allocator_.get(); }
  // The managers of the login in effect; null without one.
  QuorChatManager* chatManager() const { return chat_manager_.get(); }
  QuorPeerManager* peerManager() const { return peer_manager_.get(); }
  QuorChannelManager* channelManager() const { return channel_manager_.get(); }
  QuorMessageManager* messageManager() const { return message_manager_.get(); }
  ServerCommandManager* serverCommandManager() const { return server_command_manager_.get(); }
  CompressionManager* compressionManager() const { return compression_manager_.get(); }
  QuorCacheManager* cacheManager() const { return cache_manager_.get(); }
  QuorChatReporter* reporter() const { return reporter_.get(); }

  bool link_ready = false;
  int32_t session_status = kSessionStatusNormal;
  int64_t login_time = 0;
  std::string user_id;
  std::string session_id;
  std::string key;
  int32_t chat_state = 0;
  uint64_t instance_id = 0;

 private:
  QuorContext& context_;
  std::unique_ptr<QuorIdAllocator> id_allocator_;
  std::shared_ptr<QuorChatManager> chat_manager_;
  std::unique_ptr<QuorPeerManager> peer_manager_;
  std::unique_ptr<QuorChannelManager> channel_manager_;
  std::unique_ptr<QuorMessageManager> message_manager_;
  std::unique_ptr<ServerCommandManager> server_command_manager_;
  std::unique_ptr<CompressionManager> compression_manager_;
  std::unique_ptr<QuorCacheManager> cache_manager_;
  std::shared_ptr<QuorChatReporter> reporter_;
};

}  // namespace quor
}  // namespace tavro
