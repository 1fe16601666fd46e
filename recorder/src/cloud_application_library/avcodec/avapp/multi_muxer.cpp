#include "cloud_application_library/avcodec/avapp/multi_muxer.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "cloud_application_library/avcodec/common/av_log.h"
#include "cloud_application_library/avcodec/common/error_codes.h"
#include "cloud_application_library/avcodec/nodes/factory.h"
#include "cloud_application_library/avcodec/nodes/format/ffmpeg_utils.h"

namespace tavro {
namespace avcodec {

namespace {

using Config = MultiMuxerConfig;

int32_t WriterKindOf(int32_t type) {
  switch (type) {
    case Config::MUXER_TYPE_MP4_MP4V2: return MUXER_MP4V2;
    case Config::MUXER_TYPE_AAC: return MUXER_RAW;
    default: return MUXER_FFMPEG;
  }
}

const char* ExtensionOf(int32_t type) {
  switch (type) {
    case Config::MUXER_TYPE_MP4_MP4V2:
    case Config::MUXER_TYPE_MP4: return ".mp4";
    case Config::MUXER_TYPE_TS: return ".ts";
    case Config::MUXER_TYPE_WEBM: return ".webm";
    case Config::MUXER_TYPE_AAC: return ".aac";
    case Config::MUXER_TYPE_MP3: return ".mp3";
    default: return nullptr;
  }
}

int64_t ToMs(int64_t ts, const MediaPacket& p) {
  if (p.time_base_den <= 0) return ts;
  const __int128 v = static_cast<__int128>(ts) * 1000 * p.time_base_num / p.time_base_den;
  return static_cast<int64_t>(v);
}

// Length of the first `units` parameter sets of an Annex B key frame, each
// counted with a 4-byte start code; never past the payload.
uint64_t ParameterSetsLength(const uint8_t* data, uint64_t size, int units) {
  const uint8_t* end = data + size;
  const uint8_t* p = ff_avc_find_startcode(data, end);
  uint64_t length = 0;
  for (int i = 0; i < units && p < end; ++i) {
    while (p < end && *p == 0) ++p;
    if (p < end) ++p;
    const uint8_t* q = ff_avc_find_startcode(p, end);
    length += static_cast<uint64_t>(q - p) + 4;
    p = q;
  }
  return length < size ? length : size;
}

class MultiMuxer : public IMultiMuxer {
 public:
  explicit MultiMuxer(const MultiMuxerConfig& config)
      : mode_(config.mode),
        base_file_name_(config.base_file_name != nullptr ? config.base_file_name : "") {
    AVLOG(AVLOG_INFO) << "MultiMuxer" << " file name:" << base_file_name_;
    GlobalInit();
    addTargetFile(config.initial_type);
  }

  ~MultiMuxer() override {
    AVLOG(AVLOG_INFO) << "~MultiMuxer" << " file name:" << base_file_name_;
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    releaseHeld();
  }

  int32_t addTargetFile(int32_t type) override {
    AVLOG(AVLOG_INFO) << "addTargetFile" << " type:" << type;
    if (type == Config::MUXER_TYPE_NONE) return AVCODEC_ERR_INVALID;
    std::lock_guard<std::mutex> lock(mutex_);
    muxer_map_.emplace(type, nullptr);
    return AVCODEC_OK;
  }

  int32_t delTargetFile(int32_t type) override {
    AVLOG(AVLOG_INFO) << "delTargetFile" << " type:" << type;
    if (type == Config::MUXER_TYPE_NONE) return AVCODEC_ERR_INVALID;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = muxer_map_.find(type);
    if (it == muxer_map_.end()) return AVCODEC_OK;
    if (it->second != nullptr) {
      it->second->stop();
      DestoryMuxer(&it->second);
    }
    muxer_map_.erase(it);
    return AVCODEC_OK;
  }

