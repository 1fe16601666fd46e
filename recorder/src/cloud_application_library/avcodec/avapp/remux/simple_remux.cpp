#include "cloud_application_library/avcodec/avapp/remux/simple_remux.h"

#include <dirent.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ff_demuxer.h"

namespace tavro {
namespace avcodec {

namespace {

constexpr int32_t kErrNotDirectory = -10020;

IDemuxer* OpenDemuxer(const std::string& path) {
  DemuxerConfig config;
  config.loop = 1;
  config.reserved = 0;
  config.deferred_open = 0;
  config.file_path = path.c_str();
  return CreateDemuxer(config);
}

bool IsOpen(IDemuxer* demuxer) { return demuxer != nullptr && demuxer->isOpen(); }

// A packet of a stream that is not copied, or an empty one, is skipped;
// anything else ends the input.
bool SkippedPacket(int32_t result) {
  return result == DEMUXER_ERR_OTHER_STREAM || result == AVCODEC_ERR_NOT_OPEN;
}

}  // namespace

IRemuxApp* CreateRemuxer(const RemuxAppConfig& config) { return new SimpleRemuxer(config); }

void DestoryRemuxer(IRemuxApp** remuxer) {
  if (remuxer == nullptr || *remuxer == nullptr) return;
  delete *remuxer;
  *remuxer = nullptr;
}

SimpleRemuxer::SimpleRemuxer(const RemuxAppConfig& config) : remux_config_(config) {
  // File times never run ahead of the wall clock, so a file written before
  // this point has a time at or below it.
  clock_gettime(CLOCK_REALTIME, &created_);
  if (config.written_before.tv_sec != 0 || config.written_before.tv_nsec != 0) {
    created_ = config.written_before;
  }
  const char* path = config.src_file_name;
  AVLOG(AVLOG_INFO) << "SimpleRemuxer" << " src_file_name:" << (path != nullptr ? path : "")
                    << ", speed_ratio:" << config.speed_ratio;
  if (path != nullptr && path[0] != '\0') {
    dir_path_ = path;
    if (dir_path_.back() != '/') dir_path_ += '/';
    parseFilePath(path);
  }
  if (config.speed_ratio > 0) pause_ms_ = static_cast<int>(config.speed_ratio);
  remux_config_.src_file_name = nullptr;  // not kept beyond creation
}

SimpleRemuxer::~SimpleRemuxer() {
  AVLOG(AVLOG_INFO) << "~SimpleRemuxer";
  stop();
}

int32_t SimpleRemuxer::parseFilePath(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    AVLOG(AVLOG_WARN) << "parseFilePath" << " file path is empty!";
    return AVCODEC_ERR_INVALID;
  }
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    AVLOG(AVLOG_ERROR) << "file_path is not a valid directory !";
    return kErrNotDirectory;
  }
  DIR* dir = opendir(path);
  if (dir == nullptr) {
    AVLOG(AVLOG_ERROR) << "Can not open dir: " << path;
    return AVCODEC_ERR_FILE_NOT_OPEN;
  }
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    AVLOG(AVLOG_INFO) << "scaned file name:" << name;
    const size_t len = strlen(name);
    const bool mp4 = len > 4 && strcmp(name + len - 3, "mp4") == 0;
    const bool webm = len > 5 && strcmp(name + len - 5, ".webm") == 0;
    if (!mp4 && !webm) continue;
    const std::string file = dir_path_ + name;
    if (remux_config_.accept && !remux_config_.accept(file)) {
      AVLOG(AVLOG_INFO) << "not a file of this session, skipped:" << name;
      continue;
    }
    file_list_.push_back(file);
  }
  closedir(dir);
  AVLOG(AVLOG_INFO) << "directory contains file count:" << file_list_.size();
  return static_cast<int32_t>(file_list_.size());
}

std::string SimpleRemuxer::convertToTSFileName(const std::string& name) {
  if (name.empty()) {
    AVLOG(AVLOG_WARN) << "convertToTSFileName" << " file_ name is empty!";
    return std::string();
  }
  if (name.size() < 3) return "ts";
  return name.substr(0, name.size() - 3) + "ts";
}

bool SimpleRemuxer::changedSinceCreation(const std::string& path) const {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  const timespec& m = st.st_mtim;
  return m.tv_sec > created_.tv_sec ||
         (m.tv_sec == created_.tv_sec && m.tv_nsec > created_.tv_nsec);
}

int32_t SimpleRemuxer::start() {
  if (worker_.joinable()) {
    worker_.join();
    stop();
  }
  if (file_list_.empty()) {
    AVLOG(AVLOG_ERROR) << " start failed, because source file list is empty!";
    return kErrNotDirectory;
  }
  worker_ = std::thread([this] { run(); });
  return AVCODEC_OK;
}

int32_t SimpleRemuxer::stop() {
  AVLOG(AVLOG_INFO) << "stop" << " source file path:" << dir_path_;
  if (worker_.joinable()) {
    stop_requested_ = true;
    worker_.join();
  }
  return AVCODEC_OK;
}

void SimpleRemuxer::run() {
  pthread_setname_np(pthread_self(), "simple_remux");
  const bool paced = pause_ms_ > 0;
  while (!file_list_.empty()) {
    // A background (paced) run gives way at shutdown; the files left are
    // checked again by the next run.
    if (paced && stop_requested_) {
      AVLOG(AVLOG_INFO) << dir_path_ << " remux stopped, files left:" << file_list_.size();
      file_list_.clear();
      break;
    }
    const std::string path = file_list_.front();
    file_list_.pop_front();
    repair(path);
  }
}

