// Bottom node of the main and secondary graphs: routes each user's encoded
// records to the recorders that write the files, names the files and the
// playlists, and decides when a file is closed and the next one opened.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core_service/codec/AVHLSRecorder.h"
#include "core_service/codec/AVIO.h"
#include "core_service/codec/AVRecorderImpl.h"

namespace tavro {
namespace base {
class ConfigManager;
}  // namespace base

namespace Corvel2 {

struct RecorderConfig {
  // 1: a user's audio and video into one file; 0: a file per stream.
  int32_t mode = 0;
  std::string file_ext = "ts";
  std::map<CODEC_TYPE, std::string> codec_ext;
  std::string path;
  // Seconds per file; segmented only when positive.
  int32_t segmentDuration = 0;
  // 0 video only, 1 audio only, 2 both.
  int32_t type = 2;
  int32_t mixedVideoAudio = 0;
  // Put after the folder name in every playlist name, so a second graph
  // over the same users never shares their playlists.
  std::string playlist_tag;
  // Stamps by arrival: a user's first video file takes the start of the
  // audio file already open as its time line's origin, so a picture that
  // came late does not shift the video against the audio.
  bool shared_origin = false;
};

// Wall clock of the file names; replaceable for tests.
struct RecorderClock {
  std::function<int64_t()> utc_now_ms;
};

// A record kept back by the node, with its bytes where the record does not
// own them.
struct HeldRecord {
  std::unique_ptr<AVData> record;
  std::vector<uint8_t> bytes;
};

struct RecorderInfo {
  RecorderInfo() = default;
  RecorderInfo(const RecorderInfo&) = delete;
  RecorderInfo& operator=(const RecorderInfo&) = delete;

  StartTime g_start_ts_mix_;
  StartTime g_start_ts_audio_;
  StartTime g_start_ts_video_;
  std::shared_ptr<AVHLSRecorder> hls_av_;
  std::shared_ptr<AVHLSRecorder> hls_audio_;
  std::shared_ptr<AVHLSRecorder> hls_video_;
  // Reset by the audio thread's reloads, read by the video thread.
  std::atomic<int32_t> last_rotation_{-1};
  std::atomic<int32_t> last_width_{-1};
  std::atomic<int32_t> last_height_{-1};
  bool codec_switch_ = false;
  std::unique_ptr<recording::IBaseFileInfo> file_info_;
  int32_t last_video_codec_ = CODEC_TYPE_NONE;
  std::atomic<bool> audio_split_{false};
  std::atomic<bool> video_split_{false};
  // The start of the audio file now open, while the user's next video file
  // may still take it as its origin (ts 0: none), and whether a video file
  // is open; under the node's mutex.
  StartTime audio_file_start_;
  int64_t audio_file_media_ = 0;  // of the audio file's units so far, its time base
  bool video_file_open_ = false;
  // With a shared origin the user's first pictures wait here, a bounded
  // while, for the audio file to start; only the video thread uses them.
  std::vector<std::unique_ptr<AVData>> held_video_;
  bool video_hold_over_ = false;
  // Per stream (0 video, 1 audio), only on that stream's thread: the records
  // after a time-limit cut, held until they make a stretch worth a segment
  // of its own, and how held records are being replayed.
  enum TailMode { kTailNone, kTailCut, kTailAppend };
  std::vector<HeldRecord> held_tail_[2];
  TailMode tail_mode_[2] = {kTailNone, kTailNone};
  // One user's audio and video reach the mixing recorder on two threads;
  // this keeps the checks, the reload and the write of one record together.
  std::mutex mix_mutex_;
};

class AVRecoder : public AVIO {
 public:
  // Shortest stretch a segment cut by the time limit may start: under it a
  // player gets a blip, and a TS file of under a dozen packets (a few
  // silent AAC units) is not even recognised as TS when probed.
  static constexpr int64_t kMinSegmentMs = 250;

  AVRecoder(const RecorderConfig& config, SegmentEventHandler* handler,
            base::ConfigManager* config_manager, bool trigger_mode,
            RecorderClock clock = RecorderClock());
  ~AVRecoder() override;

  int process(StreamInfo* si, AVData* inData, AVData* outData) override;

  // Marks the user's files for a split at their next record.
  void RequestSplit(uint32_t sid);

  std::string playlistName(uint32_t uid, STREAM_TYPE kind) const;
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }

 private:
  void AddRecorderInfo(uint32_t sid);
  std::shared_ptr<RecorderInfo> GetRecorderInfo(uint32_t sid);
  bool IsSplit(uint32_t sid, STREAM_TYPE kind);
  void ProcessMixing(AVData* inData, RecorderInfo& info);
  void ProcessSeparate(StreamInfo* si, AVData* inData, RecorderInfo& info);
  std::shared_ptr<MixingRecorder> mixingRecorderFor(uint32_t sid, RecorderInfo& info);
  SeparateRecorder* makeSeparateRecorder(AVData* inData, RecorderInfo& info);
  void forgetAudioFileStart(RecorderInfo& info);
  void noteVideoFileClosed(RecorderInfo& info);
  // Keeps the start of the user's audio file for the first video file.
  void noteSharedOrigin(bool video, int64_t t, int64_t duration, AVRational tb,
                        SeparateRecorder* rec, bool was_valid, RecorderInfo& info);
  bool holdsForAudioStart(StreamInfo* si, AVData* inData, RecorderInfo& info);
  // A segment cut by the time limit opens only once the records after the
  // cut span kMinSegmentMs: a stream that ends sooner leaves them in the
  // segment before, never a segment of a few units of its own.
  bool holdsForSegmentTail(StreamInfo* si, AVData* inData, RecorderInfo& info, bool video);
  void appendHeldTail(StreamInfo* si, RecorderInfo& info, bool video);
  void replayHeldTail(StreamInfo* si, RecorderInfo& info, bool video, RecorderInfo::TailMode mode);
  void releaseHeldVideo(StreamInfo* si, RecorderInfo& info);
  // A name whose files no open recorder holds and none exists on disk; the
  // stamp moves on by a millisecond until one is free.
  std::string uniqueFileName(const std::string& prefix, const std::string& ext,
                             const std::function<std::vector<int32_t>(const std::string&)>& targets,
                             FileNameLease* lease);
  base::ConfigManager* logConfig() const;

  int32_t mode_;
  int32_t type_;
  int32_t mixed_video_audio_;
  std::string path_;
  std::string name_;
  std::string playlist_tag_;
  std::map<CODEC_TYPE, std::string> codec_ext_;
  std::string file_ext_;
  int64_t limit_duration_ms_;
  bool shared_origin_;
  std::map<uint32_t, std::shared_ptr<MixingRecorder>> mix_recorders_;
  std::map<uint32_t, uint8_t> split_flags_;
  std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<RecorderInfo>> recorder_infos_;
  SegmentEventHandler* segment_handler_;
  base::ConfigManager* config_manager_;
  bool trigger_mode_;
  RecorderClock clock_;
};

// The service's handle on a recorder node.
class IAVRecoder : public IAVIO {
 public:
  IAVRecoder(const RecorderConfig& config, SegmentEventHandler* handler,
             base::ConfigManager* config_manager, bool trigger_mode,
             RecorderClock clock = RecorderClock());
  IAVRecoder(const RecorderConfig& config, SegmentEventHandler* handler,
             base::ConfigManager& config_manager, bool trigger_mode,
             RecorderClock clock = RecorderClock());

  void RequestSplit(uint32_t sid);
};

}  // namespace Corvel2
}  // namespace tavro
