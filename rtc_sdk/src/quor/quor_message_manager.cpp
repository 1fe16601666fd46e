#include "rtc_sdk/src/quor/quor_message_manager.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/common/zip_wrapper.h"
#include "rtc_sdk/src/quor/quor_chat_manager.h"
#include "rtc_sdk/src/quor/quor_context.h"
#include "rtc_sdk/src/quor/quor_link_controller.h"
#include "rtc_sdk/src/quor/quor_notification.h"
#include "rtc_sdk/src/quor/quor_peer_manager.h"
#include "rtc_sdk/src/quor/quor_random.h"

namespace tavro {
namespace quor {

using commons::log;

namespace {
bool sameMessage(const message_packet_t& a, uint64_t ins, uint64_t dial, uint64_t seq) {
  return a.ins == ins && a.dial == dial && a.seq == seq;
}
}  // namespace

QuorMessageManager::QuorMessageManager(QuorChatContext& chat) : chat_(chat) { setupFilters(); }

QuorMessageManager::~QuorMessageManager() = default;

void QuorMessageManager::setupFilters() {
  tx_chain_.clear();
  rx_chain_.clear();
  auto add = [this](IMessagePacketFilter* f, int32_t priority) {
    if (!f) return;
    tx_chain_.push_back({f, priority});
    rx_chain_.push_back({f, priority});
  };
  add(chat_.cacheManager(), 3);
  add(chat_.peerManager(), 1);
  add(chat_.channelManager(), 2);
  add(chat_.compressionManager(), 4);
  add(chat_.serverCommandManager(), 5);
  auto byPriority = [](const FilterItem& a, const FilterItem& b) { return a.priority < b.priority; };
  std::stable_sort(tx_chain_.begin(), tx_chain_.end(), byPriority);
  std::stable_sort(rx_chain_.begin(), rx_chain_.end(), byPriority);
}

int QuorMessageManager::sendMessage(message_packet_t& packet) {
  QuorLinkController* links = chat_.chatManager() ? chat_.chatManager()->linkController() : nullptr;
  if (!links) {
    log(commons::LOG_FILTER_ERROR, "[quor-msg] quor sending user manager, the links not ready yet");
    return -3;
  }
  log(commons::LOG_FILTER_DEBUG, "[quor-msg] filter the tx message");
  for (const FilterItem& item : tx_chain_)
    if (int r = item.filter->onFilterTxMessage(packet)) return r;
  const uint32_t seconds = std::max(1u, chat_.parameters->chat.peer_msg_stat_seconds.value());
  if (!stat_timer_) {
    log(commons::LOG_FILTER_DEBUG, "[quor-chat] setup stat timer seconds: %u", seconds);
    stat_timer_ = chat_.context().clock()->createTimer([this]() { onStatTimer(); }, seconds * 1000ul, true);
  }
  const uint64_t limit = uint64_t(seconds) * std::max(1u, chat_.parameters->chat.peer_msg_qps_limit.value());
  if (sent_.load() > limit) {
    log(commons::LOG_FILTER_ERROR, "[quor-chat] peer messages qps over limit!");
    return -5;
  }
  ++sent_;
  if (!refex_timer_)
    refex_timer_ = chat_.context().clock()->createTimer([this]() { onRefexTimer(); },
                                                        chat_.parameters->chat.msg_refex_interval.value(), true);
  pending_.push_back(packet);
  chat_.signals.txMessage.emit(packet);
  return links->sendMessage(packet);
}

void QuorMessageManager::reportOutcome(const message_packet_t& m, int state) {
  if (chat_.context().notification()) chat_.context().notification()->onSendMessageState(m.message_id, state);
  tx_message_res_t r;
  r.ins = m.ins, r.dial = m.dial, r.seq = m.seq, r.state = static_cast<uint32_t>(state);
  chat_.signals.txMessageResult.emit(r);
}

void QuorMessageManager::onSendMessageRes(const tx_message_res_t& res) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!sameMessage(*it, res.ins, res.dial, res.seq)) {
      ++it;
      continue;
    }
    const message_packet_t m = *it;
    it = pending_.erase(it);
    if (chat_.context().notification())
      chat_.context().notification()->onSendMessageState(m.message_id, static_cast<int>(res.state));
    chat_.signals.txMessageResult.emit(res);
  }
}

