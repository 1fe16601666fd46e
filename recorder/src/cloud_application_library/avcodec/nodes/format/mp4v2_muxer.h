// MP4 writer for one H.264 and one AAC track over our MP4 writer; samples
// are appended as packets arrive.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/nodes/format/stream_span.h"
#include "cloud_application_library/avcodec/nodes/imuxer.h"

namespace tavro {
namespace avcodec {

class Mp4v2Muxer : public IMuxer {
 public:
  static constexpr int kParameterSetCapacity = 64;

  explicit Mp4v2Muxer(const MuxerConfig& config);
  ~Mp4v2Muxer() override;

  // Only checks that the file is open.
  int32_t start() override;
  // Writes the index and closes the file for good; negative when the file
  // could not be completed.
  int32_t stop() override;
  int32_t pushMediaPacket(const MediaPacket* packet) override;
  const char* getFileName() override;
  int32_t addAudioStream(const AudioMetaData& meta) override;
  int32_t addVideoStream(const VideoMetaData& meta) override;
  // Bytes handed to the file as samples.
  int64_t getFileSize() override;
  // After a failed write: how long the file plays.
  int64_t getDuration() override;
  bool writeFailed() override { return failed_; }

 private:
  void reportWriteError();
  int32_t setFileName(const char* file_name);
  int32_t setAudioMetaData(const AudioMetaData& meta);
  int32_t setVideoMetaData(const VideoMetaData& meta);
  int32_t handleAudioPacket(const MediaPacket* packet);
  int32_t handleVideoPacket(const MediaPacket* packet);

  MuxerConfig config_;
  std::string file_name_;
  void* mp4_file_ = nullptr;
  uint32_t time_scale_ = 1000;
  bool failed_ = false;
  int64_t held_ms_ = 0;
  uint32_t video_track_id_ = 0;
  uint32_t audio_track_id_ = 0;
  bool audio_config_set_ = false;
  uint8_t sps_[kParameterSetCapacity] = {0};
  int32_t sps_len_ = 0;
  uint8_t pps_[kParameterSetCapacity] = {0};
  int32_t pps_len_ = 0;
  AudioMetaData audio_meta_;
  VideoMetaData video_meta_;
  std::string audio_extradata_;
  std::string video_extradata_;
  // A video sample lasts until the next one starts, so each is held until
  // the next packet (or the close) tells its duration.
  int32_t writePendingVideo(uint64_t duration);
  std::vector<uint8_t> pending_video_;
  bool video_pending_ = false;
  bool pending_video_key_ = false;
  int64_t pending_video_dts_ = 0;
  int64_t pending_video_pts_ = 0;
  uint64_t last_video_duration_ = 0;
  // The file's own decoding time of the held sample (the durations before
  // it), and the first sample's dts the times count from.
  uint64_t pending_video_file_dts_ = 0;
  int64_t first_video_dts_ = 0;
  // A picture came with an earlier pts than the one before it (B-frames):
  // from then on every sample carries its presentation offset.
  bool video_reorders_ = false;
  StreamSpan audio_span_;
  StreamSpan video_span_;
  std::atomic<int64_t> bytes_written_{0};
  std::vector<uint8_t> sample_;  // reused for length-prefixed video samples
};

}  // namespace avcodec
}  // namespace tavro
