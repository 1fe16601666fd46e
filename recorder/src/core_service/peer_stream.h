// One user's recorded stream. The media engine hands it the user's decoded
// audio and received video, one frame per call on its own threads; the
// stream stamps each frame and sends it into the codec graphs, to its
// legacy writer, or to the library as a frame packet. In mix mode uid 0 is
// the composed stream, fed with the engine's own encoded output.
//
// A user's decoded audio is encoded and written on its own ordered queue,
// served by a small pool that every stream shares: the engine's audio clock
// thread only copies it there.
//
// Locks, outermost first: the host's stream-map lock, then audio_mutex_ or
// video_mutex_ (never both), then encode_mutex_ (held by the audio queue's
// tasks), then avsync_mutex_, then the writers' own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ICMFile.h"
#include "core_service/codec/OrderedQueue.h"
#include "core_service/legacy_codec/IMediaFile.h"
#include "core_service/legacy_codec/cfg_setting.h"
#include "core_service/frame_grid.h"
#include "core_service/peer_stream_host.h"

namespace tavro {
namespace base {
class ConfigManager;
}
namespace Corvel2 {
class IAVDispatcher;
}

namespace recording {

class AvSyncer;

class PeerStream final : public TavroRTC::ICMFile {
 public:
  enum userEvent : int32_t {
    USER_STATUS_ONLINE = 0,
    USER_STATUS_MUTE_VIDEO = 1,
    USER_STATUS_ENABLE_VIDEO = 2,
    USER_STATUS_ENABLE_LOCAL_VIDEO = 3,
    USER_STATUS_MUTE_AUDIO = 4,
    USER_STATUS_ENABLE_AUDIO = 5,
    USER_STATUS_ENABLE_LOCAL_AUDIO = 6,
  };

  // The counters kept for the service core. The stream adds to
  // PCM_COUNT, YUV_COUNT and H264_COUNT; the host owns the rest.
  enum PeerCounter : int {
    JOIN_COUNT = 0,
    JOIN_CONFIRM_COUNT,
    DROP_COUNT,
    DROP_CONFIRM_COUNT,
    PCM_COUNT,
    PCM_CONFIRM_COUNT,
    YUV_COUNT,
    YUV_CONFIRM_COUNT,
    H264_COUNT,
    H264_CONFIRM_COUNT,
    JPG_COUNT,
    JPG_CONFIRM_COUNT,
    PEER_COUNTER_NUM,
  };

  // Room the writers' AAC encoder may fill per call.
  static constexpr size_t kAacBufferBytes = 10240;
  // Calls of 10 ms a user's audio queue holds before the engine's audio
  // thread waits for room (none is dropped): a batch being encoded and three
  // more waiting.
  static constexpr size_t kAudioQueueBound = 100;
  // Calls handed to a worker at once: one wake-up per 250 ms of a user's
  // audio (about twelve AAC frames) instead of one per call; with hundreds of
  // users the wake-ups, not the encoding, were the cost. Stops, splits and
  // the end drain the rest.
  static constexpr size_t kAudioBatch = 25;
  static constexpr size_t kSpsBufferBytes = 64;

  PeerStream(base::ConfigManager& cfg_mgr, IPeerStreamHost* host, unsigned int uid,
             CfgSetting& setting, IStreamEventHandler* stream_handler,
             const PeerStreamClock& clock = PeerStreamClock::System());
  // Touches no graph node and no time-stamp table: the host may have
  // destroyed them already.
  ~PeerStream();

  PeerStream(const PeerStream&) = delete;
  PeerStream& operator=(const PeerStream&) = delete;

  // --- TavroRTC::ICMFile ---
  int onDecodeVideo(unsigned int ts, unsigned char payload_type, unsigned char* data,
                    unsigned int length, TavroRTC::VFrameInfo info) override;
  int onEncodeVideo(unsigned int ts, unsigned char payload_type, unsigned char* data,
                    unsigned int length, TavroRTC::VFrameInfo info) override;
  int onDecodeVideoSEI(const char* data, int length) override;
  int startAudioRecord() override;
  int startVideoRecord() override;
  int stopAudioRecord() override;
  int stopVideoRecord() override;
  int setVideoRotation(int rotation) override;
  int onDecodeAudio(unsigned int ts, unsigned char avsync, unsigned int channels,
                    unsigned char* data, unsigned int length, int bitrate) override;
  int onEncodeAudio(unsigned int ts, unsigned char avsync, unsigned int channels,
                    unsigned char* data, unsigned int length) override;

  // --- service core ---
  bool setStatus(userEvent event, bool value);
  // The user's audio codec cannot be decoded here: noted in its
  // information file.
  void noteUndecodableAudio();
  // The user's media cannot be decrypted here: noted in its information
  // file.
  void noteUndecryptableMedia();
  void onKeyFrameUnanswered(unsigned int waitedMs) override;
  void onVideoPayloadUnreadable() override;
  int onStatusChanged();
  int updateAvsyncHandler(int avsync);
  int setSplit(uint64_t seconds);
  int setAudioActive(bool active);
  int setVideoActive(bool active);
  int getDimension(int& width, int& height);
  int cleanupSession();
  int PeerStreamUpdateUserOfflineStatePerJoin(bool offline, uint64_t time_ms);
  int clearFileInfo();
  // Returns once the audio handed over so far is encoded and written.
  void drainAudio();

