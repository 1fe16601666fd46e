// The service's one session object. It drives the RTC engine (creation,
// parameters, join), turns the engine's callbacks into pipe events, runs the
// session loop with its 500 ms timer, and ends the session on a signal, the
// idle rule, a leave from the library or a broken pipe.
//
// It also keeps one per-user stream per remote user (and the composed
// stream of uid 0 in mix mode), the audio and video subscription lists, the
// frame counters and confirms, and the reports to the quality service.
//
// Threads: the main thread runs the loop and writes the pipe; RTC callbacks
// arrive on the engine's notification thread and media requests on media
// threads. Everything for the library from another thread goes through
// event_queue_. streams_lock_ is never held across an engine or compositor
// call: what needs the engine is collected under it and done after.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ICMFile.h"
#include "IRtcEngineEx.h"
#include "base/gallivor.h"
#include "base/packer.h"
#include "base/protocol/protocol.h"
#include "base/protocol/protocol_received_sending_handler.h"
#include "base/protocol/selvane.h"
#include "base/repeated_lines.h"
#include "base/router.h"
#include "base/time_helpers.h"
#include "cloud_application_library/avcodec/avapp/remux/iremux_app.h"
#include "core_service/cfg_settings.h"
#include "core_service/codec/AVCapturer.h"
#include "core_service/codec/AVHLSRecorder.h"
#include "core_service/codec/graph_builder.h"
#include "core_service/event_queue.h"
#include "core_service/ombris_reporter.h"
#include "core_service/peer_stream.h"
#include "core_service/peer_stream_host.h"
#include "core_service/rtc_engine_parameters.h"
#include "core_service/rtmp_renderer.h"
#include "core_service/session_pulse.h"
#include "core_service/time_stamp_table.h"
#include "rtc_sdk/src/base/cpu_usage.h"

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

// What the session's codec graphs are built from.
Corvel2::GraphSettings graph_settings_of(const cfg_settings& settings,
                                         const std::string& recording_dir, uint32_t service_mode,
                                         int frame_rate, int bitrate_kbps);

// Raw audio format of a mix session by audio profile; an unknown profile
// leaves the outputs as they are.
void audio_parameters_of(int profile, int& sampleRate, int& channels, int& samplesPerCall,
                         int& bitrate);

// RTC engine log filter of a recorder log level (1..6).
unsigned int rtc_log_filter_of(int level);

// Pads both lists with firstId, firstId + 1, ... and the value -1 until
// they hold total entries.
void handleRestOfEvent(std::vector<uint32_t>& ids, std::vector<long>& values, unsigned firstId,
                       int total);

// Whether a user's key is received under a list.
bool filter_uid_list(const std::unordered_set<std::string>& set, bool isWhiteList,
                     const std::string& key);

// What the killed runs of the session left in dir: each information file
// is written from its hidden copy with a close line for every file left
// open, then the media files are given what a close gives them, at once.
// For a run after the last restart, when no service records any more.
void repair_killed_runs(base::ConfigManager* cfg_mgr, const std::string& dir);