  std::string getFileName(int32_t type) override {
    AVLOG(AVLOG_INFO) << "getFileName" << " type:" << type;
    if (type == Config::MUXER_TYPE_NONE) return std::string();
    if (base_file_name_.empty()) {
      AVLOG(AVLOG_ERROR) << " base file name is empty, please check MultiMuxerConfig params!";
      return std::string();
    }
    const char* ext = ExtensionOf(type);
    if (ext == nullptr) {
      AVLOG(AVLOG_ERROR) << "getFileName" << " type not valid:" << type;
      return base_file_name_;
    }
    return base_file_name_ + ext;
  }

  int64_t failedWriteDurationMs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_duration_ms_;
  }

  bool startedWithoutAudio() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return audio_abandoned_;
  }

  int32_t start() override {
    AVLOG(AVLOG_INFO) << "start" << " file name:" << base_file_name_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (muxer_map_.empty()) {
      AVLOG(AVLOG_ERROR) << " muxer map is empty, base file name:" << base_file_name_;
      return AVCODEC_ERR_FAILED;
    }
    // A second start only builds writers for targets added since: writers of
    // the first start stay as they are.
    for (auto& entry : muxer_map_) {
      if (entry.second != nullptr) continue;
      const std::string name = getFileName(entry.first);
      MuxerConfig config;
      config.param_a = -1;
      config.param_b = -1;
      config.type = WriterKindOf(entry.first);
      config.file_name = name.c_str();
      entry.second = CreateMuxer(config);
    }
    started_ = true;
    AVLOG(AVLOG_ERROR) << " multi muxer start success, base file name:" << base_file_name_
                       << ", muxer count:" << muxer_map_.size();
    return AVCODEC_OK;
  }

  int32_t stop() override {
    AVLOG(AVLOG_INFO) << "stop" << " file name:" << base_file_name_;
    started_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (muxer_map_.empty()) {
      AVLOG(AVLOG_ERROR) << " muxer map is empty, base file name:" << base_file_name_;
      return AVCODEC_ERR_FAILED;
    }
    int32_t result = AVCODEC_OK;
    for (auto& entry : muxer_map_) {
      if (entry.second == nullptr) continue;
      const int32_t r = entry.second->stop();
      if (r < 0) {
        AVLOG(AVLOG_ERROR) << entry.second->getFileName() << " muxer stop failed! result:" << r;
        result = AVCODEC_ERR_FAILED;
      }
      if (entry.second->writeFailed()) {
        const int64_t held = entry.second->getDuration();
        if (failed_duration_ms_ < 0 || held < failed_duration_ms_) failed_duration_ms_ = held;
      }
      DestoryMuxer(&entry.second);
    }
    return result;
  }

  int32_t reserved1() override { return 0; }
  int32_t reserved2() override { return AVCODEC_ERR_NOT_SUPPORTED; }
  void reserved3() override {}

  int32_t pushMediaPacket(const MediaPacket* packet) override {
    if (packet == nullptr) return AVCODEC_ERR_NULL;
    if (!started_) {
      AVLOG(AVLOG_WARN) << "pushMediaPacket" << " " << base_file_name_
                        << " multi muxer must start first!";
      return AVCODEC_ERR_FAILED;
    }
    if (IsVideo(packet->codec_type)) {
      std::lock_guard<std::mutex> lock(mutex_);
      return handleVideo(packet);
    }
    if (IsAudio(packet->codec_type)) {
      std::lock_guard<std::mutex> lock(mutex_);
      handleAudio(packet);
      return AVCODEC_OK;
    }
    AVLOG(AVLOG_WARN) << " invalid packet codec_type:" << packet->codec_type;
    return AVCODEC_ERR_INVALID;
  }

