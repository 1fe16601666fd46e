#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "rec_engine/brammock.h"
#include "rec_engine/ferrowin.h"

namespace tavro {
namespace recording {

namespace {

void fill_user_info(linuxsdk::UserInfo& info, uint32_t uid, const std::string& account) {
  info.uid = uid;
  const size_t n = std::min<size_t>(account.size(), linuxsdk::MAX_USER_ACCOUNT_LENGTH - 1);
  std::memcpy(info.userAccount, account.data(), n);
  info.userAccount[n] = '\0';
}
}  // namespace

void Brammock::on_join_channel_success(uint32_t uid, const char* channel) {
  {
    std::lock_guard<std::mutex> guard(recovery_.lock);
    recovery_.flag |= RECOVERY_FLAG_JOINED;
    joined_uid_ = uid;
  }
  joined_.store(true);
  m_handler->onJoinChannelSuccess(channel, uid);
  if (pConfigItems == nullptr) return;
  TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule, "setup watermarks");
  const uint32_t n = pConfigItems->getWatermarkConfigNumber();
  if (n == 0) return;
  linuxsdk::WatermarkConfig* configs = pConfigItems->getWatermarkConfig();
  if (configs == nullptr) return;
  updateWatermarkConfigs(n, configs);
  pConfigItems->putWatermarkConfig(configs);
}

void Brammock::on_leave(uint32_t reason) {
  {
    std::lock_guard<std::mutex> guard(recovery_.lock);
    recovery_.flag |= RECOVERY_FLAG_LEFT;
    TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule, "RECOVERY: on_leave");
  }
  joined_.store(false);
  isSessionActive_.store(false);
  m_handler->onLeaveChannel(static_cast<linuxsdk::LEAVE_PATH_CODE>(reason));
  const uint32_t service_reasons =
      linuxsdk::LEAVE_CODE_SIG | linuxsdk::LEAVE_CODE_NO_USERS | linuxsdk::LEAVE_CODE_TIMER_CATCH;
  if ((reason & service_reasons) != 0) {
    std::lock_guard<std::mutex> guard(recovery_.lock);
    recovery_.flag |= RECOVERY_FLAG_SERVICE_LEFT;
  }
}

void Brammock::on_recorder_error(int32_t error_code, uint32_t stat_code) {
  // The engine's own errors and a file that could not be written leave the
  // session going: the service records on and takes commands. Any other
  // error is reported by a service that ends on purpose (it could not
  // start, its join was refused): starting it again would only fail again.
  const bool ends_session = stat_code != linuxsdk::STAT_ERR_FROM_ENGINE &&
                            stat_code != linuxsdk::STAT_ERR_RECORDING_WRITE_FAILED;
  if (ends_session) {
    {
      std::lock_guard<std::mutex> guard(recovery_.lock);
      recovery_.flag |= RECOVERY_FLAG_SERVICE_LEFT;
    }
    joined_.store(false);
    isSessionActive_.store(false);
  }
  m_handler->onError(error_code, static_cast<linuxsdk::STAT_CODE_TYPE>(stat_code));
}

void Brammock::on_recorder_warning(int32_t warn_code, uint32_t uid) {
  TAVRO_LOG(&cfg_mgr_, base::WARN_LOG, kEngineLogModule, "warning %d of the service, uid %u", warn_code, uid);
  m_handler->onWarning(warn_code, uid);
}

void Brammock::on_user_joined(uint32_t uid, const std::string& attachment) {
  peers_.emplace(uid, mediaFrameCnt());
  linuxsdk::UserJoinInfos infos;
  infos.storageDir = attachment.c_str();
  m_handler->onUserJoined(uid, infos);
  auto confirm = std::make_unique<protocol::user_join_confirm_packet>();
  confirm->uid = uid;
  send_packet(std::move(confirm));
}

void Brammock::on_user_dropped(uint32_t uid) {
  peers_.erase(uid);
  m_handler->onUserOffline(uid, linuxsdk::USER_OFFLINE_QUIT);
  auto confirm = std::make_unique<protocol::user_drop_confirm_packet>();
  confirm->uid = uid;
  send_packet(std::move(confirm));
}