  uint32_t counter(PeerCounter which) const { return peer_counters_[which].load(); }
  void setCounter(PeerCounter which, uint32_t value) { peer_counters_[which].store(value); }
  // Returns the new value.
  uint32_t addCounter(PeerCounter which, uint32_t delta = 1) {
    return peer_counters_[which].fetch_add(delta) + delta;
  }
  // The eight report counters, cleared when the user goes offline.
  void resetReportCounters();
  uint64_t audioFramesReceived() const { return audio_frames_.load(); }
  uint64_t videoFramesReceived() const { return video_frames_.load(); }
  uint32_t lastFrameNum() const { return last_frame_num_.load(); }
  uint32_t frameNumDisorder() const { return frame_num_disorder_.load(); }
  // When the user joins again.
  void resetFrameNumbers();
  bool isOnline() const { return online.load(); }
  // The current writer's count, 0 without one.
  int videoGlicheCnt();
  unsigned int uid() const { return uid_; }

  // --- helpers of the media paths ---
  static void getVideoTypeCodecV2(unsigned char payload_type, int frame_type, int32_t& codec,
                                  int32_t& picture_type);
  bool checkFrameNumBroken(uint32_t frame_num);
  int onJpgProcessing(uint32_t ts, unsigned char payload_type, unsigned char* data,
                      unsigned int length, const TavroRTC::VFrameInfo& info);
  // Snapshots one a set time apart in the stream, not in arrival: the
  // picture's time from its stamp (90 kHz), on a line that starts at its
  // first picture's arrival.
  bool throttledSnapshots() const;
  int64_t snapshotPictureMs(uint32_t ts);
  int decodeVideoRawData(uint32_t local_ts, unsigned char payload_type, unsigned char* data,
                         unsigned int length, const TavroRTC::VFrameInfo& info);
  int EncodeRawAudioData(uint32_t local_ts, uint64_t tick_ms, int avsync, unsigned char* data,
                         unsigned int length, unsigned int channels, int bitrate);

 private:
  // One call's decoded audio, as the queue carries it.
  struct PendingAudio {
    uint32_t local_ts;
    uint64_t tick_ms;  // the clock when the audio came
    unsigned char avsync;
    unsigned int channels;
    int bitrate;
    std::vector<unsigned char> pcm;
  };
  // The queue's task: encodes and writes one call's audio.
  void writeAudio(PendingAudio& audio);
  // Blocks come from and go back to spare_audio_: a call's audio costs no
  // heap allocation, and its task (two pointers) fits the queue's slot.
  PendingAudio* takeAudioBlock();
  void giveBackAudioBlock(PendingAudio* block);
  // A local reference to the current writer, read under avsync_mutex_.
  std::shared_ptr<IMediaFile> currentWriter();
  // The current writer when set, otherwise slot A and then slot B.
  template <typename F>
  void forEachWriter(F&& f);
  void setCurrentToSlot(const std::shared_ptr<IMediaFile>& slot);
  void reportVideoStart();
  void reportAudioStart();

 public:
  // A user that leaves while the engine keeps its audio channel (and the
  // file) open: the stop is told at the leave, and the start again with the
  // first audio of its next stay.
  void reportAudioStopAtOffline();
  void noteRejoin();

 private:
  uint32_t localAudioTs(uint32_t ts);
  uint32_t localVideoTs(uint32_t ts);
  // A video frame's local time and its presentation time from its stamp:
  // the time line follows the newest time stamp, and a picture sent after
  // later-stamped ones (B-frames) is shown by its stamp's distance from it.
  uint32_t localVideoTimes(uint32_t ts, int64_t* present_ms);
  // Notes when the samples of one call came (stamps by arrival only).
  void noteAudioArrival(uint64_t local_ts, unsigned int length, unsigned int channels);
  // The time of the AAC unit the writer just returned for the samples
  // stamped local_ts: by arrival, when the unit's first sample came.
  uint64_t aacUnitMsFor(const IMediaFile& writer, uint64_t local_ts) const;
  // At the end of the user's audio: the units the writer's encoder still
  // holds go to the graph after the last one; encode_mutex_ held.
  void flushAacUnits();
  // The frame time of a packet for the library: the local time stamp when
  // synchronisation is configured and the sender has a type, else given
  // (or the clock when given is 0).
  uint64_t frameMsFor(int sender_avsync, uint64_t local_ts, uint64_t given) const;
  // Frame parser with a bounded SPS copy; an oversized SPS is skipped.
  int parseVideoFrame(unsigned char payload_type, unsigned char* data, unsigned int length,
                      const TavroRTC::VFrameInfo& info, int& codec, int& width, int& height);
  void updateVideoInfo(int codec, int width, int height, int rotation);
  void dispatchVideo(Corvel2::IAVDispatcher* disp, unsigned char payload_type,
                     const unsigned char* data, unsigned int length,
                     const TavroRTC::VFrameInfo& info, int64_t ts, const char* what,
                     int64_t present_ms = -1);

