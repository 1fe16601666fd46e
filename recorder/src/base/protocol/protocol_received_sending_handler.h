// Receiver of the library's commands; only the service implements it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RecordingEngineTypes.h"
#include "base/protocol/command_packets.h"

namespace tavro {
namespace protocol {

class ProtocolReceivedSendingHandler {
 public:
  virtual ~ProtocolReceivedSendingHandler() {}

  virtual void set_param_uri(const parameters_packet& p) = 0;
  virtual void set_video_mixing_layout(const video_mixing_layout_packet& p) = 0;
  virtual void on_user_join_confirm(const user_join_confirm_packet& p) = 0;
  virtual void on_user_offline_confirm(const user_drop_confirm_packet& p) = 0;
  virtual void on_update_watermark_configs(const update_watermark_config_packet& p) = 0;
  // Not the wire order: YUV counts come before PCM counts here.
  virtual void on_media_frame_confirm(const std::vector<uint32_t>& uids,
                                      const std::vector<uint32_t>& yuvCnts,
                                      const std::vector<uint32_t>& pcmCnts,
                                      const std::vector<uint32_t>& h264Cnts,
                                      const std::vector<uint32_t>& jpgCnts) = 0;
  virtual void on_audio_frame_confirm(const std::vector<uint32_t>& uids,
                                      const std::vector<uint32_t>& pcmCnts) = 0;
  virtual void on_video_frame_confirm(const std::vector<uint32_t>& uids,
                                      const std::vector<uint32_t>& yuvCnts,
                                      const std::vector<uint32_t>& h264Cnts,
                                      const std::vector<uint32_t>& jpgCnts) = 0;
  virtual void on_start_service(const start_service_packet& p) = 0;
  virtual void on_stop_service(const stop_service_packet& p) = 0;
  virtual void on_set_log_level(const set_log_level_packet& p) = 0;
  virtual void on_log_enable_all_modules(const log_enable_all_modules_packet& p) = 0;
  virtual void on_log_enable_module(const log_enable_module_packet& p) = 0;
  virtual void on_update_subscribe_uids(const update_subscribe_uids_packet& p) = 0;

  // Same names and parameters as the event operations of Selvane, so that a
  // class deriving from both overrides each once. The dispatch never calls
  // these through this interface.
  virtual void on_rejoin_channel_success(uint32_t uid, const std::string& channel) = 0;
  virtual void on_client_role_changed(linuxsdk::ClientRoleType oldRole,
                                      linuxsdk::ClientRoleType newRole) = 0;
  virtual void on_connection_state_changed(linuxsdk::ConnectionStateType state,
                                           linuxsdk::ConnectionChangedReasonType reason) = 0;
  virtual void on_token_privilege_will_expire(const std::string& token) = 0;
  virtual void on_request_token() = 0;
  virtual void on_remote_video_state_changed(uint32_t uid, linuxsdk::RemoteStreamState state) = 0;
  virtual void on_lastmile_quality(int quality) = 0;
  virtual void on_network_quality(uint32_t uid, int txQuality, int rxQuality) = 0;
  virtual void on_recording_stats(const linuxsdk::RecordingStats& stats) = 0;
  virtual void on_remote_video_stats(uint32_t uid, int delay, int width, int height,
                                     int receivedBitrate, int decoderOutputFramRate,
                                     linuxsdk::REMOTE_VIDEO_STREAM_TYPE rxStreamType) = 0;
  virtual void on_remote_audio_stats(uint32_t uid, int quality, int networkTransportDelay,
                                     int jitterBufferDelay, int audioLossRate) = 0;
};

}  // namespace protocol
}  // namespace tavro