void Brammock::on_stream_state_changed(uint32_t uid, protocol::stream_type type,
                                       protocol::stream_event_id id, int64_t) {
  if (id == protocol::STREAM_EVENT_DECRYPTION_FAILED) {
    TAVRO_LOG(&cfg_mgr_, base::WARN_LOG, kEngineLogModule, "uid %u: its media cannot be decrypted", uid);
    m_handler->onWarning(linuxsdk::WARN_DECRYPTION_FAILED, uid);
    return;
  }
  if (id == protocol::STREAM_EVENT_CODEC_NOT_SUPPORTED) {
    TAVRO_LOG(&cfg_mgr_, base::WARN_LOG, kEngineLogModule,
              "uid %u: its %s codec cannot be decoded here", uid,
              type == protocol::STREAM_TYPE_AUDIO ? "audio" : "video");
    if (type == protocol::STREAM_TYPE_AUDIO) {
      m_handler->onRemoteAudioStreamStateChanged(uid, linuxsdk::REMOTE_STREAM_STATE_FAILED,
                                                 linuxsdk::REASON_REMOTE_STREAM_CODEC_NOT_SUPPORTED);
    } else {
      m_handler->onRemoteVideoStreamStateChanged(uid, linuxsdk::REMOTE_STREAM_STATE_FAILED,
                                                 linuxsdk::REASON_REMOTE_STREAM_CODEC_NOT_SUPPORTED);
    }
    return;
  }
  const bool started = id == protocol::STREAM_EVENT_START;
  const linuxsdk::RemoteStreamState state =
      started ? linuxsdk::REMOTE_STREAM_STATE_RUNNING : linuxsdk::REMOTE_STREAM_STATE_STOPPED;
  const linuxsdk::RemoteStreamStateChangedReason reason =
      started ? linuxsdk::REASON_REMOTE_STREAM_STARTED : linuxsdk::REASON_REMOTE_STREAM_STOPPED;
  if (type == protocol::STREAM_TYPE_AUDIO) {
    m_handler->onRemoteAudioStreamStateChanged(uid, state, reason);
  } else {
    m_handler->onRemoteVideoStreamStateChanged(uid, state, reason);
  }
}

void Brammock::on_active_speaker(uint32_t uid) { m_handler->onActiveSpeaker(uid); }

void Brammock::on_audio_volume_indication(const std::vector<uint32_t>& uids,
                                          const std::vector<uint32_t>& volumes) {
  if (uids.empty() || volumes.empty()) return;
  const size_t n = std::min(uids.size(), volumes.size());
  std::vector<linuxsdk::AudioVolumeInfo> speakers(n);
  for (size_t i = 0; i < n; ++i) {
    speakers[i].uid = uids[i];
    speakers[i].volume = volumes[i];
  }
  m_handler->onAudioVolumeIndication(speakers.data(), static_cast<unsigned int>(n));
}

void Brammock::on_first_video_decoded(uint32_t uid, int width, int height, int elapsed) {
  m_handler->onFirstRemoteVideoDecoded(uid, width, height, elapsed);
}

void Brammock::on_first_audio_frame(uint32_t uid, int elapsed) {
  m_handler->onFirstRemoteAudioFrame(uid, elapsed);
}

void Brammock::on_receiving_stream_status_changed(int receivingAudio, int receivingVideo) {
  m_handler->onReceivingStreamStatusChanged(receivingAudio != 0, receivingVideo != 0);
}

void Brammock::on_connection_lost() { m_handler->onConnectionLost(); }

void Brammock::on_connection_interrupted() { m_handler->onConnectionInterrupted(); }

void Brammock::on_rejoin_channel_success(uint32_t uid, const std::string& channel) {
  TAVRO_SLOG(&cfg_mgr_, base::DEBUG_LOG, kEngineLogModule) << "on_rejoin_channel_success";
  m_handler->onRejoinChannelSuccess(channel.c_str(), uid);
}

void Brammock::on_connection_state_changed(linuxsdk::ConnectionStateType state,
                                           linuxsdk::ConnectionChangedReasonType reason) {
  TAVRO_SLOG(&cfg_mgr_, base::DEBUG_LOG, kEngineLogModule) << "on_connection_state_changed";
  m_handler->onConnectionStateChanged(state, reason);
}