  const unsigned int uid_;
  std::atomic<uint32_t> peer_counters_[PEER_COUNTER_NUM];
  std::atomic<uint64_t> audio_frames_{0};
  std::atomic<uint64_t> video_frames_{0};
  base::ConfigManager& config_manager_;
  mediaFileLocker file_locker_;
  IPeerStreamHost* const event_handler_;
  const PeerStreamClock& clock_;
  const PeerStreamSettings host_settings_;

  // Slots A and B are fixed at construction; imf_ moves under avsync_mutex_.
  std::shared_ptr<IMediaFile> mf_;
  std::shared_ptr<IMediaFile> mf2_;
  std::shared_ptr<IMediaFile> imf_;

  std::mutex avsync_mutex_;
  std::mutex audio_mutex_;
  std::mutex encode_mutex_;
  std::mutex video_mutex_;
  std::mutex dimension_mutex_;

  bool video_active_ = true;  // video_mutex_
  bool audio_active_ = true;  // audio_mutex_
  // The composed audio's recording stopped: a block the mixer hands over
  // after that would start a new file of its own.
  bool audio_stopped_ = false;  // audio_mutex_
  std::atomic<bool> audio_stream_started_{false};
  // 0: nothing pending; 1: the stop was told at a leave; 2: the user is
  // back and its next audio tells the start.
  std::atomic<int> audio_restart_{0};
  std::atomic<bool> video_stream_started_{false};

  std::atomic<uint32_t> last_frame_num_{0};
  uint32_t last_raw_video_ms_ = 0;  // video_mutex_
  FrameGrid canvas_grid_;           // video_mutex_
  std::atomic<uint32_t> frame_num_disorder_{0};

  std::unique_ptr<Corvel2::IAVDispatcher> avDisp_;
  std::unique_ptr<Corvel2::IAVDispatcher> decoderDisp_;
  std::unique_ptr<Corvel2::IAVDispatcher> secondaryDisp_;

  std::string jpg_key_frame_;  // video_mutex_
  uint64_t next_jpg_ms_ = 0;   // video_mutex_

  std::atomic<bool> online{false};
  std::atomic<bool> isMuteVideo{false};
  std::atomic<bool> enabledVideo{true};
  std::atomic<bool> enabledLocalVideo{true};
  std::atomic<bool> isMuteAudio{false};
  std::atomic<bool> enabledAudio{true};
  std::atomic<bool> enabledLocalAudio{true};

  const CfgSetting setting_;
  const int cfg_avsync_;  // setting_.avSyncType
  std::atomic<int> avsync_{-1};
  std::atomic<bool> avsync_frozen_{false};
  std::unique_ptr<AvSyncer> av_syncer_;
  // The newest video time stamp, its local time and presentation time.
  uint32_t newest_video_ts_ = 0;
  uint32_t newest_video_local_ = 0;
  int64_t shown_newest_ms_ = 0;
  bool video_ts_seen_ = false;
  // The snapshot line (video_mutex_): the newest stamp, and its ticks since
  // the first.
  uint32_t snapshot_newest_ts_ = 0;
  int64_t snapshot_ticks_ = 0;
  int64_t snapshot_base_ms_ = -1;  // -1: no picture yet
  IStreamEventHandler* const stream_handler_;

  VideoInfo video_info_;  // video_mutex_
  AudioInfo audio_info_;  // audio_mutex_
  int32_t width_ = 0;     // dimension_mutex_
  int32_t height_ = 0;
  uint8_t sps_buf_[kSpsBufferBytes] = {};  // video_mutex_
  std::unique_ptr<uint8_t[]> aac_buf_;     // encode_mutex_
  // By arrival: where each recent call's samples begin in the user's audio
  // (ms of samples) and when they came; encode_mutex_.
  struct AudioArrival {
    double media_ms;
    uint64_t arrival_ms;
  };
  std::deque<AudioArrival> audio_arrivals_;
  double audio_media_ms_ = 0;
  // The time and channels of the last AAC unit handed to the graph; -1
  // before one; encode_mutex_.
  double last_aac_unit_ms_ = -1;
  unsigned int last_aac_channels_ = 0;
  std::atomic<uint8_t> last_payload_type_{0};
  std::atomic<bool> audio_logged_{false};
  std::atomic<bool> video_logged_{false};
  int64_t last_split_ms_ = 0;  // only the host's timer calls setSplit
  std::mutex spare_audio_mutex_;
  std::vector<std::unique_ptr<PendingAudio>> spare_audio_;  // outlives the queue's tasks
  // Posted to under audio_mutex_, so that a drain under it leaves nothing behind.
  base::OrderedQueue audio_queue_;
};

}  // namespace recording
}  // namespace tavro
