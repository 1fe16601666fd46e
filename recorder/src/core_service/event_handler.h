// The service's one session object. It drives the RTC engine (creation,
// parameters, join), turns the engine's callbacks into pipe events, runs the
// session loop with its 500 ms timer, and ends the session on a signal, the
// idle rule, a leave from the library or a broken pipe.
//
// Threads: the main thread runs the loop and writes the pipe; RTC callbacks
// arrive on the engine's notification thread and media requests on media
// threads. Everything for the library from another thread goes through
// event_queue_. streams_lock_ is never held across an engine call.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ICMFile.h"
#include "IRtcEngineEx.h"
#include "base/gallivor.h"
#include "base/packer.h"
#include "base/protocol/protocol.h"
#include "base/protocol/protocol_received_sending_handler.h"
#include "base/protocol/selvane.h"
#include "base/router.h"
#include "cloud_application_library/avcodec/avapp/remux/iremux_app.h"
#include "core_service/cfg_settings.h"
#include "core_service/codec/AVCapturer.h"
#include "core_service/codec/AVHLSRecorder.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/event_queue.h"
#include "core_service/rtc_engine_parameters.h"
#include "core_service/time_stamp_table.h"

namespace tavro {
namespace base {
class ConfigManager;
}

namespace recording {

// The container library's log printer: one recorder log line per message.
void AVCodecLogFilter(int level, const char* message);

// Recorder log level of an RTC log filter value.
int getLogLevel(int rtcLevel);

using packet_ptr = std::unique_ptr<base::packet>;

class event_handler : public rtc::IRtcEngineEventHandlerEx,
                      public Corvel2::AVCapturerHandler,
                      public Corvel2::SegmentEventHandler,
                      public protocol::Selvane,
                      public protocol::ProtocolReceivedSendingHandler,
                      public base::async_event_handler<packet_ptr>,
                      public TavroRTC::ICMFileObserver,
                      public rtc::IRtcAvTransportPacketInfoObserver {
 public:
  static constexpr uint64_t kQueueCapacity = 2048;
  static constexpr int32_t kTimerIntervalMs = 500;
  // Extra idle allowance while the join has not succeeded yet.
  static constexpr uint32_t kJoinGraceSeconds = 600;

  event_handler(uint32_t uid, const std::string& user_account, const std::string& app_id,
                const std::string& channel_key, const std::string& channel_id,
                const std::string& recording_dir, const std::string& encrypt_mode,
                const std::string& encrypt_secret, bool live, const cfg_settings& settings,
                base::router* router, uint32_t service_mode, base::ConfigManager* cfg_mgr);
  ~event_handler() override;

  event_handler(const event_handler&) = delete;
  event_handler& operator=(const event_handler&) = delete;

  void set_resolution(int width, int height, int frame_rate, int bitrate_kbps);
  void set_quit_interval(uint32_t seconds) { quit_interval_ = seconds; }
  void enable_fesk(bool enabled) { fesk_ = enabled; }
  void activate_session(bool active);
  static bool rtc_engine_debug() { return engine_debug.load(); }

  // 0 when the session ran (whatever ended it), -1 without an engine or its
  // parameter interface, -2 when the join was refused.
  int run();

  // Straight to the pipe, bypassing the queue: for start-up errors, before
  // the loop runs.
  void reportError(int statCode, int errorCode, const char* reason);

  // Packet for the library from any thread; refused (and destroyed) when
  // the queue is full.
  bool push_event(packet_ptr p);

  bool can_register_avtransport_packet_observer() const;

  // Whether an idle time exceeds the limit: the limit is the quit interval
  // once joined, and the quit interval plus the join grace before.
  static bool idle_limit_exceeded(uint32_t idle_s, uint32_t quit_interval, bool join_succeeded);

  // Signal handlers installed by main: they only set flags.
  static void term_handler(int signal);
  static void debug_handler(int signal);
  static uint32_t leave_code_value() { return leave_code.load(); }

  // One tick of the session timer.
  virtual void on_timer();

  // --- RTC engine callbacks (notification thread) ---
  void onWarning(int warn, const char* msg) override;
  void onError(int err, const char* msg) override;
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onClientRoleChanged(rtc::CLIENT_ROLE_TYPE, rtc::CLIENT_ROLE_TYPE) override {}
  void onUserJoined(unsigned int uid, int elapsed) override;
  void onUserOffline(unsigned int uid, rtc::USER_OFFLINE_REASON_TYPE reason) override;
  void onLastmileQuality(int) override {}
  void onConnectionInterrupted() override;
  void onConnectionLost() override;
  void onRequestToken() override {}
  void onTokenPrivilegeWillExpire(const char*) override {}
  void onRtcStats(const rtc::RtcStats& stats) override;
  void onNetworkQuality(unsigned int, int, int) override {}
  void onRemoteVideoStats(const rtc::RemoteVideoStats& stats) override;
  void onRemoteAudioStats(const rtc::RemoteAudioStats& stats) override;
  void onAudioVolumeIndication(const rtc::AudioVolumeInfo* speakers, unsigned int count,
                               int totalVolume) override;
  void onActiveSpeaker(unsigned int uid) override;
  void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) override;
  void onUserMuteAudio(unsigned int uid, bool muted) override;
  void onUserMuteVideo(unsigned int uid, bool muted) override;
  void onUserEnableVideo(unsigned int uid, bool enabled) override;
  void onRemoteVideoStateChanged(unsigned int uid, rtc::REMOTE_VIDEO_STATE state,
                                 rtc::REMOTE_VIDEO_STATE_REASON reason, int elapsed) override;
  void onUserEnableLocalVideo(unsigned int uid, bool enabled) override;
  void onFirstRemoteAudioFrame(unsigned int uid, int elapsed) override;
  void onConnectionStateChanged(rtc::CONNECTION_STATE_TYPE state,
                                rtc::CONNECTION_CHANGED_REASON_TYPE reason) override;
  void onLocalUserRegistered(unsigned int uid, const char* userAccount) override;
  void onUserInfoUpdated(unsigned int uid, const rtc::UserInfo& info) override;
  void onAudioTransportQuality(unsigned int, unsigned int, unsigned short, unsigned short) override {}
  void onVideoTransportQuality(unsigned int, unsigned int, unsigned short, unsigned short) override {}
  void onLogEvent(int level, const char* message, int length) override;