void QuorMessageManager::onStatTimer() {
  log(commons::LOG_FILTER_DEBUG, "[quor-chat] clear stat timer");
  sent_ = 0;
  stat_timer_.reset();
}

void QuorMessageManager::onRefexTimer() {
  log(commons::LOG_FILTER_DEBUG, "[quor-msg] refex message timer");
  const uint64_t now = chat_.context().clock()->steadyMs();
  const double interval = chat_.parameters->chat.msg_refex_interval.value();
  const unsigned limit = chat_.parameters->chat.msg_refex_limit.value();
  const double timeout = (std::pow(2.0, limit) + 3) * interval;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (static_cast<double>(now) <= static_cast<double>(it->sent_ms) + timeout) {
      ++it;
      continue;
    }
    const message_packet_t m = *it;
    it = pending_.erase(it);
    reportOutcome(m, PEER_MESSAGE_TIMED_OUT);
  }
  unsigned resent = 0;
  QuorLinkController* links = chat_.chatManager() ? chat_.chatManager()->linkController() : nullptr;
  for (const message_packet_t& m : pending_) {
    for (unsigned i = 0; i < limit; ++i) {
      const uint64_t d = static_cast<uint64_t>(static_cast<double>(m.sent_ms) + std::pow(2.0, i) * interval);
      if (now >= d && static_cast<double>(now) < static_cast<double>(d) + interval) {
        if (links) links->sendMessage(m);
        ++resent;
        break;
      }
    }
  }
  log(commons::LOG_FILTER_DEBUG, "[quor-msg] refex message count: %u", resent);
  if (pending_.empty()) refex_timer_.reset();
}

int QuorMessageManager::onReceiveMessage(message_packet_t& packet) {
  log(commons::LOG_FILTER_DEBUG, "[quor-msg] filter the rx message(ins:%llu, dail:%llu, seq:%llu)",
      static_cast<unsigned long long>(packet.ins), static_cast<unsigned long long>(packet.dial),
      static_cast<unsigned long long>(packet.seq));
  for (auto it = rx_cache_.rbegin(); it != rx_cache_.rend(); ++it) {
    if (sameMessage(*it, packet.ins, packet.dial, packet.seq)) {
      log(commons::LOG_FILTER_DEBUG, "[quor-msg] message from %s, ins: %llu, dial: %llu, seq: %llu has been received",
          packet.from.c_str(), static_cast<unsigned long long>(packet.ins),
          static_cast<unsigned long long>(packet.dial), static_cast<unsigned long long>(packet.seq));
      return 1;
    }
  }
  if (rx_cache_.size() > chat_.parameters->chat.peer_msg_rx_cache_limit.value()) {
    log(commons::LOG_FILTER_DEBUG, "[quor-msg] message cache list (size: %u) overflow, remove the old one",
        static_cast<unsigned>(rx_cache_.size()));
    rx_cache_.pop_front();
  }
  rx_cache_.push_back(packet);
  for (const FilterItem& item : rx_chain_)
    if (int r = item.filter->onFilterRxMessage(packet)) return r;
  if (chat_.context().notification())
    chat_.context().notification()->onMessageReceived(packet.type, packet.to, packet.from, packet.payload);
  chat_.signals.rxMessage.emit(packet);
  return 0;
}

// ---- compression ----------------------------------------------------------

int CompressionManager::onFilterTxMessage(message_packet_t& packet) {
  if (packet.payload.size() < min_length_) {
    packet.zip = 0;
    return 0;
  }
  std::string out;
  if (commons::zip::compress_to_buffer(packet.payload, out) == 0 && !out.empty()) {
    log(commons::LOG_FILTER_DEBUG, "[quor-zip] zip algo: %u, message origin size: %u, zip size %u", algorithm_,
        static_cast<unsigned>(packet.payload.size()), static_cast<unsigned>(out.size()));
    packet.zipped_payload += out;
    packet.zip = algorithm_;
  } else {
    log(commons::LOG_FILTER_DEBUG, "[quor-zip] zip failure, algo: %u, message origin size: %u", algorithm_,
        static_cast<unsigned>(packet.payload.size()));
    packet.zip = 0;
  }
  return 0;
}