 private:
  int32_t handleVideo(const MediaPacket* packet) {
    if (mode_ == Config::MULTI_MUXER_SEPARATE) {
      if (packet->frame_type == 1 && !video_stream_added_) {
        video_stream_added_ = true;
        VideoMetaData meta = videoDeclaration(*packet);
        meta.extradata = packet->data;
        meta.extradata_size = static_cast<int32_t>(packet->size > INT32_MAX ? 0 : packet->size);
        meta.profile = -99;
        declareVideo(meta, true);
      }
      writeToAll(packet);
      return AVCODEC_OK;
    }
    if (mode_ != Config::MULTI_MUXER_MIXED) return AVCODEC_OK;

    if (packet->frame_type == 1 && !video_stream_added_) {
      VideoMetaData meta = videoDeclaration(*packet);
      extractParameterSets(*packet, &meta);
      meta.profile = 0;
      declareVideo(meta, false);
      video_stream_added_ = true;
    }
    if (audio_stream_added_ || audio_abandoned_) {
      writeToAll(packet);
      return AVCODEC_OK;
    }
    MediaPacket* copy = CloneMediaPacket(packet);
    if (copy == nullptr) return AVCODEC_ERR_FAILED;
    // A clone keeps the default time base; the bound needs the real one.
    copy->time_base_num = packet->time_base_num;
    copy->time_base_den = packet->time_base_den;
    held_packets_.push_back(copy);
    enforceHoldBound();
    return AVCODEC_OK;
  }

  void handleAudio(const MediaPacket* packet) {
    if (mode_ == Config::MULTI_MUXER_SEPARATE) {
      if (!audio_stream_added_) {
        audio_stream_added_ = true;
        declareAudio(*packet);
      }
      writeToAll(packet);
      return;
    }
    if (mode_ != Config::MULTI_MUXER_MIXED) return;
    if (!video_stream_added_) return;  // audio waits for video
    if (audio_abandoned_) {
      if (!audio_drop_logged_) {
        AVLOG(AVLOG_WARN) << "pushMediaPacket " << base_file_name_
                          << " audio came after the files started without audio, dropped"
                             " until new files open";
        audio_drop_logged_ = true;
      }
      return;
    }
    if (!audio_stream_added_) {
      declareAudio(*packet);
      audio_stream_added_ = true;
    }
    flushHeld();
    writeToAll(packet);
  }

  // Past the bound, counted from the first key frame, the files start with
  // video only. Before any key frame there is nothing to start: the oldest
  // (undecodable) packets go instead.
  void enforceHoldBound() {
    if (!video_stream_added_) {
      if (held_packets_.size() > kMultiMuxerMaxHeldVideoPackets) {
        MediaPacket* oldest = held_packets_.front();
        held_packets_.pop_front();
        DestoryMediaPacket(&oldest);
      }
      return;
    }
    const MediaPacket* last = held_packets_.back();
    if (held_after_key_ == 0) held_key_ms_ = ToMs(last->dts, *last);
    ++held_after_key_;
    const bool over_count = held_after_key_ > kMultiMuxerMaxHeldVideoPackets;
    const bool over_time = ToMs(last->dts, *last) - held_key_ms_ > kMultiMuxerMaxHeldVideoMs;
    if (!over_count && !over_time) return;
    AVLOG(AVLOG_WARN) << "pushMediaPacket " << base_file_name_ << " no audio after "
                      << held_packets_.size() << " video packets, files start without audio";
    audio_abandoned_ = true;
    forEachWriter([](IMuxer* writer) {
      const int32_t r = writer->start();
      if (r < 0) {
        AVLOG(AVLOG_ERROR) << writer->getFileName() << " muxer start failed! result:" << r;
      }
    });
    flushHeld();
  }

  VideoMetaData videoDeclaration(const MediaPacket& packet) const {
    VideoMetaData meta;
    meta.num = 1;
    meta.den = 1000;
    meta.bitrate = 500;
    meta.width = packet.width;
    meta.height = packet.height;
    meta.rotation = 0;
    meta.fps = 15;
    meta.codec_type = packet.codec_type;
    meta.level = 0;
    return meta;
  }