  // --- snapshot and segment results of the codec graph ---
  void onCapture(unsigned int uid, const unsigned char* data, int len, int width,
                 int height) override;
  void onCaptureFile(unsigned int uid, const char* path, int width, int height) override;
  void onSegmentEvent(unsigned, Corvel2::STREAM_TYPE, const std::string&, long, long) override {}
  void onSegmentStartEvent(unsigned, Corvel2::STREAM_TYPE, long, long) override {}

  // --- media engine ---
  TavroRTC::ICMFile* GetICMFileObject(unsigned int uid) override;
  int InsertRawAudioPacket(unsigned int, const unsigned char*, unsigned short, int, unsigned int,
                           unsigned short) override {
    return 0;
  }
  void onVideoTransportPacketInfo(const rtc::video_transport_packet_info& info) override;
  void onAudioTransportPacketInfo(const rtc::audio_transport_packet_info& info) override;

  // --- the queue's consumer (main thread) ---
  void on_event(packet_ptr p) override;

  // --- the pipe (main thread) ---
  bool on_error(int events) override;
  void on_leave(uint32_t reason) override;

  // --- commands of the library (main thread) ---
  void on_start_service(const protocol::start_service_packet& p) override;
  void on_stop_service(const protocol::stop_service_packet& p) override;
  void set_param_uri(const protocol::parameters_packet& p) override;
  void set_video_mixing_layout(const protocol::video_mixing_layout_packet& p) override;
  void on_user_join_confirm(const protocol::user_join_confirm_packet& p) override;
  void on_user_offline_confirm(const protocol::user_drop_confirm_packet& p) override;
  void on_update_watermark_configs(const protocol::update_watermark_config_packet& p) override;
  void on_media_frame_confirm(const std::vector<uint32_t>& uids,
                              const std::vector<uint32_t>& yuvCnts,
                              const std::vector<uint32_t>& pcmCnts,
                              const std::vector<uint32_t>& h264Cnts,
                              const std::vector<uint32_t>& jpgCnts) override;
  void on_audio_frame_confirm(const std::vector<uint32_t>& uids,
                              const std::vector<uint32_t>& pcmCnts) override;
  void on_video_frame_confirm(const std::vector<uint32_t>& uids,
                              const std::vector<uint32_t>& yuvCnts,
                              const std::vector<uint32_t>& h264Cnts,
                              const std::vector<uint32_t>& jpgCnts) override;
  void on_set_log_level(const protocol::set_log_level_packet& p) override;
  void on_log_enable_all_modules(const protocol::log_enable_all_modules_packet& p) override;
  void on_log_enable_module(const protocol::log_enable_module_packet& p) override;
  void on_update_subscribe_uids(const protocol::update_subscribe_uids_packet& p) override;

