// Receiving end of the pipe protocol in both processes: decodes each frame
// by its uri and calls one typed operation. Commands go on to the registered
// ProtocolReceivedSendingHandler (the service's); events and frames go to
// the deriving class (the library's engine or the service's handler).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RecordingEngineTypes.h"
#include "base/packer.h"
#include "base/protocol/protocol.h"
#include "base/protocol/protocol_received_sending_handler.h"
#include "base/router.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace protocol {

class Selvane : public base::router_listener {
 public:
  typedef void (*UriHandler)(base::unpacker& u, uint32_t uri, void* context);
  typedef void (*UriFrameHandler)(const base::packet& p, void* context);

  // Received-packet counters; plain integers, read and cleared on the loop
  // thread that dispatches.
  struct PacketStats {
    uint32_t totalPackets = 0;
    uint32_t pcmPackets = 0;
    uint32_t pcmTotalPackets = 0;
    uint32_t aacPackets = 0;
    uint32_t yuvPackets = 0;
    uint32_t h264Packets = 0;
    uint32_t yuvF2Packets = 0;
    uint32_t h264F2Packets = 0;  // H.265 frames count here too
    uint32_t jpgPackets = 0;
    uint32_t jpgFiles = 0;
    uint32_t errPackets = 0;
    uint32_t otherPackets = 0;

    void clean() { *this = PacketStats(); }
  };

  // Decodes one frame; the unpacker stands at the uri and covers the frame.
  // Returns false for uris that name no packet (nothing read or logged). A
  // frame that fails to decode is logged and dropped; nothing escapes.
  bool on_receive_packet(base::unpacker& u, uint16_t uri) override;
  // Same dispatch for a record that is already decoded.
  bool on_receive_packet(const base::packet& p, uint16_t uri) override;
  bool on_error(int code) override = 0;

  ~Selvane() override {}

  virtual void on_user_joined(uint32_t uid, const std::string& attachment) = 0;
  virtual void on_user_event(uint32_t uid, UserEventType type, UserEvent event) = 0;
  virtual void on_user_dropped(uint32_t uid) = 0;
  virtual void on_active_speaker(uint32_t uid) = 0;
  virtual void on_audio_volume_indication(const std::vector<uint32_t>& uids,
                                          const std::vector<uint32_t>& volumes) = 0;
  virtual void on_audio_frame(const pcm_frame& f) = 0;
  virtual void on_audio_frame(const aac_frame& f) = 0;
  virtual void on_video_frame(const yuv_frame& f) = 0;
  virtual void on_video_frame(const h264_frame& f) = 0;
  virtual void on_video_frame(const yuv_frame2& f) = 0;
  virtual void on_video_frame(const h264_frame2& f) = 0;
  virtual void on_video_frame(const h265_frame& f) { (void)f; }
  virtual void on_video_frame(const jpg_frame& f) = 0;
  virtual void on_video_frame(const jpg_file& f) = 0;
  virtual void on_recorder_error(int32_t error_code, uint32_t stat_code) = 0;
  virtual void on_recorder_warning(int32_t warn_code, uint32_t uid) {
    (void)warn_code;
    (void)uid;
  }
  virtual void on_leave(uint32_t reason) = 0;
  virtual void on_set_user_background(uint32_t uid, const std::string& img_path) = 0;
  virtual void on_join_channel_success(uint32_t uid, const char* channel) = 0;
  virtual void on_first_video_decoded(uint32_t uid, int width, int height, int elapsed) = 0;
  virtual void on_first_audio_frame(uint32_t uid, int elapsed) = 0;
  virtual void on_receiving_stream_status_changed(int receivingAudio, int receivingVideo) = 0;
  virtual void on_connection_interrupted() = 0;
  virtual void on_connection_lost() = 0;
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
  virtual void on_local_user_registered(uint32_t uid, const std::string& userAccount) = 0;
  virtual void on_user_info_update(uint32_t uid, const std::string& userAccount) = 0;
  virtual void on_stream_state_changed(uint32_t uid, stream_type type, stream_event_id id,
                                       int64_t utc_ms) = 0;
  virtual void on_user_audio_info_update(uint32_t uid, uint32_t codec, uint32_t channels,
                                         int64_t utc_ms) = 0;
  virtual void on_user_video_info_update(uint32_t uid, uint32_t codec, uint32_t width,
                                         uint32_t height, uint32_t rotation, int64_t utc_ms) = 0;

  // Not owned; the service registers its handler before its loop runs.
  void register_protocol_send_handler(ProtocolReceivedSendingHandler* handler) {
    receivedSendingHandler = handler;
  }

 protected:
  Selvane() {}

  // One entry per uri, shared by every object of the process.
  static const UriHandler UriHandlerMap_[MAX_MESSAGE_URI];
  static const UriFrameHandler UriFrameHandlerMap_[MAX_MESSAGE_URI];

  base::ConfigManager* ref_cfg_mgr_ = nullptr;  // log lines go through it; set by the owner
  PacketStats pkStats;
  ProtocolReceivedSendingHandler* receivedSendingHandler = nullptr;

 private:
  struct UriHandlers;  // the table functions
};

}  // namespace protocol
}  // namespace tavro
