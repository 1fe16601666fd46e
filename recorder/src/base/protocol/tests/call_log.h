// Both pipe endpoints in one, each call written down as text: shared by the
// protocol handler's table test and its fuzz target.
#pragma once

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/config_manager.h"
#include "base/protocol/protocol.h"
#include "base/protocol/selvane.h"

namespace tavro {
namespace protocol {

inline std::string hex(const std::string& s) {
  std::ostringstream o;
  for (unsigned char c : s) o << std::hex << std::setw(2) << std::setfill('0') << int(c);
  return o.str();
}

inline std::string list(const std::vector<uint32_t>& v) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < v.size(); ++i) o << (i ? " " : "") << v[i];
  o << "]";
  return o.str();
}

template <typename... A>
std::string call(const char* name, const A&... args) {
  std::ostringstream o;
  o << name << "(";
  const char* sep = "";
  using expand = int[];
  (void)expand{0, ((o << sep << args), sep = ",", 0)...};
  (void)sep;
  o << ")";
  return o.str();
}

// The event operations of the protocol handler and the service's command
// handler.
class CallLog : public Selvane, public ProtocolReceivedSendingHandler {
 public:
  explicit CallLog(base::ConfigManager* cfg) { ref_cfg_mgr_ = cfg; }

  void accept_commands() { register_protocol_send_handler(this); }
  Selvane::PacketStats& stats() { return pkStats; }

  std::vector<std::string> calls;
  bool throw_on_leave = false;

  bool on_error(int code) override {
    calls.push_back(call("on_error", code));
    return true;
  }