  // --- events of the library's direction: the service never receives them ---
  void on_user_joined(uint32_t, const std::string&) override {}
  void on_user_event(uint32_t, protocol::UserEventType, protocol::UserEvent) override {}
  void on_user_dropped(uint32_t) override {}
  void on_active_speaker(uint32_t) override {}
  void on_audio_volume_indication(const std::vector<uint32_t>&,
                                  const std::vector<uint32_t>&) override {}
  void on_audio_frame(const protocol::pcm_frame&) override {}
  void on_audio_frame(const protocol::aac_frame&) override {}
  void on_video_frame(const protocol::yuv_frame&) override {}
  void on_video_frame(const protocol::h264_frame&) override {}
  void on_video_frame(const protocol::yuv_frame2&) override {}
  void on_video_frame(const protocol::h264_frame2&) override {}
  void on_video_frame(const protocol::jpg_frame&) override {}
  void on_video_frame(const protocol::jpg_file&) override {}
  void on_recorder_error(int32_t, uint32_t) override {}
  void on_set_user_background(uint32_t, const std::string&) override {}
  void on_join_channel_success(uint32_t, const char*) override {}
  void on_first_video_decoded(uint32_t, int, int, int) override {}
  void on_first_audio_frame(uint32_t, int) override {}
  void on_receiving_stream_status_changed(int, int) override {}
  void on_connection_interrupted() override {}
  void on_connection_lost() override {}
  void on_rejoin_channel_success(uint32_t, const std::string&) override {}
  void on_client_role_changed(linuxsdk::ClientRoleType, linuxsdk::ClientRoleType) override {}
  void on_connection_state_changed(linuxsdk::ConnectionStateType,
                                   linuxsdk::ConnectionChangedReasonType) override {}
  void on_token_privilege_will_expire(const std::string&) override {}
  void on_request_token() override {}
  void on_remote_video_state_changed(uint32_t, linuxsdk::RemoteStreamState) override {}
  void on_lastmile_quality(int) override {}
  void on_network_quality(uint32_t, int, int) override {}
  void on_recording_stats(const linuxsdk::RecordingStats&) override {}
  void on_remote_video_stats(uint32_t, int, int, int, int, int,
                             linuxsdk::REMOTE_VIDEO_STREAM_TYPE) override {}
  void on_remote_audio_stats(uint32_t, int, int, int, int) override {}
  void on_local_user_registered(uint32_t, const std::string&) override {}
  void on_user_info_update(uint32_t, const std::string&) override {}
  void on_stream_state_changed(uint32_t, protocol::stream_type, protocol::stream_event_id,
                               int64_t) override {}
  void on_user_audio_info_update(uint32_t, uint32_t, uint32_t, int64_t) override {}
  void on_user_video_info_update(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 int64_t) override {}

 private:
  struct view_size {
    int width = 0;
    int height = 0;
  };

  static void timer_callback(int fd, void* context);