void Brammock::on_recording_stats(const linuxsdk::RecordingStats& stats) {
  TAVRO_SLOG(&cfg_mgr_, base::DEBUG_LOG, kEngineLogModule) << "on_recording_stats";
  m_handler->onRecordingStats(stats);
}

void Brammock::on_remote_video_stats(uint32_t uid, int delay, int width, int height,
                                     int receivedBitrate, int decoderOutputFramRate,
                                     linuxsdk::REMOTE_VIDEO_STREAM_TYPE rxStreamType) {
  linuxsdk::RemoteVideoStats stats;
  stats.delay = delay;
  stats.width = width;
  stats.height = height;
  stats.receivedBitrate = receivedBitrate;
  stats.decoderOutputFrameRate = decoderOutputFramRate;
  stats.rxStreamType = rxStreamType;
  m_handler->onRemoteVideoStats(uid, stats);
}

void Brammock::on_remote_audio_stats(uint32_t uid, int quality, int networkTransportDelay,
                                     int jitterBufferDelay, int audioLossRate) {
  linuxsdk::RemoteAudioStats stats;
  stats.quality = quality;
  stats.networkTransportDelay = networkTransportDelay;
  stats.jitterBufferDelay = jitterBufferDelay;
  stats.audioLossRate = audioLossRate;
  m_handler->onRemoteAudioStats(uid, stats);
}

void Brammock::store_user_account(uint32_t uid, const std::string& account) {
  std::lock_guard<std::mutex> guard(userInfos_lock_);
  userInfos_[uid] = account;
}

void Brammock::on_local_user_registered(uint32_t uid, const std::string& userAccount) {
  store_user_account(uid, userAccount);
  m_handler->onLocalUserRegistered(uid, userAccount.c_str());
}

void Brammock::on_user_info_update(uint32_t uid, const std::string& userAccount) {
  store_user_account(uid, userAccount);
  linuxsdk::UserInfo info;
  fill_user_info(info, uid, userAccount);
  m_handler->onUserInfoUpdated(uid, info);
}

void Brammock::on_remote_video_state_changed(uint32_t, linuxsdk::RemoteStreamState) {
  TAVRO_SLOG(&cfg_mgr_, base::DEBUG_LOG, kEngineLogModule) << "on_remote_video_state_changed";
}

// Events the customer's interface has no callback for.
void Brammock::on_user_event(uint32_t, protocol::UserEventType, protocol::UserEvent) {}
void Brammock::on_user_audio_info_update(uint32_t, uint32_t, uint32_t, int64_t) {}
void Brammock::on_user_video_info_update(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                         int64_t) {}
void Brammock::on_set_user_background(uint32_t, const std::string&) {}
void Brammock::on_client_role_changed(linuxsdk::ClientRoleType, linuxsdk::ClientRoleType) {}
void Brammock::on_token_privilege_will_expire(const std::string&) {}
void Brammock::on_request_token() {}
void Brammock::on_lastmile_quality(int) {}
void Brammock::on_network_quality(uint32_t, int, int) {}

// ---- user accounts ----

int Brammock::getUserInfoByUid(linuxsdk::uid_t uid, linuxsdk::UserInfo* userInfo) {
  if (userInfo == nullptr) return -2;
  std::lock_guard<std::mutex> guard(userInfos_lock_);
  auto it = userInfos_.find(uid);
  if (it == userInfos_.end()) return -1;
  fill_user_info(*userInfo, uid, it->second);
  return 0;
}

int Brammock::getUserInfoByUserAccount(const char* userAccount, linuxsdk::UserInfo* userInfo) {
  if (userInfo == nullptr) return -2;
  if (userAccount == nullptr) return -1;
  std::lock_guard<std::mutex> guard(userInfos_lock_);
  for (const auto& entry : userInfos_) {
    if (entry.second == userAccount) {
      fill_user_info(*userInfo, entry.first, entry.second);
      return 0;
    }
  }
  return -1;
}

}  // namespace recording
}  // namespace tavro
