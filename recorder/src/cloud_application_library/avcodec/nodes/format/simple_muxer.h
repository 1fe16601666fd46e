// Raw elementary-stream writer: the audio packets' bytes back to back.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/nodes/imuxer.h"

namespace tavro {
namespace avcodec {

class SimpleMuxer : public IMuxer {
 public:
  explicit SimpleMuxer(const MuxerConfig& config);
  ~SimpleMuxer() override;

  // Reopens (and empties) the file; frames then go out in batches.
  int32_t start() override;
  // Flushes and closes; negative when the bytes could not be written.
  int32_t stop() override;
  int32_t pushMediaPacket(const MediaPacket* packet) override;
  const char* getFileName() override;
  int32_t addAudioStream(const AudioMetaData& meta) override;
  int32_t addVideoStream(const VideoMetaData& meta) override;
  int64_t getFileSize() override;
  // After a failed write: the time of the whole frames the file holds.
  int64_t getDuration() override;
  bool writeFailed() override { return latched_; }

 private:
  int32_t setFileName(const char* file_name);
  // Writes the frames held in memory with one write; false when it failed.
  bool writePending();

  MuxerConfig config_;
  std::string file_name_;
  std::FILE* file_ = nullptr;
  bool write_failed_ = false;
  int64_t bytes_written_ = 0;
  int64_t duration_ = 0;
  // Whole frames not written yet, and when the oldest of them came.
  std::vector<uint8_t> pending_;
  std::chrono::steady_clock::time_point pending_since_;
  bool on_disk_ = false;
  // The first failed write ends the file after its last whole batch; the
  // frames' times (ms) say how long it is then.
  bool latched_ = false;
  int64_t on_disk_bytes_ = 0;
  int64_t first_ms_ = -1;
  int64_t last_ms_ = -1;
  int64_t frame_ms_ = 0;
  int64_t pending_end_ms_ = 0;
  int64_t written_end_ms_ = 0;
};

}  // namespace avcodec
}  // namespace tavro
