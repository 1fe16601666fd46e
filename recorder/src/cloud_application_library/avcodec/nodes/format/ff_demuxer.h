// Reader of media files over libavformat: the best audio and video stream of
// one input as MediaPackets with time stamps in milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "cloud_application_library/avcodec/nodes/idemuxer.h"

struct AVFormatContext;
struct AVPacket;

namespace tavro {
namespace avcodec {

// Results of the reader besides the library's common codes.
enum DemuxerResult : int32_t {
  DEMUXER_ERR_END_OF_INPUT = -10008,    // end of input or read error
  DEMUXER_ERR_NO_MEMORY = -10011,       // packet could not be made
  DEMUXER_ERR_OTHER_STREAM = -10015,    // packet skipped: not the chosen audio/video
  DEMUXER_ERR_SEEK_NOT_OPEN = -10020,
};

class Demuxer : public IDemuxer {
 public:
  explicit Demuxer(const DemuxerConfig& config);
  ~Demuxer() override;

  // Opens file_path_; `path` is only checked and logged.
  int32_t open(const char* path);
  int32_t close();

  // Push mode: a reading thread hands every packet to the sinks. Without
  // loop the thread ends at the end of the input.
  int32_t start() override;
  int32_t stop() override;
  int32_t pushMediaPacket(const MediaPacket* packet) override;

  bool isOpen() override;
  int32_t pause() override;
  int32_t resume() override;
  // pos in seconds in the named stream; any other index rewinds to the start.
  int32_t seek(float pos, int32_t stream_index) override;
  int32_t videoStreamIndex() override;
  int32_t audioStreamIndex() override;
  int32_t readPacket(MediaPacket** out) override;
  const AudioMetaData* audioMetaData() override;
  const VideoMetaData* videoMetaData() override;
  int64_t durationMs(int32_t stream_index) override;
  MediaPacket* decodeImage(const char* file, int32_t dest_format) override;

 private:
  void readLoop();

  int32_t loop_;
  int32_t deferred_open_;
  std::string file_path_;
  std::thread thread_;
  std::atomic<bool> stop_flag_{true};
  int32_t audio_index_ = -1;
  int32_t video_index_ = -1;
  AVFormatContext* fmt_ctx_ = nullptr;
  AVPacket* av_packet_ = nullptr;
  AudioMetaData audio_meta_;
  VideoMetaData video_meta_;
};

}  // namespace avcodec
}  // namespace tavro
