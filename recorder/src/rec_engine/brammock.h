// The recording engine behind IRecordingEngine: one per session. It
// validates the join, starts the service program as a child process over
// two pipes, runs one loop thread for all pipe traffic and every callback,
// restarts a failed service and turns commands into packets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IRecordingEngine.h"
#include "RecordingConfigEx.h"
#include "base/config_manager.h"
#include "base/gallivor.h"
#include "base/log.h"
#include "base/process.h"
#include "base/protocol/protocol.h"
#include "base/protocol/selvane.h"
#include "base/router.h"
#include "base/ruvelko.h"
#include "base/time_helpers.h"

// Build revision in the version line of the log.
#ifndef TAVRO_SDK_REVISION
#define TAVRO_SDK_REVISION "unknown"
#endif

namespace tavro {
namespace recording {

// The engine's module in its log.
constexpr uint32_t kEngineLogModule = base::TAVRO_LOG_MODULE_RECORDING_ENGINE;

class Ferrowin;

enum RecoveryStat {
  RECOVERY_STAT_INIT = 0,
  RECOVERY_STAT_RECOVERING = 1,
  RECOVERY_STAT_RECOVERED = 2,
};

// Bits of RecoveryModule::flag; set only, never cleared.
enum RecoveryFlag {
  RECOVERY_FLAG_JOINED = 1,
  RECOVERY_FLAG_LEFT = 2,
  RECOVERY_FLAG_SERVICE_LEFT = 4,
};

struct RecoveryModule {
  RecoveryStat recovery_stat = RECOVERY_STAT_INIT;
  int times = 3;  // restarts left for the life of the engine
  int flag = 0;
  std::mutex lock;
};

struct mediaFrameCnt {
  uint32_t yuvCnt = 0;
  uint32_t h264Cnt = 0;  // H.265 frames too
  uint32_t jpgCnt = 0;   // pictures and file notices
  uint32_t pcmCnt = 0;
};

class Brammock : public IRecordingEngine, public protocol::Selvane {
 public:
  static constexpr const char* kServiceProgram = "Quintrel";
  // Join result when the service program could not be started.
  static constexpr int kServiceStartFailed = linuxsdk::JOIN_ERR_SERVICE_NOT_STARTED;
  static constexpr int32_t kTickMs = 500;
  // How long the service may give no sign of life (in the session, and
  // when asked to end) before it counts as not answering and is killed.
  // The configuration file's "Service_Wait_Ms" sets it.
  static constexpr int32_t kDefaultServiceWaitMs = 15000;
  static constexpr int32_t kMinServiceWaitMs = 1500;
  // Until a newly started service sends its first frame (its start-up,
  // before its loop runs), it may be silent this long at least.
  static constexpr int32_t kStartupGraceMs = 30000;

  Brammock(const char* appId, IRecordingEngineEventHandler* handler, base::router* router);

  int joinChannel(const char* channelKey, const char* channelId, linuxsdk::uid_t uid,
                  const RecordingConfig& config) override;
  int joinChannelWithUserAccount(const char* channelKey, const char* channelId,
                                 const char* userAccount, const RecordingConfig& config) override;
  int getUserInfoByUserAccount(const char* userAccount, linuxsdk::UserInfo* userInfo) override;
  int getUserInfoByUid(linuxsdk::uid_t uid, linuxsdk::UserInfo* userInfo) override;
  int setVideoMixingLayout(const linuxsdk::VideoMixingLayout& layout) override;
  int stoppedOnError() override;
  int leaveChannel() override;
  int release() override;
  const RecordingEngineProperties* getProperties() override;
  int startService() override;
  int stopService() override;
  int setUserBackground(linuxsdk::uid_t uid, const char* imagePath) override;
  int setLogLevel(linuxsdk::tavro_log_level level) override;
  int updateSubscribeVideoUids(linuxsdk::uid_t* uids, unsigned int count) override;
  int updateSubscribeAudioUids(linuxsdk::uid_t* uids, unsigned int count) override;
  int updateWatermarkConfigs(unsigned int num, linuxsdk::WatermarkConfig* configs) override;