  void extractParameterSets(const MediaPacket& packet, VideoMetaData* meta) const {
    if (packet.data == nullptr || packet.size == 0) return;
    int units = 0;
    if (packet.codec_type == CODEC_H264) units = 2;
    else if (packet.codec_type == CODEC_HEVC) units = 3;
    if (units > 0) {
      const uint64_t length = ParameterSetsLength(packet.data, packet.size, units);
      if (length > INT32_MAX) return;
      meta->extradata = packet.data;
      meta->extradata_size = static_cast<int32_t>(length);
    } else if (packet.codec_type == CODEC_VP8 && packet.size >= 10) {
      meta->extradata = packet.data + 3;
      meta->extradata_size = 7;
    }
  }

  void declareVideo(const VideoMetaData& meta, bool start_after) {
    forEachWriter([&](IMuxer* writer) {
      const int32_t r = writer->addVideoStream(meta);
      if (r < 0) {
        AVLOG(AVLOG_ERROR) << writer->getFileName() << " addVideoStream failed! result:" << r;
        return;
      }
      if (!start_after) return;
      const int32_t s = writer->start();
      if (s < 0) {
        AVLOG(AVLOG_ERROR) << writer->getFileName() << " muxer start failed! result:" << s;
      }
    });
  }

  void declareAudio(const MediaPacket& packet) {
    AudioMetaData meta;
    meta.extradata = nullptr;
    meta.extradata_size = 0;
    meta.num = 1;
    meta.den = packet.sample_rate;
    meta.bitrate = packet.sample_rate;
    meta.samplerate = packet.sample_rate;
    meta.channels = packet.channels;
    meta.bits_per_raw_sample = packet.bits_per_sample;
    meta.format = 100;
    meta.codec_type = packet.codec_type;
    meta.profile = -99;
    forEachWriter([&](IMuxer* writer) {
      const int32_t r = writer->addAudioStream(meta);
      if (r < 0) {
        AVLOG(AVLOG_ERROR) << writer->getFileName() << " addAudioStream failed! result:" << r;
        return;
      }
      const int32_t s = writer->start();
      if (s < 0) {
        AVLOG(AVLOG_ERROR) << writer->getFileName() << " muxer start failed! result:" << s;
      }
    });
  }

  void writeToAll(const MediaPacket* packet) {
    forEachWriter([&](IMuxer* writer) {
      const int32_t r = writer->pushMediaPacket(packet);
      if (r < 0) {
        AVLOG(AVLOG_ERROR) << writer->getFileName() << " pushMediaPacket failed, result:" << r;
      }
    });
  }

  void flushHeld() {
    while (!held_packets_.empty()) {
      MediaPacket* held = held_packets_.front();
      held_packets_.pop_front();
      writeToAll(held);
      DestoryMediaPacket(&held);
    }
  }

  void releaseHeld() {
    for (MediaPacket*& held : held_packets_) DestoryMediaPacket(&held);
    held_packets_.clear();
  }

  template <typename F>
  void forEachWriter(F&& f) {
    for (auto& entry : muxer_map_) {
      if (entry.second != nullptr) f(entry.second);
    }
  }

  const int32_t mode_;
  const std::string base_file_name_;
  std::mutex mutex_;
  std::map<int32_t, IMuxer*> muxer_map_;
  std::atomic<bool> audio_stream_added_{false};
  std::atomic<bool> video_stream_added_{false};
  std::atomic<bool> started_{false};
  bool audio_abandoned_ = false;
  int64_t failed_duration_ms_ = -1;
  size_t held_after_key_ = 0;  // held packets from the first key frame on
  int64_t held_key_ms_ = 0;
  bool audio_drop_logged_ = false;
  std::deque<MediaPacket*> held_packets_;
};

}  // namespace

IMultiMuxer* CreateMultiMuxer(const MultiMuxerConfig& config) { return new MultiMuxer(config); }

void DestoryMultiMuxer(IMultiMuxer** muxer) {
  if (muxer == nullptr || *muxer == nullptr) return;
  delete *muxer;
  *muxer = nullptr;
}

}  // namespace avcodec
}  // namespace tavro
