// Recorders behind the recorder node: one object writes one file (or one set
// of side-by-side files) through the container library's multi-target muxer.
// The node makes a recorder per file and destroys it to close the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_service/codec/AVData.h"
#include "core_service/codec/AVHLSRecorder.h"
#include "core_service/file_info/IBaseFileInfo.h"

namespace tavro {
namespace avcodec {
class IMultiMuxer;
struct MediaPacket;
}  // namespace avcodec

namespace Corvel2 {

// A start time; ts 0 means unset.
struct StartTime {
  int64_t ts = 0;
  AVRational time_base{1, 1000};
};

class IRecorderImpl {
 public:
  virtual ~IRecorderImpl() = default;
  virtual void Write(AVData* data) = 0;
  virtual bool IsCodecHeaderChanged(const AVData* data) = 0;
  virtual bool IsCodecChanged(const AVData* data) = 0;
  // The file holds every stream it is meant to hold, so a reload may close it.
  virtual bool Valid() = 0;
  virtual bool isNeedSegmentation(const AVData* data, bool force) = 0;
  virtual void SetStartTime(const StartTime& start) = 0;
  virtual StartTime GetStartTime() = 0;
  virtual void AddTrackEvent(TrackEvent& event) = 0;
};

// Output files that open recorders of this process hold. A name is only
// handed out when none of its files is held or exists on disk already.
class FileNameLease {
 public:
  FileNameLease() = default;
  ~FileNameLease();
  FileNameLease(FileNameLease&& other) noexcept;
  FileNameLease& operator=(FileNameLease&& other) noexcept;
  FileNameLease(const FileNameLease&) = delete;
  FileNameLease& operator=(const FileNameLease&) = delete;

  // Takes every path of `paths`, or none when one of them is held or exists.
  static bool tryAcquire(const std::vector<std::string>& paths, FileNameLease* lease);

  const std::vector<std::string>& paths() const { return paths_; }
  void release();

 private:
  std::vector<std::string> paths_;
};

// The file name up to, not including, its last dot; empty without a dot.
std::string muxerBaseName(const std::string& file_name);
// ".mp4", ".ts", ... of a muxer target type; empty for an unknown one.
std::string targetExtension(int32_t type);
// Muxer targets of a mixing file (mode 1) and of a separate file (mode 0).
std::vector<int32_t> mixingTargets(int32_t mixed_video_audio, int64_t limit_ms);
std::vector<int32_t> separateTargets(const std::string& file_name, int32_t mixed_video_audio,
                                     int32_t codec_type, int64_t limit_ms);
// The files the targets write for a file name.
std::vector<std::string> targetFiles(const std::string& file_name,
                                     const std::vector<int32_t>& targets);

// One user's audio and video in one file, from the first video key frame on.
class MixingRecorder : public IRecorderImpl {
 public:
  MixingRecorder(const char* file_name, int64_t limitDuration, AVHLSRecorder* hls, uint32_t uid,
                 recording::IBaseFileInfo* file_info, int32_t mixed_video_audio);
  ~MixingRecorder() override;
  MixingRecorder(const MixingRecorder&) = delete;
  MixingRecorder& operator=(const MixingRecorder&) = delete;

  void Write(AVData* data) override;
  bool IsCodecHeaderChanged(const AVData* data) override;
  bool IsCodecChanged(const AVData* data) override;
  bool Valid() override;
  bool isNeedSegmentation(const AVData* data, bool force) override;
  void SetStartTime(const StartTime& start) override;
  StartTime GetStartTime() override;
  void AddTrackEvent(TrackEvent& event) override;

  // The files stay reserved until the recorder has closed them.
  void holdFileNames(FileNameLease lease) { lease_ = std::move(lease); }
  // Audio came after the files started with video only: at this key frame
  // new files begin that carry it.
  bool needsFilesForLateAudio(const AVData* data);

