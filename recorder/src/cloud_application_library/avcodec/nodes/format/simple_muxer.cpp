#include "cloud_application_library/avcodec/nodes/format/simple_muxer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/recorded_files.h"
#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"

namespace tavro {
namespace avcodec {

namespace {

// Frames wait in memory at most this long, and never more than this many
// bytes: a killed writer loses a quarter of a second at most, and an AAC
// file gets about four writes a second instead of one per frame.
constexpr auto kMaxWait = std::chrono::milliseconds(250);
constexpr size_t kMaxPendingBytes = 64 * 1024;

}  // namespace

SimpleMuxer::SimpleMuxer(const MuxerConfig& config) : config_(config) {
  if (config.file_name != nullptr) setFileName(config.file_name);
  config_.file_name = file_name_.c_str();
}

SimpleMuxer::~SimpleMuxer() { stop(); }

int32_t SimpleMuxer::setFileName(const char* file_name) {
  AVLOG(AVLOG_INFO) << "setFileName" << " file name:" << file_name;
  file_name_ = file_name;
  if (file_name_.empty()) return AVCODEC_ERR_FAILED;
  file_ = std::fopen(file_name_.c_str(), "wb");
  return AVCODEC_OK;
}

int32_t SimpleMuxer::start() {
  if (file_name_.empty()) {
    AVLOG(AVLOG_ERROR) << "fiel name is empty!";
    return -1;
  }
  if (file_ != nullptr) stop();
  file_ = std::fopen(file_name_.c_str(), "wb");
  if (file_ == nullptr) {
    base::report_write_failure(file_name_, errno);
    AVLOG(AVLOG_ERROR) << file_name_ << " open failed.";
    return AVCODEC_ERR_OPEN_FAILED;
  }
  base::report_file_created(file_name_);
  // Frames go to the file whole, a batch per write: a killed writer leaves
  // whole frames only, and loses at most the last quarter second.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  write_failed_ = false;
  pending_.clear();
  on_disk_ = false;
  latched_ = false;
  on_disk_bytes_ = 0;
  first_ms_ = -1;
  last_ms_ = -1;
  frame_ms_ = 0;
  pending_end_ms_ = 0;
  written_end_ms_ = 0;
  return AVCODEC_OK;
}

bool SimpleMuxer::writePending() {
  if (pending_.empty()) return true;
  const size_t written = std::fwrite(pending_.data(), 1, pending_.size(), file_);
  const bool whole = written == pending_.size();
  pending_.clear();
  on_disk_ = true;
  if (whole) {
    on_disk_bytes_ += static_cast<int64_t>(written);
    written_end_ms_ = pending_end_ms_;
  } else {
    // A frame cut short would end the file: it ends with the last whole
    // batch instead, and takes nothing more.
    if (::ftruncate(::fileno(file_), static_cast<off_t>(on_disk_bytes_)) != 0) {
      AVLOG(AVLOG_ERROR) << file_name_ << " could not be cut at " << on_disk_bytes_;
    }
    latched_ = true;
    write_failed_ = true;
    base::report_write_failure(file_name_, errno != 0 ? errno : EIO);
    AVLOG(AVLOG_ERROR) << "pushMediaPacket" << file_name_ << " write failed: "
                       << std::strerror(errno);
  }
  return whole;
}

int32_t SimpleMuxer::pushMediaPacket(const MediaPacket* packet) {
  if (packet == nullptr || !IsAudio(packet->codec_type) || packet->data == nullptr ||
      packet->size == 0) {
    return AVCODEC_ERR_INVALID;
  }
  if (file_ == nullptr) {
    AVLOG(AVLOG_WARN) << "pushMediaPacket" << file_name_ << " not open!";
    return AVCODEC_ERR_FILE_NOT_OPEN;
  }
  if (latched_) return AVCODEC_ERR_WRITE_FAILED;
  if (packet->time_base_den > 0 && packet->time_base_num > 0) {
    const int64_t ms = packet->pts * 1000 * packet->time_base_num / packet->time_base_den;
    if (first_ms_ < 0) first_ms_ = ms;
    if (last_ms_ >= 0 && ms > last_ms_) frame_ms_ = ms - last_ms_;
    last_ms_ = ms;
    pending_end_ms_ = ms + frame_ms_;
  }
  const auto now = std::chrono::steady_clock::now();
  if (pending_.empty()) pending_since_ = now;
  pending_.insert(pending_.end(), packet->data, packet->data + packet->size);
  bytes_written_ += static_cast<int64_t>(packet->size);
  // The first frame goes at once, so the file shows media from the start.
  if (on_disk_ && now - pending_since_ < kMaxWait && pending_.size() < kMaxPendingBytes) {
    return AVCODEC_OK;
  }
  return writePending() ? AVCODEC_OK : AVCODEC_ERR_WRITE_FAILED;
}

int32_t SimpleMuxer::stop() {
  AVLOG(AVLOG_INFO) << "stop" << file_name_;
  if (file_ == nullptr) return AVCODEC_OK;
  // Buffered bytes reach the disk here: a full disk shows up now.
  writePending();
  const bool flushed = std::fflush(file_) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed || write_failed_) {
    base::report_write_failure(file_name_, flushed ? (errno != 0 ? errno : EIO) : flush_errno);
    AVLOG(AVLOG_ERROR) << "stop" << file_name_ << " write failed: "
                       << std::strerror(flushed ? errno : flush_errno);
    write_failed_ = false;
    return AVCODEC_ERR_WRITE_FAILED;
  }
  return AVCODEC_OK;
}

const char* SimpleMuxer::getFileName() { return file_name_.c_str(); }

int32_t SimpleMuxer::addAudioStream(const AudioMetaData&) { return AVCODEC_OK; }

int32_t SimpleMuxer::addVideoStream(const VideoMetaData&) { return AVCODEC_OK; }

int64_t SimpleMuxer::getFileSize() { return bytes_written_; }

int64_t SimpleMuxer::getDuration() {
  if (latched_) return first_ms_ < 0 ? 0 : written_end_ms_ - first_ms_;
  return duration_;
}

}  // namespace avcodec
}  // namespace tavro
