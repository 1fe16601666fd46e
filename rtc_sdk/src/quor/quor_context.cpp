#include "rtc_sdk/src/quor/quor_context.h"

#include "rtc_sdk/src/ap/ap_client.h"
#include "rtc_sdk/src/ap/ap_manager.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/service_context.h"
#include "rtc_sdk/src/base/service_worker.h"
#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/quor/quor_chat_manager.h"
#include "rtc_sdk/src/quor/quor_chat_reporter.h"
#include "rtc_sdk/src/quor/quor_message_manager.h"
#include "rtc_sdk/src/quor/quor_notification.h"
#include "rtc_sdk/src/quor/quor_peer_manager.h"
#include "rtc_sdk/src/quor/quor_random.h"

namespace tavro {
namespace quor {

using commons::log;

int QuorIdAllocator::initialize() {
  next_ = commons::getRndGenerator().uniform(1, 0x7FFFFFFFu);
  return 0;
}

QuorParameterCollection::Chat::Chat(base::ConfigEngine* r)
    : connection_lost_period(r, "quor.chat.connection_lost_period", 4000),
      link_max_retries(r, "quor.link_max_retries", 2),
      link_ping_interval(r, "quor.link_ping_interval", 2000),
      link_keep_alive_timeout(r, "quor.link_keep_alive_timeout", 4000),
      peer_cache_limit(r, "quor.peer.cache_limit", 1000),
      peer_msg_qps_limit(r, "quor.peer.msg_qps_limit", 1000),
      peer_msg_stat_seconds(r, "quor.peer.msg_stat_seconds", 3),
      peer_msg_rx_cache_limit(r, "quor.peer.msg_rx_cache_limit", 1500),
      msg_refex_interval(r, "quor.msg.refex_interval", 500),
      msg_refex_limit(r, "quor.msg.refex_limit", 3),
      msg_min_zip_length(r, "quor.msg.min_zip_length", 128),
      msg_report_enabled(r, "quor.msg.report_enabled", false),
      msg_payload_report_enabled(r, "quor.msg.payload_report_enabled", false),
      server_command_sender(r, "quor.server_command_sender", std::string()) {}

QuorParameterCollection::Network::Network(base::ConfigEngine* r)
    : link_list(r, "quor.link_list"),
      link_port(r, "quor.link_port", 0, 0),
      link_envs(r, "quor.link_envs", 3),
      link_login_interval(r, "quor.link_login_interval", 2000),
      chat(r) {}

// ---- QuorContext ----------------------------------------------------------

QuorContext::QuorContext(base::BaseContext* context, QuorService* service, const std::string& appId,
                         IQuorServiceEventHandler* handler, Options options)
    : context_(context), app_id_(appId), service_(service), log_file_name_(options.logFileName),
      version_(options.version) {
  notification_ = std::make_shared<QuorServiceNotification>(this, handler, options.stop_timeouts);
  if (context_) monitor_worker_ = context_->acquireDefaultWorker();
  worker_name_ = "TavroQuorThread_" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFF);
  log(commons::LOG_FILTER_DEBUG, "[quor-rc] create quor thread: %s", worker_name_.c_str());
  worker_ = std::make_shared<base::BaseServiceWorker>(context_ ? context_->ioEngineFactory() : nullptr,
                                                      worker_name_, 1, nullptr, nullptr);
  clock_ = options.clock ? options.clock : std::make_shared<base::WorkerRtcClock>(worker_.get());
  // The monitor emits on the default worker and takes no lock: its signals
  // are joined there (and left there, after this join).
  if (monitor_worker_ && context_->networkMonitor()) {
    monitor_worker_->async_call([this]() {
      base::NetworkMonitor* monitor = context_->networkMonitor();
      monitor->networkChangedSignal.connect(this, &QuorContext::onNetworkChanged);
      monitor->dns64ResponsedSignal.connect(this, &QuorContext::onDns64Responsed);
    });
  }
}

QuorContext::~QuorContext() {
  if (base::NetworkMonitor* monitor = context_ ? context_->networkMonitor() : nullptr) {
    auto leave = [this, monitor]() {
      monitor->networkChangedSignal.disconnect(this);
      monitor->dns64ResponsedSignal.disconnect(this);
      return commons::cjson::JsonWrapper();
    };
    // A stopped worker runs nothing more, the join included, and emits no more.
    if (!monitor_worker_ || monitor_worker_->await_async_call(leave, nullptr, -1) != 0) leave();
  }
  monitor_worker_.reset();
  // What lives on the worker is torn down there.
  if (chat_ || ap_manager_) {
    auto teardown = [this]() {
      if (chat_) chat_->cleanupContext();
      ap_manager_.reset();
      chat_.reset();
      return commons::cjson::JsonWrapper();
    };
    if (worker_->await_async_call(teardown, nullptr, -1) != 0) teardown();
  }
  notification_.reset();
  worker_.reset();
}

void QuorContext::startService() {
  chat_.reset();
  chat_.reset(new QuorChatContext(*this));
  if (!ap_manager_ && context_) {
    base::APManager::DefaultConfig config;
    config.worker = worker_;
    ap_manager_.reset(new base::APManager(*context_, &config));
    ap_manager_->setNetworkChangedSignal(&chat_->signals.networkChanged);
  }
}

void QuorContext::stopService() {
  // The login's access-point client goes before its manager, which goes
  // before the signal it holds.
  if (chat_) chat_->cleanupContext();
  ap_manager_.reset();
  chat_.reset();
}

void QuorContext::onNetworkChanged(bool ipLayerChanged, int oldType, int newType) {
  worker_->async_call([this, ipLayerChanged, oldType, newType]() {
    if (chat_) chat_->signals.networkChanged.emit(ipLayerChanged, oldType, newType);
  });
}

std::unique_ptr<base::APClient> QuorContext::createAPClient() {
  return ap_manager_ ? ap_manager_->createAPClient() : nullptr;
}

// ---- QuorChatContext ------------------------------------------------------

QuorChatContext::QuorChatContext(QuorContext& context)
    : parameters(new QuorParameterCollection::Network(&context.registry())), context_(context) {
  context_.registry().setDefaultHandler(this);
}

QuorChatContext::~QuorChatContext() {
  context_.registry().setDefaultHandler(nullptr);
  cleanupContext();
  parameters.reset();
}

int QuorChatContext::login(const protocol::CmdLogin& cmd) {
  log(commons::LOG_FILTER_INFO, "[quor-ctx] quor login, init chat context");
  if (chat_state == 1) {
    log(commons::LOG_FILTER_ERROR, "[quor-ctx] quor already in chat");
    return -428;
  }
  prepareContext(cmd);
  return chat_manager_->login();
}

void QuorChatContext::prepareContext(const protocol::CmdLogin& cmd) {
  clear();
  login_time = cmd.login_ms;
  user_id = cmd.user_id;
  instance_id = commons::getRndGenerator().uniform(uint64_t(1) << 32, ~uint64_t(0));
  session_id = std::to_string(instance_id);
  if (session_id.size() < 32) session_id.append(32 - session_id.size(), '0');
  key = cmd.token.empty() ? context_.appId() : cmd.token;
  chat_state = 1;
  id_allocator_.reset(new QuorIdAllocator());
  id_allocator_->initialize();
  reporter_ = std::make_shared<QuorChatReporter>(*this);
  cache_manager_.reset(new QuorCacheManager(*this));
  peer_manager_.reset(new QuorPeerManager(*this));
  channel_manager_.reset(new QuorChannelManager(*this));
  compression_manager_.reset(new CompressionManager(parameters->chat.msg_min_zip_length.value()));
  server_command_manager_.reset(new ServerCommandManager(*this));
  message_manager_.reset(new QuorMessageManager(*this));
  chat_manager_ = std::make_shared<QuorChatManager>(*this);
}

int QuorChatContext::sendMessage(const protocol::CmdSendMessage& cmd) {
  if (chat_state != 1 || !link_ready || !message_manager_) {
    log(commons::LOG_FILTER_ERROR, "[quor-ctx] quor sending message failed, not login yet");
    return -3;
  }
  message_packet_t packet;
  packet.from = user_id;
  packet.ins = instance_id;
  packet.to = cmd.peer_id;
  packet.type = cmd.type;
  packet.sent_ms = static_cast<int64_t>(context_.clock()->steadyMs());
  packet.payload = cmd.text;
  packet.message_id = cmd.message_id;
  return message_manager_->sendMessage(packet);
}

int QuorChatContext::logout() {
  log(commons::LOG_FILTER_INFO, "[quor-ctx] quor logout");
  if (chat_state != 1) {
    log(commons::LOG_FILTER_ERROR, "[quor-ctx] quor logout rejected, not in chat");
    return -1;
  }
  if (chat_manager_) chat_manager_->logout();
  cleanupContext();
  return 0;
}

void QuorChatContext::resetContext() {
  log(commons::LOG_FILTER_INFO, "[quor-ctx] quor reset context");
  if (chat_state != 1) {
    log(commons::LOG_FILTER_ERROR, "[quor-ctx] quor reset rejected, not in chat");
    return;
  }
  if (chat_manager_) chat_manager_->resetChat();
  cleanupContext();
}

void QuorChatContext::cleanupContext() {
  message_manager_.reset();
  compression_manager_.reset();
  peer_manager_.reset();
  channel_manager_.reset();
  server_command_manager_.reset();
  chat_manager_.reset();
  cache_manager_.reset();
  reporter_.reset();
  id_allocator_.reset();
  clear();
}

int QuorChatContext::joinChannel(const std::string& channelId) {
  return channel_manager_ ? channel_manager_->joinChannel(channelId) : -3;
}

int QuorChatContext::leaveChannel(const std::string& channelId) {
  return channel_manager_ ? channel_manager_->leaveChannel(channelId) : -3;
}

void QuorChatContext::clear() {
  link_ready = false;
  login_time = 0;
  session_id.clear();
  user_id.clear();
  key.clear();
  chat_state = 0;
  session_status = kSessionStatusNormal;
  instance_id = 0;
}

}  // namespace quor
}  // namespace tavro