  void on_user_joined(uint32_t uid, const std::string& attachment) override {
    calls.push_back(call("on_user_joined", uid, attachment));
  }
  void on_user_event(uint32_t uid, UserEventType type, UserEvent event) override {
    calls.push_back(call("on_user_event", uid, int(type), int(event)));
  }
  void on_user_dropped(uint32_t uid) override { calls.push_back(call("on_user_dropped", uid)); }
  void on_active_speaker(uint32_t uid) override { calls.push_back(call("on_active_speaker", uid)); }
  void on_audio_volume_indication(const std::vector<uint32_t>& uids,
                                  const std::vector<uint32_t>& volumes) override {
    calls.push_back(call("on_audio_volume_indication", list(uids), list(volumes)));
  }
  void on_audio_frame(const pcm_frame& f) override {
    calls.push_back(call("pcm", f.uid, f.frame_ms, int(f.channels), int(f.bits), f.sample_rates,
                         hex(f.data), f.avsync_type));
  }
  void on_audio_frame(const aac_frame& f) override {
    calls.push_back(
        call("aac", f.uid, f.frame_ms, hex(f.data), f.avsync_type, f.channels, f.bitrate));
  }
  void on_video_frame(const yuv_frame& f) override {
    calls.push_back(call("yuv", f.uid, f.frame_ms, f.width, f.height, f.ystride, f.ustride,
                         f.vstride, hex(f.data)));
  }
  void on_video_frame(const h264_frame& f) override {
    calls.push_back(call("h264", f.uid, f.frame_ms, f.frame_num, hex(f.data)));
  }
  void on_video_frame(const yuv_frame2& f) override {
    calls.push_back(call("yuv2", f.rotation, f.uid, f.frame_ms, f.width, f.height, f.ystride,
                         f.ustride, f.vstride, hex(f.data), f.avsync_type));
  }
  void on_video_frame(const h264_frame2& f) override {
    calls.push_back(
        call("h264_2", f.rotation, f.uid, f.frame_ms, f.frame_num, hex(f.data), f.avsync_type));
  }
  void on_video_frame(const h265_frame& f) override {
    calls.push_back(
        call("h265", f.rotation, f.uid, f.frame_ms, f.frame_num, hex(f.data), f.avsync_type));
  }
  void on_video_frame(const jpg_frame& f) override {
    calls.push_back(call("jpg", f.rotation, f.uid, f.frame_ms, hex(f.data)));
  }
  void on_video_frame(const jpg_file& f) override {
    calls.push_back(call("jpg_file", f.rotation, f.uid, f.frame_ms, f.file_name));
  }
  void on_recorder_error(int32_t error_code, uint32_t stat_code) override {
    calls.push_back(call("on_recorder_error", error_code, stat_code));
  }
  void on_recorder_warning(int32_t warn_code, uint32_t uid) override {
    calls.push_back(call("on_recorder_warning", warn_code, uid));
  }
  void on_leave(uint32_t reason) override {
    if (throw_on_leave) throw std::runtime_error("customer code failed");
    calls.push_back(call("on_leave", reason));
  }
  void on_set_user_background(uint32_t uid, const std::string& img_path) override {
    calls.push_back(call("on_set_user_background", uid, img_path));
  }
  void on_join_channel_success(uint32_t uid, const char* channel) override {
    calls.push_back(call("on_join_channel_success", uid, channel));
  }
  void on_first_video_decoded(uint32_t uid, int width, int height, int elapsed) override {
    calls.push_back(call("on_first_video_decoded", uid, width, height, elapsed));
  }
  void on_first_audio_frame(uint32_t uid, int elapsed) override {
    calls.push_back(call("on_first_audio_frame", uid, elapsed));
  }
  void on_receiving_stream_status_changed(int receivingAudio, int receivingVideo) override {
    calls.push_back(call("on_receiving_stream_status_changed", receivingAudio, receivingVideo));
  }
  void on_connection_interrupted() override { calls.push_back(call("on_connection_interrupted")); }
  void on_connection_lost() override { calls.push_back(call("on_connection_lost")); }
  void on_rejoin_channel_success(uint32_t uid, const std::string& channel) override {
    calls.push_back(call("on_rejoin_channel_success", uid, channel));
  }
  void on_client_role_changed(linuxsdk::ClientRoleType oldRole,
                              linuxsdk::ClientRoleType newRole) override {
    calls.push_back(call("on_client_role_changed", int(oldRole), int(newRole)));
  }
  void on_connection_state_changed(linuxsdk::ConnectionStateType state,
                                   linuxsdk::ConnectionChangedReasonType reason) override {
    calls.push_back(call("on_connection_state_changed", int(state), int(reason)));
  }
  void on_token_privilege_will_expire(const std::string& token) override {
    calls.push_back(call("on_token_privilege_will_expire", token));
  }
  void on_request_token() override { calls.push_back(call("on_request_token")); }
  void on_remote_video_state_changed(uint32_t uid, linuxsdk::RemoteStreamState state) override {
    calls.push_back(call("on_remote_video_state_changed", uid, int(state)));
  }
  void on_lastmile_quality(int quality) override {
    calls.push_back(call("on_lastmile_quality", quality));
  }
  void on_network_quality(uint32_t uid, int txQuality, int rxQuality) override {
    calls.push_back(call("on_network_quality", uid, txQuality, rxQuality));
  }
  void on_recording_stats(const linuxsdk::RecordingStats& s) override {
    calls.push_back(call("on_recording_stats", s.duration, s.rxBytes, s.rxKBitRate,
                         s.rxAudioKBitRate, s.rxVideoKBitRate, s.lastmileDelay, s.userCount,
                         s.cpuAppUsage, s.cpuTotalUsage));
  }
  void on_remote_video_stats(uint32_t uid, int delay, int width, int height, int receivedBitrate,
                             int decoderOutputFramRate,
                             linuxsdk::REMOTE_VIDEO_STREAM_TYPE rxStreamType) override {
    calls.push_back(call("on_remote_video_stats", uid, delay, width, height, receivedBitrate,
                         decoderOutputFramRate, int(rxStreamType)));
  }
  void on_remote_audio_stats(uint32_t uid, int quality, int networkTransportDelay,
                             int jitterBufferDelay, int audioLossRate) override {
    calls.push_back(call("on_remote_audio_stats", uid, quality, networkTransportDelay,
                         jitterBufferDelay, audioLossRate));
  }
  void on_local_user_registered(uint32_t uid, const std::string& userAccount) override {
    calls.push_back(call("on_local_user_registered", uid, userAccount));
  }
  void on_user_info_update(uint32_t uid, const std::string& userAccount) override {
    calls.push_back(call("on_user_info_update", uid, userAccount));
  }
  void on_stream_state_changed(uint32_t uid, stream_type type, stream_event_id id,
                               int64_t utc_ms) override {
    calls.push_back(call("on_stream_state_changed", uid, int(type), int(id), utc_ms));
  }
  void on_user_audio_info_update(uint32_t uid, uint32_t codec, uint32_t channels,
                                 int64_t utc_ms) override {
    calls.push_back(call("on_user_audio_info_update", uid, codec, channels, utc_ms));
  }
  void on_user_video_info_update(uint32_t uid, uint32_t codec, uint32_t width, uint32_t height,
                                 uint32_t rotation, int64_t utc_ms) override {
    calls.push_back(
        call("on_user_video_info_update", uid, codec, width, height, rotation, utc_ms));
  }