  virtual int setParameters(const char* json);
  bool on_error(int event) override;
  // Called with the finished argument vector (no terminator yet); a
  // non-zero result is returned by the join and the service is not started.
  virtual int pushParamsToBRUMEx(const RecordingConfig* config, std::vector<const char*>& args);
  virtual int enableModuleLog(uint32_t module, bool enable);

  // Every packet goes through here first: nothing is delivered once the
  // loop is stopping (after a leave the customer gets no more callbacks).
  bool on_receive_packet(base::unpacker& u, uint16_t uri) override;
  bool on_receive_packet(const base::packet& p, uint16_t uri) override;

  void on_user_joined(uint32_t uid, const std::string& attachment) override;
  void on_user_event(uint32_t uid, protocol::UserEventType type,
                     protocol::UserEvent event) override;
  void on_stream_state_changed(uint32_t uid, protocol::stream_type type,
                               protocol::stream_event_id id, int64_t utc_ms) override;
  void on_user_audio_info_update(uint32_t uid, uint32_t codec, uint32_t channels,
                                 int64_t utc_ms) override;
  void on_user_video_info_update(uint32_t uid, uint32_t codec, uint32_t width, uint32_t height,
                                 uint32_t rotation, int64_t utc_ms) override;
  void on_user_dropped(uint32_t uid) override;
  void on_audio_frame(const protocol::pcm_frame& f) override;
  void on_audio_frame(const protocol::aac_frame& f) override;
  void on_video_frame(const protocol::yuv_frame& f) override;
  void on_video_frame(const protocol::h264_frame& f) override;
  void on_video_frame(const protocol::yuv_frame2& f) override;
  void on_video_frame(const protocol::h264_frame2& f) override;
  void on_video_frame(const protocol::h265_frame& f) override;
  void on_video_frame(const protocol::jpg_frame& f) override;
  void on_video_frame(const protocol::jpg_file& f) override;
  void on_recorder_error(int32_t error_code, uint32_t stat_code) override;
  void on_recorder_warning(int32_t warn_code, uint32_t uid) override;
  void on_leave(uint32_t reason) override;
  void on_join_channel_success(uint32_t uid, const char* channel) override;
  void on_local_user_registered(uint32_t uid, const std::string& userAccount) override;
  void on_user_info_update(uint32_t uid, const std::string& userAccount) override;
  void on_active_speaker(uint32_t uid) override;
  void on_audio_volume_indication(const std::vector<uint32_t>& uids,
                                  const std::vector<uint32_t>& volumes) override;
  void on_set_user_background(uint32_t uid, const std::string& img_path) override;
  void on_first_video_decoded(uint32_t uid, int width, int height, int elapsed) override;
  void on_first_audio_frame(uint32_t uid, int elapsed) override;
  void on_receiving_stream_status_changed(int receivingAudio, int receivingVideo) override;
  void on_connection_interrupted() override;
  void on_connection_lost() override;
  void on_rejoin_channel_success(uint32_t uid, const std::string& channel) override;
  void on_client_role_changed(linuxsdk::ClientRoleType oldRole,
                              linuxsdk::ClientRoleType newRole) override;
  void on_connection_state_changed(linuxsdk::ConnectionStateType state,
                                   linuxsdk::ConnectionChangedReasonType reason) override;
  void on_token_privilege_will_expire(const std::string& token) override;
  void on_request_token() override;
  void on_remote_video_state_changed(uint32_t uid, linuxsdk::RemoteStreamState state) override;
  void on_lastmile_quality(int quality) override;
  void on_network_quality(uint32_t uid, int txQuality, int rxQuality) override;
  void on_recording_stats(const linuxsdk::RecordingStats& stats) override;
  void on_remote_video_stats(uint32_t uid, int delay, int width, int height,
                             int receivedBitrate, int decoderOutputFramRate,
                             linuxsdk::REMOTE_VIDEO_STREAM_TYPE rxStreamType) override;
  void on_remote_audio_stats(uint32_t uid, int quality, int networkTransportDelay,
                             int jitterBufferDelay, int audioLossRate) override;