  int set_up_and_join(rtc::IRtcEngineEx* engine);
  int run_internal();
  void cleanup();
  void _on_stop_service();
  void init_stream();
  void getAudioParameters(int profile, int& sampleRate, int& channels, int& samplesPerCall,
                          int& bitrate);
  void downstream_decode_video(rtc::IRtcEngineParameter* parameters, unsigned int decodeVideo);
  void build_codec_graphs();
  void start_recovery_remux();
  void checkMP4FileCompatibility();
  void apply_encryption();
  void set_server_lists();
  int set_parameters_json(const std::string& text);

  // Seams of the per-user streams, subscriptions, counters and reports;
  // each is a no-op until its part of the service exists.
  void init_subscriptions();
  void apply_subscriptions_to_user(uint32_t uid, const std::string& account);
  void peer_joined(uint32_t uid);
  void peer_offline(uint32_t uid);
  void peer_status(uint32_t uid, int event, bool value);
  bool stream_dimension(uint32_t uid, int& width, int& height);
  void start_peer_recording();
  void stop_peer_recording();
  void split_peer_recording(uint32_t seconds);
  void updateCounters(const base::packet& p);
  void checkCountersMissed();
  void reportCountersToOmbris();
  void reportUserDropCounterToOmbris(uint32_t uid);
  void reportUserJoinCounterToOmbris(uint32_t uid);
  void reportJoinChannelEventToOmbris();
  void reportLeaveEventToOmbris();

  void EngineLog(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Set from signal handlers, the idle rule and the timer.
  static std::atomic<bool> term_sig;
  static std::atomic<bool> term_sig_once;
  static std::atomic<uint32_t> leave_code;
  static std::atomic<bool> engine_debug;

  std::unique_ptr<base::gallivor> loop_;
  std::unique_ptr<base::event_queue<packet_ptr>> event_queue_;
  base::ConfigManager* cfg_mgr_;
  uint32_t service_mode_;
  uint32_t uid_;
  std::string user_account_;
  std::string app_id_;
  std::string channel_key_;
  std::string channel_id_;
  std::string recording_dir_;
  bool live_;
  std::string encrypt_mode_;
  std::string encrypt_secret_;
  cfg_settings settings_;
  std::string snapshot_dir_;
  std::atomic<bool> joined_{false};
  uint32_t last_active_s_ = 0;
  uint32_t quit_interval_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t frame_rate_ = 0;
  int32_t bitrate_kbps_ = 0;
  std::mutex streams_lock_;
  std::mutex active_lock_;
  std::mutex view_sizes_lock_;
  std::map<uint32_t, view_size> view_sizes_;
  // Written by the main thread, read by engine threads (EngineLog).
  std::atomic<rtc::IRtcEngineEx*> engine_{nullptr};
  base::timer_event* timer_ = nullptr;
  uint32_t tick_count_ = 0;
  std::unique_ptr<base::router> router_;
  uint64_t event_cnt_ = 0;
  uint64_t audio_pkts_ = 0;
  uint64_t mix_audio_pkts_ = 0;
  uint64_t yuv_video_pkts_ = 0;
  uint64_t h264_video_pkts_ = 0;
  uint32_t layout_count_ = 0;
  std::unique_ptr<rtc::RtcEngineParameters> parameters_;
  // Main, secondary and snapshot graphs of the session.
  std::unique_ptr<Corvel2::CodecGraphs> graphs_;
  std::unique_ptr<TimeStampTable> video_ts_table_;
  std::unique_ptr<TimeStampTable> audio_ts_table_;
  std::atomic<bool> session_active_{false};
  int audio_bitrate_ = 48000;
  std::atomic<uint32_t> join_success_s_{0};
  std::atomic<bool> user_joined_{false};
  std::atomic<bool> user_media_{false};
  bool fesk_ = false;
  // Rebuilds a crashed run's files while this session goes on.
  avcodec::IRemuxApp* remuxer_ = nullptr;
};

}  // namespace recording
}  // namespace tavro