int CompressionManager::onFilterRxMessage(message_packet_t& packet) {
  if (packet.zip != 1) return 0;
  std::string out;
  if (commons::zip::uncompress_to_buffer(packet.zipped_payload, out) != 0) {
    log(commons::LOG_FILTER_WARN, "[quor-zip] zip failure, algo: %u, message size: %u", algorithm_,
        static_cast<unsigned>(packet.zipped_payload.size()));
    return 1;
  }
  log(commons::LOG_FILTER_DEBUG, "[quor-zip] unzip algo: %u, message size: %u, unzip size %u", algorithm_,
      static_cast<unsigned>(packet.zipped_payload.size()), static_cast<unsigned>(out.size()));
  packet.payload = std::move(out);
  return 0;
}

// ---- server commands ------------------------------------------------------

const char ServerCommandManager::kLogDetailsMark[] = "<<<tavrologdetails>>>";

ServerCommandManager::ServerCommandManager(QuorChatContext& chat)
    : chat_(chat), dial_(commons::getRndGenerator().uniform(uint64_t(1) << 31, (uint64_t(1) << 63) - 1)) {}

int ServerCommandManager::onFilterTxMessage(message_packet_t& packet) {
  if (packet.type != kServerCommandType) return 0;
  packet.dial = dial_;
  packet.seq = ++counter_;
  return 0;
}

namespace {
std::string stringMember(const cJSON* object, const char* name) {
  const cJSON* item = object ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}
}  // namespace

int ServerCommandManager::onFilterRxMessage(message_packet_t& packet) {
  if (packet.type != kServerCommandType) return 0;
  // Only the configured command sender is obeyed; nobody when none is set.
  const std::string& sender = chat_.parameters->chat.server_command_sender.value();
  if (sender.empty() || packet.from != sender) return 1;
  cJSON* json = packet.payload.empty() ? nullptr : cJSON_ParseWithLength(packet.payload.data(), packet.payload.size());
  const std::string command = stringMember(json, "server_command");
  const std::string content = stringMember(json, "content");
  cJSON_Delete(json);
  if (command == "upload_sdk_log_req") {
    uploadSdkFiles(packet.from);
  } else if (command == "enable_msg_report" || command == "disable_msg_report") {
    cJSON* value = cJSON_CreateBool(command == "enable_msg_report");
    chat_.parameters->chat.msg_report_enabled.onSetParameter("quor.msg.report_enabled", value);
    cJSON_Delete(value);
  } else {
    log(commons::LOG_FILTER_DEBUG, "[quor-svr-cmd] log content: %s", content.c_str());
  }
  return 1;
}

void ServerCommandManager::uploadSdkFiles(const std::string& requester) {
  const std::string name = chat_.context().logFileName();
  uploadSdkLog(requester, name);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return;
  uploadSdkLog(requester, name.substr(0, dot) + "_1" + name.substr(dot));
}

void ServerCommandManager::uploadSdkLog(const std::string& requester, const std::string& file) {
  if (requester.empty() || file.empty()) return;
  std::ifstream in(file);
  if (!in) return;
  std::string buffer, line;
  int seq = 0;
  // Lines keep their breaks and the last partial chunk is sent too.
  while (std::getline(in, line)) {
    buffer += line;
    if (!in.eof()) buffer += '\n';
    if (buffer.size() > kLogChunkBytes) {
      sendChunk(requester, file, ++seq, buffer);
      buffer.clear();
    }
  }
  if (!buffer.empty()) sendChunk(requester, file, ++seq, buffer);
}

void ServerCommandManager::sendChunk(const std::string& requester, const std::string& file, int seq,
                                     const std::string& text) {
  cJSON* head = cJSON_CreateObject();
  cJSON_AddStringToObject(head, "server_command", "upload_sdk_log_res");
  cJSON_AddStringToObject(head, "log_file", file.c_str());
  cJSON_AddNumberToObject(head, "seq", seq);
  char* printed = cJSON_PrintUnformatted(head);
  protocol::CmdSendMessage cmd;
  cmd.peer_id = requester;
  cmd.type = kServerCommandType;
  cmd.message_id = -1;
  cmd.text = std::string(printed ? printed : "{}") + kLogDetailsMark + text;
  cJSON_free(printed);
  cJSON_Delete(head);
  chat_.sendMessage(cmd);
}

}  // namespace quor
}  // namespace tavro
