// Container writer over libavformat; the format follows the file extension.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "cloud_application_library/avcodec/common/tail_safe_output.h"
#include "cloud_application_library/avcodec/common/webm_duration.h"
#include "cloud_application_library/avcodec/nodes/format/stream_span.h"
#include "cloud_application_library/avcodec/nodes/imuxer.h"

struct AVBSFContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace tavro {
namespace avcodec {

class FFMuxer : public IMuxer {
 public:
  explicit FFMuxer(const MuxerConfig& config);
  ~FFMuxer() override;

  int32_t start() override;
  // Writes the trailer and closes the file; negative when either failed.
  int32_t stop() override;
  int32_t pushMediaPacket(const MediaPacket* packet) override;
  const char* getFileName() override;
  int32_t addAudioStream(const AudioMetaData& meta) override;
  int32_t addVideoStream(const VideoMetaData& meta) override;
  int64_t getFileSize() override;
  // After a failed write: the time the file holds, not the time given.
  int64_t getDuration() override;
  bool writeFailed() override { return failed_.load(); }

  // Store and log a declaration without creating a stream.
  int32_t setAudioMetaData(const AudioMetaData& meta);
  int32_t setVideoMetaData(const VideoMetaData& meta);

 private:
  int32_t setFileName(const char* file_name);
  int32_t handleAudioPacket(const MediaPacket* packet);
  int32_t handleVideoPacket(const MediaPacket* packet);
  // Gives a reordering stream's video packet its decoding time from the
  // presentation times, holding the first pictures of a file that may
  // reorder until it is known how far they reorder.
  int32_t writeVideo(AVPacket* pkt);
  int32_t releaseHeldVideo();
  // Filters (when a filter is attached) and hands the packet to FFmpeg.
  int32_t writePacket(AVPacket* pkt, AVBSFContext* filter, bool audio);
  AVBSFContext* createFilter(const char* name, const AVStream* stream);
  bool nameEndsWithMp4() const;
  // Hands what FFmpeg holds to the file at each video key frame and at
  // least once a second, and reports the file's first failed write.
  void keepOnDisk(bool key_frame);
  bool reportIoError();
  int openOutput();
  // Frees the write context and closes the file: 0 or an FFmpeg error.
  int closeOutput();
  // The first write error of the file as an FFmpeg error, or 0.
  int ioError() const;
  bool isWebm() const { return webm_ && tail_.fd >= 0; }
  // A WebM's clusters all reached the disk: its header says how long it is.
  void noteDurable();
  // A WebM the disk could not take ends at its last whole flush, with the
  // duration of what it holds.
  void cutToDurable();
  // A TS the disk could not take ends at its last whole flush; what it
  // then holds is read back.
  void cutTsToDurable();

  MuxerConfig config_;
  std::string file_name_;
  AVFormatContext* ctx_ = nullptr;
  TailSafeOutput tail_;  // a WebM's file; fd -1 for the others
  bool webm_ = false;
  AVStream* audio_stream_ = nullptr;
  AVStream* video_stream_ = nullptr;
  AVBSFContext* aac_filter_ = nullptr;
  AVBSFContext* h264_filter_ = nullptr;
  AVPacket* audio_packet_ = nullptr;
  AVPacket* video_packet_ = nullptr;
  bool started_ = false;
  std::chrono::steady_clock::time_point last_flush_;
  // Last dts handed to FFmpeg, in the stream's time base.
  int64_t audio_last_dts_ = INT64_MIN;
  int64_t video_last_dts_ = INT64_MIN;
  // A stream that shows pictures before earlier-sent ones (B-frames) needs
  // each decoding time at or before its presentation time: the file's
  // first video packets are held to see how far a picture is shown before
  // the latest shown so far, and each decoding time is that much (and a
  // margin) before the latest presentation time. A stream in order keeps
  // its times (shift 0).
  std::deque<AVPacket*> held_video_;
  bool video_shift_known_ = false;
  int64_t video_dts_shift_ = 0;
  int64_t video_newest_pts_ = INT64_MIN;
  bool video_late_pts_said_ = false;
  // WebM: the end (ms) of the packets handed over so far, and the end of
  // those and the file size at the last flush that reached the disk (the
  // size also for TS).
  WebmDurationSlot duration_slot_;
  int64_t given_end_ms_ = 0;
  std::atomic<int64_t> durable_end_ms_{0};
  int64_t durable_bytes_ = 0;
  std::atomic<bool> failed_{false};
  // MPEG-TS: after a failed write, the time the file holds (ms).
  bool ts_ = false;
  std::atomic<int64_t> ts_held_ms_{0};
  StreamSpan audio_span_;
  StreamSpan video_span_;
  std::atomic<int64_t> bytes_written_{0};
  AudioMetaData audio_meta_;
  VideoMetaData video_meta_;
  std::string audio_extradata_;
  std::string video_extradata_;
  uint8_t* raw_buffer_ = nullptr;
  int32_t raw_buffer_size_ = 0;
};

}  // namespace avcodec
}  // namespace tavro
