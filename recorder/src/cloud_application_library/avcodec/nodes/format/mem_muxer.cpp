#include "cloud_application_library/avcodec/nodes/format/mem_muxer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"

namespace tavro {
namespace avcodec {

MemMuxer::MemMuxer(const MuxerConfig& config) : config_(config) {
  const uint32_t initial = static_cast<uint32_t>(config.buffer_size & 0xFFFFFFFFu);
  if (initial != 0) {
    try {
      buffer_.resize(initial, 0);
    } catch (const std::bad_alloc&) {
      AVLOG(AVLOG_ERROR) << "MemMuxer" << " no memory for a buffer of " << initial << " bytes";
      buffer_.clear();
    }
  }
  capacity_ = static_cast<uint32_t>(buffer_.size());
  if (config.file_name != nullptr) file_name_ = config.file_name;
  config_.file_name = file_name_.c_str();
}

MemMuxer::~MemMuxer() {
  if (!file_name_.empty() && !buffer_.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::FILE* file = std::fopen(file_name_.c_str(), "wb");
    if (file != nullptr) {
      const size_t written = used_ == 0 ? 0 : std::fwrite(buffer_.data(), 1, used_, file);
      const bool closed = std::fclose(file) == 0;
      if (written != used_ || !closed) {
        AVLOG(AVLOG_ERROR) << "~MemMuxer" << " file: " << file_name_ << " wrote " << written
                           << " of " << used_ << " bytes: " << std::strerror(errno);
      }
    }
  }
}

int32_t MemMuxer::pushMediaPacket(const MediaPacket* packet) {
  if (packet == nullptr || packet->data == nullptr || packet->size == 0) {
    return AVCODEC_ERR_INVALID;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // 32-bit counts: refuse what would go past 4 GiB rather than wrap.
  if (packet->size > UINT32_MAX - used_) {
    AVLOG(AVLOG_ERROR) << "pushMediaPacket" << " file: " << file_name_ << " packet of "
                       << packet->size << " bytes exceeds the memory buffer";
    return AVCODEC_ERR_FAILED;
  }
  const uint32_t size = static_cast<uint32_t>(packet->size);
  if (capacity_ - used_ < size) {
    const uint64_t grown = static_cast<uint64_t>(capacity_) + 10ull * size;
    const uint32_t next = grown > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(grown);
    try {
      buffer_.resize(next, 0);
    } catch (const std::bad_alloc&) {
      AVLOG(AVLOG_ERROR) << "pushMediaPacket" << " file: " << file_name_
                         << " no memory to grow the buffer to " << next << " bytes";
      return AVCODEC_ERR_FAILED;
    }
    capacity_ = next;
  }
  std::memcpy(buffer_.data() + used_, packet->data, size);
  used_ += size;
  return AVCODEC_OK;
}

int32_t MemMuxer::start() { return AVCODEC_OK; }

int32_t MemMuxer::stop() { return AVCODEC_OK; }

const char* MemMuxer::getFileName() { return file_name_.c_str(); }

int32_t MemMuxer::addAudioStream(const AudioMetaData&) { return AVCODEC_OK; }

int32_t MemMuxer::addVideoStream(const VideoMetaData&) { return AVCODEC_OK; }

int64_t MemMuxer::getFileSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

int64_t MemMuxer::getDuration() { return 0; }

int32_t MemMuxer::setAudioMetaData(const AudioMetaData&) { return AVCODEC_OK; }

int32_t MemMuxer::setVideoMetaData(const VideoMetaData&) { return AVCODEC_OK; }

int32_t MemMuxer::setFileName(const char* file_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_name_ = file_name != nullptr ? file_name : "";
  return AVCODEC_OK;
}

uint32_t MemMuxer::capacity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_;
}

}  // namespace avcodec
}  // namespace tavro