  // 1 to 10 decimal digits with a value of at most 4294967295.
  static bool checkStrUid(const std::string& text);
  // Empty, or uids separated by ",": a trailing "," is allowed, an empty
  // item elsewhere is not.
  static bool checkSubscribeUids(const std::string& text);
  static bool checkProxyServerFormat(const RecordingConfig& config);
  // False for a name that could leave the recording root as a path part.
  static bool isSafeChannelName(const char* name);

  // Test-only: period of the loop's timer in milliseconds for engines whose
  // loop starts afterwards (500 by default). Statistics, frame counts and
  // the leave check keep their tick counts.
  static void setTickIntervalForTesting(int32_t ms);
  // Test-only: called inside every join once it has begun, so a test can
  // race another call against a join in progress. Null for none.
  static void setJoinHookForTesting(void (*hook)());

 protected:
  ~Brammock() override;

 private:
  int _joinChannel(const char* channelKey, const char* channelName, linuxsdk::uid_t uid,
                   const char* userAccount, const RecordingConfig& config);
  int joinChannelValidationCheck(const char* channelKey, const char* channelName,
                                 linuxsdk::uid_t uid, const char* userAccount,
                                 const RecordingConfig& config, bool useAccount);
  // Inputs that must not reach the file system: refused before the
  // recording folder exists, so a refusal makes no folder or file.
  int checkBeforeFolder(const char* channelName, const char* userAccount,
                        const RecordingConfig& config);
  // The join after its configuration file is read: every check before any
  // folder is made.
  int join_checked(const char* channelKey, const char* channelName, linuxsdk::uid_t uid,
                   const char* userAccount, const RecordingConfig& config);
  // Logs a refused join: the reason, the option and its value; returns code.
  int refused(int code, const char* option, const std::string& value, const char* reason);
  // The setting whose text the kernel would not pass to the service's start
  // (exec's limits on one text and on the whole), with its size; empty when
  // it fits.
  std::string launch_size_problem(const std::vector<std::string>& args,
                                  const std::vector<std::string>& env, std::string* setting,
                                  size_t* size) const;
  // Removes the folders this join made (a refusal leaves none behind).
  void remove_made_dirs();
  // Undoes the folder of a join refused after it was made: its log file,
  // the folders this join made and storageDir.
  void forget_folder();
  int setup_recording_folder(const RecordingConfig* config, std::string& folder);
  void set_record_folder(std::string& folder, const char* channelName);
  int replace_storage_dir(const std::string& folder);
  void add_log_modules_from_file();

  int pushParamsToBRUM(const char* channelKey, const char* channelName, linuxsdk::uid_t uid,
                       const char* userAccount, const RecordingConfig& config,
                       const char* programName);
  void add_secondary_recorder_args(const RecordingConfig& config, std::vector<std::string>& args);
  std::string get_internal_val_from_cfg(const std::string& key) const;
  uint32_t get_uint_val_from_cfg(const std::string& key) const;
  void log_args(const std::vector<std::string>& args);

  // Loop thread.
  int run_internal();
  static void timer_callback(int fd, void* context);
  static void wake_callback(int fd, void* context);
  void on_timer();
  void on_wake();
  void check_stopped();
  void stop_loop();
  int leave_channel();
  bool on_loop_thread() const;
  void wake_loop();

  // Packets to the service: written at once on the loop thread, queued
  // for it from any other thread.
  void send_packet(std::unique_ptr<base::packet> p);
  void drain_commands();
  void send_leave();