void SimpleRemuxer::repairWebm(const std::string& path) {
  if (changedSinceCreation(path)) {
    AVLOG(AVLOG_WARN) << " file written by this run, skipped. file name:" << path;
    return;
  }
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) {
    AVLOG(AVLOG_ERROR) << " cannot open " << path << ", could not repair!";
    return;
  }
  // Its close gives every track a duration tag and the file its cues; a
  // killed writer leaves neither (the header's duration is kept up to date
  // while it writes).
  if (avformat_find_stream_info(in, nullptr) < 0) {
    avformat_close_input(&in);
    return;
  }
  bool closed = in->nb_streams > 0;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    if (av_dict_get(in->streams[i]->metadata, "DURATION", nullptr, 0) == nullptr) closed = false;
  }
  if (closed) {
    avformat_close_input(&in);
    return;
  }
  const std::string tmp = path + ".repair";
  AVFormatContext* out = nullptr;
  bool ok = avformat_alloc_output_context2(&out, nullptr, "webm", tmp.c_str()) >= 0;
  for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
    AVStream* o = avformat_new_stream(out, nullptr);
    ok = o != nullptr && avcodec_parameters_copy(o->codecpar, in->streams[i]->codecpar) >= 0;
    if (ok) {
      o->codecpar->codec_tag = 0;
      o->time_base = in->streams[i]->time_base;
    }
  }
  ok = ok && avio_open(&out->pb, tmp.c_str(), AVIO_FLAG_WRITE) >= 0;
  const bool opened = ok;
  ok = ok && avformat_write_header(out, nullptr) >= 0;
  AVPacket* packet = ok ? av_packet_alloc() : nullptr;
  while (packet != nullptr && av_read_frame(in, packet) >= 0) {
    const unsigned s = static_cast<unsigned>(packet->stream_index);
    if (s < out->nb_streams) {
      av_packet_rescale_ts(packet, in->streams[s]->time_base, out->streams[s]->time_base);
      packet->pos = -1;
      if (av_interleaved_write_frame(out, packet) < 0) ok = false;
    }
    av_packet_unref(packet);
    if (!ok) break;
    const int pause = pause_ms_;
    if (pause > 0 && !stop_requested_) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  av_packet_free(&packet);
  if (ok) ok = av_write_trailer(out) >= 0;
  if (opened) avio_closep(&out->pb);
  avformat_free_context(out);
  avformat_close_input(&in);
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
    AVLOG(AVLOG_INFO) << path << " given its duration and cues";
  } else {
    ::unlink(tmp.c_str());
    AVLOG(AVLOG_ERROR) << path << " could not repair!";
  }
}

void SimpleRemuxer::repair(const std::string& path) {
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".webm") == 0) {
    repairWebm(path);
    return;
  }
  const std::string ts_path = convertToTSFileName(path);
  // A file written since this object was made belongs to a recorder of this
  // run: an MP4 being recorded has no index yet and must not be rewritten.
  if (changedSinceCreation(path) || changedSinceCreation(ts_path)) {
    AVLOG(AVLOG_WARN) << " file written by this run, skipped. file name:" << path;
    return;
  }
  demuxer_ = OpenDemuxer(path);
  if (IsOpen(demuxer_)) {
    AVLOG(AVLOG_ERROR) << " demuxer open file success. file name:" << path
                       << " not need to repair!";
    DestoryDemuxer(&demuxer_);
    return;
  }
  DestoryDemuxer(&demuxer_);
  demuxer_ = OpenDemuxer(ts_path);
  if (!IsOpen(demuxer_)) {
    AVLOG(AVLOG_ERROR) << " demuxer open file failed. file name:" << ts_path
                       << " could not repair!";
    DestoryDemuxer(&demuxer_);
    return;
  }

  MuxerConfig config;
  config.param_a = -1;
  config.param_b = -1;
  config.type = MUXER_FFMPEG;
  config.file_name = path.c_str();
  muxer_ = CreateMuxer(config);
  if (demuxer_->audioStreamIndex() >= 0) muxer_->addAudioStream(*demuxer_->audioMetaData());
  if (demuxer_->videoStreamIndex() >= 0) muxer_->addVideoStream(*demuxer_->videoMetaData());
  if (muxer_->start() != AVCODEC_OK) {
    AVLOG(AVLOG_ERROR) << " muxer start failed. source file path: " << dir_path_;
    DestoryMuxer(&muxer_);
    DestoryDemuxer(&demuxer_);
    return;
  }
  for (;;) {
    MediaPacket* packet = nullptr;
    const int32_t r = demuxer_->readPacket(&packet);
    if (SkippedPacket(r)) continue;
    if (r != AVCODEC_OK) break;
    muxer_->pushMediaPacket(packet);
    DestoryMediaPacket(&packet);
    const int pause = pause_ms_;
    if (pause > 0 && !stop_requested_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  }
  muxer_->stop();
  demuxer_->stop();
  DestoryDemuxer(&demuxer_);
  DestoryMuxer(&muxer_);
  AVLOG(AVLOG_INFO) << dir_path_ << " remux done!";
}

}  // namespace avcodec
}  // namespace tavro
