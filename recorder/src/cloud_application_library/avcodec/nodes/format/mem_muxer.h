// Gathers the packets' payloads in memory and writes them to the file when
// destroyed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_application_library/avcodec/nodes/imuxer.h"

namespace tavro {
namespace avcodec {

class MemMuxer : public IMuxer {
 public:
  explicit MemMuxer(const MuxerConfig& config);
  ~MemMuxer() override;

  int32_t start() override;
  int32_t stop() override;
  // Safe from several threads; bytes land in the order the lock is taken.
  int32_t pushMediaPacket(const MediaPacket* packet) override;
  const char* getFileName() override;
  int32_t addAudioStream(const AudioMetaData& meta) override;
  int32_t addVideoStream(const VideoMetaData& meta) override;
  int64_t getFileSize() override;
  int64_t getDuration() override;

  int32_t setAudioMetaData(const AudioMetaData& meta);
  int32_t setVideoMetaData(const VideoMetaData& meta);
  int32_t setFileName(const char* file_name);

  uint32_t capacity() const;

 private:
  MuxerConfig config_;
  std::string file_name_;
  std::vector<uint8_t> buffer_;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace avcodec
}  // namespace tavro