  // Recovery.
  bool needRecovery(int event);
  bool checkRecoveryFlag();
  int recovery_on_error();
  int backup_args(const std::vector<std::string>& args);
  int prepare_recovery_args();
  int pushStoredArgsToBRUM(std::vector<const char*>& args, const char* name);
  void report_fatal(int event);
  // No service records the session any more: a last run of the service
  // repairs what the killed one left (information files, WebM cues).
  void start_repair();
  // Each user the customer was told of goes offline with the old service.
  void drop_known_users();
  // Tick: a service silent for longer than the wait is killed.
  void check_service_alive();
  // Join and release never overlap: release waits for a join in progress
  // and a join that comes after release has begun is refused.
  bool enter_join();
  void leave_join();

  // Commands.
  int _setVideoMixingLayout(const linuxsdk::VideoMixingLayout& layout);
  int update_subscribe_uids(const char* name, linuxsdk::uid_t* uids, unsigned int count,
                            uint32_t isAudio);
  void store_user_account(uint32_t uid, const std::string& account);

  // Frames.
  void report_counts();
  mediaFrameCnt* counter_of(uint32_t uid);
  template <class Yuv>
  void deliver_yuv(const Yuv& f, int rotation, bool counted);
  template <class Coded, class Packet>
  void deliver_coded(const Packet& f, int rotation, bool counted);

  linuxsdk::SERVICE_MODE service_mode_ = linuxsdk::RECORDING_MODE;
  std::thread thread_;
  std::atomic<bool> thread_started_{false};
  base::gallivor loop_;
  base::timer_event* timer_ = nullptr;
  base::Ruvelko stopped_mutex_;
  std::atomic<bool> joined_{false};
  std::atomic<bool> stopped_{false};
  RecoveryModule recovery_;
  // The uid the channel gave the service: a restarted one joins with it, so
  // that the dead run's session, still listed, is its own and no user.
  uint32_t joined_uid_ = 0;  // under recovery_.lock
  IRecordingEngineEventHandler* m_handler;  // not owned
  uint32_t loopCnt_ = 0;
  std::string channelId_;
  std::string logdir_ = ".";
  // Folders the current join made, and the folder its log file goes to.
  std::vector<std::string> made_dirs_;
  std::string log_dir_pending_;
  // Where the folder of the join comes from, for the reason of a refusal:
  // the setting's name, its value, and the first folder that could not be
  // made with its errno.
  std::string folder_setting_;
  std::string folder_root_;
  std::string folder_mkdir_path_;
  int folder_mkdir_errno_ = 0;
  std::string m_appId;
  RecordingEngineProperties properties_;
  std::map<uint32_t, mediaFrameCnt> peers_;
  RecordingConfigEx config_;
  std::vector<std::string> args_str_;
  std::vector<const char*> args_;
  // Settings the service reads from its environment rather than its
  // command line (secrets), kept for restarts.
  std::vector<std::string> child_env_;
  base::process repair_;  // waited for by release
  base::router* router_;  // owned
  std::atomic<bool> isSessionActive_{false};
  base::avsyncType avsync_type_ = base::AVSYNC_V2;
  base::ConfigManager cfg_mgr_;
  Ferrowin* pConfigItems = nullptr;  // owned
  mutable std::mutex userInfos_lock_;
  std::map<uint32_t, std::string> userInfos_;

  std::atomic<std::thread::id> loop_thread_id_{std::thread::id()};
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_stopping_{false};
  int wake_fd_ = -1;
  std::mutex commands_lock_;
  std::deque<std::unique_ptr<base::packet>> commands_;
  // A hang-up that came with readable bytes waits one round so the frames
  // the service sent before it ended (a leave, an error) are handled first.
  bool error_deferred_ = false;
  bool fatal_reported_ = false;
  bool restarted_this_round_ = false;

  // Supervision (loop thread).
  int32_t service_wait_ms_ = kDefaultServiceWaitMs;
  uint64_t last_heard_ms_ = 0;
  bool heard_since_start_ = false;
  bool killed_unanswering_ = false;

  std::mutex api_lock_;
  std::condition_variable api_idle_;
  int joins_running_ = 0;
  bool releasing_ = false;

  static std::atomic<int32_t> tick_interval_ms_;
  static std::atomic<void (*)()> join_hook_;
};

}  // namespace recording
}  // namespace tavro