class event_handler : public rtc::IRtcEngineEventHandlerEx,
                      public Corvel2::AVCapturerHandler,
                      public Corvel2::SegmentEventHandler,
                      public protocol::Selvane,
                      public protocol::ProtocolReceivedSendingHandler,
                      public base::async_event_handler<packet_ptr>,
                      public TavroRTC::ICMFileObserver,
                      public rtc::IRtcAvTransportPacketInfoObserver,
                      public IStreamEventHandler,
                      public IPeerStreamHost,
                      public IRtmpRendererHost {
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
  // Before run(); not owned. Null goes back to the engine's reporting.
  void set_ombris_reporter(IOmbrisReporter* reporter);
  static bool rtc_engine_debug() { return engine_debug.load(); }

  // 0 when the session ran (whatever ended it), -1 without an engine or its
  // parameter interface, -2 when the join was refused.
  int run();

  // Straight to the pipe, bypassing the queue: for start-up errors, before
  // the loop runs.
  void reportError(int statCode, int errorCode, const char* reason);
  // A recorded file could not be written (any thread): an error line, also
  // in the system log when the folder takes none, and an error packet.
  void on_write_failure(const std::string& path, int error);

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
  void onRemoteAudioStateChanged(unsigned int uid, rtc::REMOTE_AUDIO_STATE state,
                                 rtc::REMOTE_AUDIO_STATE_REASON reason, int elapsed) override;
  void onConnectionStateChanged(rtc::CONNECTION_STATE_TYPE state,
                                rtc::CONNECTION_CHANGED_REASON_TYPE reason) override;
  void onLocalUserRegistered(unsigned int uid, const char* userAccount) override;
  void onUserInfoUpdated(unsigned int uid, const rtc::UserInfo& info) override;
  void onAudioTransportQuality(unsigned int, unsigned int, unsigned short,
                               unsigned short) override {}
  void onVideoTransportQuality(unsigned int, unsigned int, unsigned short,
                               unsigned short) override {}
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

  // --- per-user stream events (media or notification thread) ---
  void onVideoStreamStart(unsigned int uid, long utcMs) override;
  void onVideoStreamStop(unsigned int uid, long utcMs) override;
  void onAudioStreamStart(unsigned int uid, long utcMs) override;
  void onAudioStreamStop(unsigned int uid, long utcMs) override;
  void onAudioInfoUpdated(unsigned int uid, const AudioInfo& info, long utcMs) override;
  void onVideoInfoUpdated(unsigned int uid, const VideoInfo& info, long utcMs) override;

  // --- what the per-user streams ask of the session (any thread) ---
  PeerStreamSettings peerStreamSettings() const override;
  // The frame rate the composed canvas is encoded at: the configured one
  // when the engine takes it, else 15.
  int canvasFrameRate() const;
  bool sessionActive() const override { return session_active_.load(); }
  bool userJoined() const override { return user_joined_.load(); }
  bool hasUserAudio() const override { return user_media_.load(); }
  void setHasUserAudio() override { user_media_.store(true); }
  int audioBitrate() const override { return audio_bitrate_; }
  bool rtcEngineDebug() const override { return engine_debug.load(); }
  bool canRegisterAvTransportPacketObserver() const override {
    return can_register_avtransport_packet_observer();
  }
  Corvel2::IAVIO* mainGraph() override;
  Corvel2::IAVIO* secondaryGraph() override;
  Corvel2::IAVIO* snapshotGraph() override;
  TimeStampTable* videoTimeStampTable() override { return video_ts_table_.get(); }
  TimeStampTable* audioTimeStampTable() override { return audio_ts_table_.get(); }
  bool pushPacket(std::unique_ptr<base::packet> packet) override {
    return push_event(std::move(packet));
  }
  std::shared_ptr<IMediaFile> createMediaFile(MediaFileKind kind, unsigned int uid,
                                              base::ConfigManager& cfg_mgr, CfgSetting& setting,
                                              mediaFileLocker& locker) override;

  // --- what the compositor asks of the session (media threads) ---
  bool engine_debug_on() const override { return engine_debug.load(); }
  bool has_user_media() const override { return user_media_.load(); }
  void set_user_media() override { user_media_.store(true); }
  int32_t pcm_sample_rate() const override {
    return static_cast<int32_t>(settings_.pcmSampleRate);
  }
  bool isVideoSubscribed(uint32_t uid) override;
  bool push_packet(std::unique_ptr<base::packet> packet) override {
    return push_event(std::move(packet));
  }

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
  void on_set_user_background(uint32_t uid, const std::string& img_path) override;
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

  // One kind's subscription list.
  struct uid_list {
    bool white = true;
    std::unordered_set<std::string> uids{10};
  };

  // A per-user mute for the engine, decided under streams_lock_.
  struct peer_mute {
    bool audio = false;
    uint32_t uid = 0;
    bool mute = false;
  };

  using stream_map = std::unordered_map<uint32_t, std::unique_ptr<PeerStream>>;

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

  // Per-user streams; the caller holds streams_lock_. Null only when the
  // stream could not be made.
  PeerStream* find_or_create_stream(uint32_t uid);
  void peer_joined(uint32_t uid);
  void peer_offline(uint32_t uid);
  void peer_status(uint32_t uid, PeerStream::userEvent event, bool value);
  // A user's mute or enable flag from the engine: logged, and kept by a live
  // session's stream.
  void on_peer_flag(uint32_t uid, const char* what, PeerStream::userEvent event, bool value);
  bool stream_dimension(uint32_t uid, int& width, int& height);
  void start_peer_recording();
  void stop_peer_recording();
  void split_peer_recording(uint32_t seconds);
  void push_stream_state(unsigned int uid, uint32_t type, uint32_t id, long utcMs);

  // Subscription lists.
  bool account_mode() const { return !user_account_.empty(); }
  // The engine's account of a uid, empty when it does not know it.
  std::string account_of(uint32_t uid, bool* known);
  // The caller holds streams_lock_.
  void save_uid_list(const std::string& list, bool isWhiteList, bool isAudio);
  // Tells the engine a stored list (main thread, streams_lock_ not held).
  void apply_uid_list(const std::unordered_set<std::string>& set, bool isWhiteList,
                      bool isAudio);
  void init_subscriptions();
  // Both kinds' mutes of one user by key; the caller holds streams_lock_.
  void collect_user_mutes(uint32_t uid, const std::string& key, std::vector<peer_mute>* out);
  void apply_subscriptions_to_user(uint32_t uid, const std::string& account);
  // From any thread: a fresh parameter interface for the calls.
  void set_peer_mutes(const std::vector<peer_mute>& mutes);
  static void set_peer_mute(rtc::IRtcEngineParameter* parameter, const peer_mute& m);

  // Counters, confirms and the receiving monitor.
  void updateCounters(const base::packet& p);
  void checkCountersMissed();
  void AVFrameEdgeTriggerMonitor();
  void set_confirmed(const std::vector<uint32_t>& uids, const std::vector<uint32_t>* pcm,
                     const std::vector<uint32_t>* yuv, const std::vector<uint32_t>* h264,
                     const std::vector<uint32_t>* jpg);

  // Reports to the quality service (main thread).
  void reportCounter(int id, int value, uint32_t uid);
  void reportCounters(std::vector<int>& ids, std::vector<int>& values, uint32_t uid);
  void reportCountersToOmbris();
  void reportPeerCountersToOmbris();
  void reportPeerCounter(uint32_t uid, PeerStream::PeerCounter which, int id);
  void confirmPeerCounter(uint32_t uid, PeerStream::PeerCounter which, int id);
  void reportUserDropCounterToOmbris(uint32_t uid);
  void reportUserJoinCounterToOmbris(uint32_t uid);
  void reportJoinChannelEventToOmbris();
  void reportLeaveEventToOmbris();
  void reportEvent(std::vector<uint32_t>& ids, std::vector<long>& values,
                   rtc::RecordingEventType type);

  // Commands.
  void on_video_SEI(const std::string& text);
  void on_set_video_mixing_layout();

  void EngineLog(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Set from signal handlers, the idle rule and the timer.
  static std::atomic<bool> term_sig;
  static std::atomic<bool> term_sig_once;
  static std::atomic<uint32_t> leave_code;
  static std::atomic<bool> engine_debug;

  std::unique_ptr<base::gallivor> loop_;
  std::unique_ptr<base::event_queue<packet_ptr>> event_queue_;
  base::ConfigManager* cfg_mgr_;
  // The engine's lines that repeat per packet or per tick; a key is the
  // engine's level, a blank and the line's text.
  base::repeated_lines engine_lines_{base::tick_ms};
  void write_held_engine_line(const std::string& key, uint32_t held);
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
  // The channel's warnings and the engine's errors already told to the
  // library since the last join (the engine repeats them at each retry),
  // and whether anything was told at all (or the channel joined).
  std::mutex told_lock_;
  std::set<int> told_warnings_;
  std::set<int> told_errors_;
  bool channel_told_ = false;
  // Timer ticks after which a join that has heard nothing is told.
  static constexpr uint32_t kSilentJoinTicks = 20;
  bool first_time_told(std::set<int>* told, int code);
  void forget_told_codes();
  void tell_silent_join(uint32_t ticks);
  // This process's CPU figures for the statistics.
  std::unique_ptr<commons::cpu_usage> cpu_{new commons::cpu_usage()};
  uint32_t last_active_s_ = 0;
  // Bytes received by the engine at the last statistics: with the servers
  // gone the engine still lists its users, but nothing more arrives.
  uint32_t last_rx_bytes_ = 0;
  uint32_t quit_interval_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t frame_rate_ = 0;
  int32_t bitrate_kbps_ = 0;
  // Guards streams_, both subscription lists and the per-user counters.
  std::mutex streams_lock_;
  std::mutex active_lock_;
  std::mutex view_sizes_lock_;
  std::map<uint32_t, view_size> view_sizes_;
  stream_map streams_{10};
  uid_list video_list_;
  uid_list audio_list_;
  // Built by the constructor; the engine's frame observer from run() on.
  std::unique_ptr<rtmp_renderer> renderer_;
  CfgSetting writer_settings_;
  // Written by the main thread, read by engine threads (EngineLog).
  std::atomic<rtc::IRtcEngineEx*> engine_{nullptr};
  base::timer_event* timer_ = nullptr;
  uint32_t tick_count_ = 0;
  std::unique_ptr<base::router> router_;
  // Owns the pipe from the loop's end until the router is released.
  std::unique_ptr<session_pulse> pulse_;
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
  // The tables' look-ups of the transport's packet calls. Each is used by
  // one kind's calls only, and those come one at a time: on the engine's
  // audio or video job thread, or on its worker before that thread starts.
  CachedPeers video_peers_;
  CachedPeers audio_peers_;
  std::atomic<bool> session_active_{false};
  int audio_bitrate_ = 48000;
  std::atomic<uint32_t> join_success_s_{0};
  std::atomic<bool> user_joined_{false};
  std::atomic<bool> user_media_{false};
  bool fesk_ = false;
  // Receiving monitor (main thread).
  int64_t audio_frames_sum_ = 0;
  int64_t video_frames_sum_ = 0;
  int64_t pre_audio_frames_sum_ = 0;
  int64_t pre_video_frames_sum_ = 0;
  bool receiving_audio_ = false;
  bool receiving_video_ = false;
  // Reports go to the engine unless a test put another reporter here.
  std::unique_ptr<IOmbrisReporter> engine_reporter_;
  IOmbrisReporter* reporter_ = nullptr;
  // Rebuilds a crashed run's files while this session goes on.
  avcodec::IRemuxApp* remuxer_ = nullptr;
  // Files written since then are this run's: the recovery leaves them alone.
  timespec constructed_at_{};
};

}  // namespace recording
}  // namespace tavro