  // Commands.
  void set_param_uri(const parameters_packet& p) override {
    calls.push_back(call("set_param_uri", p.parameters));
  }
  void set_video_mixing_layout(const video_mixing_layout_packet& p) override {
    calls.push_back(call("set_video_mixing_layout", p.data));
  }
  void on_user_join_confirm(const user_join_confirm_packet& p) override {
    calls.push_back(call("on_user_join_confirm", p.uid));
  }
  void on_user_offline_confirm(const user_drop_confirm_packet& p) override {
    calls.push_back(call("on_user_offline_confirm", p.uid));
  }
  void on_update_watermark_configs(const update_watermark_config_packet& p) override {
    calls.push_back(call("on_update_watermark_configs", p.data));
  }
  void on_media_frame_confirm(const std::vector<uint32_t>& uids,
                              const std::vector<uint32_t>& yuvCnts,
                              const std::vector<uint32_t>& pcmCnts,
                              const std::vector<uint32_t>& h264Cnts,
                              const std::vector<uint32_t>& jpgCnts) override {
    calls.push_back(call("on_media_frame_confirm", list(uids), list(yuvCnts), list(pcmCnts),
                         list(h264Cnts), list(jpgCnts)));
  }
  void on_audio_frame_confirm(const std::vector<uint32_t>& uids,
                              const std::vector<uint32_t>& pcmCnts) override {
    calls.push_back(call("on_audio_frame_confirm", list(uids), list(pcmCnts)));
  }
  void on_video_frame_confirm(const std::vector<uint32_t>& uids,
                              const std::vector<uint32_t>& yuvCnts,
                              const std::vector<uint32_t>& h264Cnts,
                              const std::vector<uint32_t>& jpgCnts) override {
    calls.push_back(call("on_video_frame_confirm", list(uids), list(yuvCnts), list(h264Cnts),
                         list(jpgCnts)));
  }
  void on_start_service(const start_service_packet& p) override {
    calls.push_back(call("on_start_service", p.uid));
  }
  void on_stop_service(const stop_service_packet& p) override {
    calls.push_back(call("on_stop_service", p.uid));
  }
  void on_set_log_level(const set_log_level_packet& p) override {
    calls.push_back(call("on_set_log_level", p.level));
  }
  void on_log_enable_all_modules(const log_enable_all_modules_packet& p) override {
    calls.push_back(call("on_log_enable_all_modules", p.enable));
  }
  void on_log_enable_module(const log_enable_module_packet& p) override {
    calls.push_back(call("on_log_enable_module", p.module, p.enable));
  }
  void on_update_subscribe_uids(const update_subscribe_uids_packet& p) override {
    calls.push_back(call("on_update_subscribe_uids", p.isAudio, p.isWhiteList, p.uids));
  }
};

}  // namespace protocol
}  // namespace tavro