 private:
  void writeVideo(AVData* data);
  void writeAudio(AVData* data);

  std::string file_name_;
  bool started_ = false;
  bool has_audio_ = false;
  int32_t video_codec_ = CODEC_TYPE_NONE;
  int32_t audio_codec_ = CODEC_TYPE_NONE;
  StartTime start_;
  StartTime base_start_;
  int64_t offset_ = 0;
  std::string codec_header_;
  int64_t limitDuration;
  int64_t total_duration_ = 0;
  // Length written so far; lists a file that ended for another reason.
  int64_t written_ms_ = 0;
  bool segmented_by_time_ = false;
  AVHLSRecorder* hls_;
  uint32_t uid_;
  TrackEventList track_events_;
  recording::IBaseFileInfo* file_info_;
  avcodec::IMultiMuxer* muxer_ = nullptr;
  avcodec::MediaPacket* video_packet_ = nullptr;
  avcodec::MediaPacket* audio_packet_ = nullptr;
  int32_t video_packet_codec_ = -1;
  FileNameLease lease_;
};

// One stream of one user, audio or video, in its own file, with the user's
// information-file lines and the playlist's track events.
class SeparateRecorder : public IRecorderImpl {
 public:
  SeparateRecorder(const char* file_name, int64_t limitDuration, AVHLSRecorder* hls,
                   STREAM_TYPE stream_type, uint32_t uid, recording::IBaseFileInfo* file_info,
                   int32_t mixed_video_audio, int32_t codec_type, bool unused = false);
  ~SeparateRecorder() override;
  SeparateRecorder(const SeparateRecorder&) = delete;
  SeparateRecorder& operator=(const SeparateRecorder&) = delete;

  void Write(AVData* data) override;
  bool IsCodecHeaderChanged(const AVData* data) override;
  bool IsCodecChanged(const AVData* data) override;
  bool Valid() override;
  bool isNeedSegmentation(const AVData* data, bool force) override;
  void SetStartTime(const StartTime& start) override;
  StartTime GetStartTime() override;
  void AddTrackEvent(TrackEvent& event) override;
  // A video file without a start time to continue from starts at this
  // origin when its first picture comes at most kSharedOriginMaxMs later:
  // that picture is shown from the origin on.
  static constexpr int64_t kSharedOriginMaxMs = 1000;
  void SetTimelineOrigin(const StartTime& origin) { origin_ = origin; }

  void holdFileNames(FileNameLease lease) { lease_ = std::move(lease); }

 private:
  void writeVideo(AVData* data);
  void writeAudio(AVData* data);
  recording::MediaCodecType videoCodecNumber() const;

  std::string file_name_;
  std::string base_name_;
  bool video_started_ = false;
  bool audio_started_ = false;
  int32_t video_codec_ = CODEC_TYPE_NONE;
  int32_t audio_codec_ = CODEC_TYPE_NONE;
  StartTime start_;
  StartTime base_start_;
  StartTime origin_;
  bool first_at_origin_ = false;
  int64_t offset_ = 0;
  std::string codec_header_;
  int64_t limitDuration;
  int64_t total_duration_ = 0;
  int64_t next_ptr_ = 0;  // ms
  int64_t pre_pts_ = 0;   // ms
  int64_t info_create_ms_ = -1;  // ms of the create line, -1 before it
  bool segmented_by_time_ = false;
  AVHLSRecorder* hls_;
  STREAM_TYPE stream_type;
  uint32_t uid_;
  int32_t audio_channels_ = -1;
  TrackEventList track_events_;
  recording::IBaseFileInfo* file_info_;
  avcodec::IMultiMuxer* muxer_ = nullptr;
  int64_t last_video_pts_ = 0;
  int32_t reported_rotation_ = -1;
  avcodec::MediaPacket* packet_ = nullptr;
  FileNameLease lease_;
};

}  // namespace Corvel2
}  // namespace tavro
