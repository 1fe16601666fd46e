// Fixtures of the recorder tests: a temporary folder, encoded video made
// here (libx264/libx265 with a fixed key-frame interval), PCM and ADTS AAC
// made here, a feeder that pushes them with controlled time stamps through
// a dispatcher, and a libavformat reader of the files written.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aac/aac_encoder.h"
#include "core_service/codec/AVDispatcher.h"
#include "core_service/codec/tests/test_media.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavro {
namespace Corvel2 {
namespace rectest {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/recorders_XXXXXX";
    const char* made = mkdtemp(tmpl);
    path = made ? made : "/tmp";
  }
  // RECORDER_TEST_KEEP=1 leaves the folders for a look at the files.
  ~TempDir() {
    if (std::getenv("RECORDER_TEST_KEEP")) return;
    if (path.rfind("/tmp/recorders_", 0) == 0) std::system(("rm -rf '" + path + "'").c_str());
  }
};

inline std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Names (not paths) in dir ending in suffix, sorted; hidden files left out.
inline std::vector<std::string> listFiles(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.empty() || n[0] == '.') continue;
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

inline int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// ---- media made here ----

struct EncodedFrame {
  std::vector<uint8_t> bytes;
  bool key = false;
};

// count pictures of w x h, a key frame every gop pictures, no B-frames.
inline std::vector<EncodedFrame> encodeFrames(const char* encoder, int w, int h, int count,
                                              int gop, int fps = 15, int seed = 0) {
  std::vector<EncodedFrame> out;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = w;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, fps};
  ctx->framerate = AVRational{fps, 1};
  ctx->gop_size = gop;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  ctx->bit_rate = 200000;
  AVDictionary* opts = nullptr;
  const std::string name = encoder;
  const std::string kf = "keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop) +
                         ":scenecut=0";
  if (name == "libx264") {
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "tune", "zerolatency", 0);
    av_dict_set(&opts, "x264-params", kf.c_str(), 0);
  } else if (name == "libx265") {
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "x265-params",
                (kf + ":open-gop=0:log-level=error:bframes=0:frame-threads=1:pools=none:rc-lookahead=0")
                    .c_str(),
                0);
  }
  if (avcodec_open2(ctx, codec, &opts) < 0) {
    av_dict_free(&opts);
    avcodec_free_context(&ctx);
    return out;
  }
  av_dict_free(&opts);
  AVPacket* p = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, p) == 0) {
      EncodedFrame f;
      f.bytes.assign(p->data, p->data + p->size);
      f.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
      out.push_back(std::move(f));
      av_packet_unref(p);
    }
  };
  for (int i = 0; i < count; ++i) {
    testing::FramePtr f = testing::makePicture(w, h, i, seed + i);
    if (avcodec_send_frame(ctx, f.get()) < 0) break;
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&p);
  avcodec_free_context(&ctx);
  return out;
}

// Encoded once per process: the tests share the same pictures.
inline const std::vector<EncodedFrame>& h264Frames() {
  static const auto frames = encodeFrames("libx264", 160, 90, 15 * 14, 15);
  return frames;
}
inline const std::vector<EncodedFrame>& h265Frames() {
  static const auto frames = encodeFrames("libx265", 160, 90, 15 * 8, 15, 15, 7);
  return frames;
}

// ADTS AAC frames of a 48 kHz mono tone, 1024 samples each.
// `silent`: of zeros, which the encoder makes a few bytes each.
inline std::vector<std::vector<uint8_t>> adtsFrames(int count, bool silent = false) {
  std::vector<std::vector<uint8_t>> out;
  aac::AacEncoder* enc = nullptr;
  if (aac::aac_enc_open(&enc, 1) < 0) return out;
  if (aac::aac_enc_init(enc, 48000, 1, 64000, aac::AacTransport::kAdts, nullptr) < 0) {
    aac::aac_enc_close(&enc);
    return out;
  }
  std::vector<uint8_t> buf(8192);
  int64_t sample = 0;
  while (static_cast<int>(out.size()) < count && sample < int64_t{count + 8} * 1024) {
    const auto pcm = silent ? std::vector<int16_t>(1024, 0) : testing::makeTone(1024, 1, 48000, sample);
    sample += 1024;
    const int n = aac::aac_enc_encode(enc, pcm.data(), 1024, buf.data(), static_cast<int>(buf.size()));
    if (n > 0) out.emplace_back(buf.begin(), buf.begin() + n);
  }
  aac::aac_enc_close(&enc);
  return out;
}

// ---- feeding ----

enum class AudioFeed { kNone, kPcm, kAacData };

// Pushes one user's media through a dispatcher in time order, with time
// stamps base_ms + media time. Video frames follow the configured source
// from its first frame on; audio is 10 ms PCM records or 1024-sample AAC.
class MediaFeeder {
 public:
  MediaFeeder(IAVDispatcher& dispatcher, int64_t base_ms = 100000)
      : d_(dispatcher), base_ms_(base_ms) {}

  void setVideo(int32_t codec_type, const std::vector<EncodedFrame>* frames, int fps = 15) {
    codec_ = codec_type;
    frames_ = frames;
    fps_ = fps;
    source_index_ = 0;
  }
  void setAudio(AudioFeed kind) {
    audio_ = kind;
    if (kind == AudioFeed::kAacData && aac_.empty()) aac_ = adtsFrames(48000 / 1024 * 30);
  }
  void setRotation(int32_t r) { rotation_ = r; }

  // Feeds media up to (not including) media time to_ms; before_video runs
  // ahead of each video frame with its media time.
  void runUntil(int64_t to_ms, const std::function<void(int64_t)>& before_video = {}) {
    for (;;) {
      const int64_t tv = frames_ ? video_count_ * 1000 / fps_ : INT64_MAX;
      const int64_t ta = nextAudioTime();
      const int64_t t = std::min(tv, ta);
      if (t >= to_ms) break;
      if (tv <= ta) {
        if (before_video) before_video(tv);
        pushVideo(tv);
      } else {
        pushAudio(ta);
      }
    }
  }

  int64_t now_ms() const { return std::min(video_count_ * 1000 / (fps_ ? fps_ : 15), nextAudioTime()); }

 private:
  int64_t nextAudioTime() const {
    switch (audio_) {
      case AudioFeed::kPcm: return audio_count_ * 10;
      case AudioFeed::kAacData: return audio_count_ * 1024 * 1000 / 48000;
      default: return INT64_MAX;
    }
  }

  void pushVideo(int64_t t) {
    const EncodedFrame& f = (*frames_)[source_index_ % frames_->size()];
    ++source_index_;
    ++video_count_;
    d_.DispatchVideo(codec_, f.bytes.data(), static_cast<int32_t>(f.bytes.size()),
                     f.key ? IAV_PICTURE_TYPE_I : IAV_PICTURE_TYPE_P, rotation_, 160, 90,
                     base_ms_ + t);
  }

  void pushAudio(int64_t t) {
    if (audio_ == AudioFeed::kPcm) {
      const auto pcm = testing::makeTone(480, 1, 48000, audio_count_ * 480);
      d_.DispatchAudio(CODEC_TYPE_RAW_AUDIO, 1, reinterpret_cast<const uint8_t*>(pcm.data()),
                       static_cast<int32_t>(pcm.size() * 2), base_ms_ + t);
    } else {
      const auto& f = aac_[static_cast<size_t>(audio_count_) % aac_.size()];
      d_.DispatchAudio(CODEC_TYPE_AAC_DATA, 1, f.data(), static_cast<int32_t>(f.size()),
                       base_ms_ + t);
    }
    ++audio_count_;
  }

  IAVDispatcher& d_;
  int64_t base_ms_;
  int32_t codec_ = CODEC_TYPE_H264;
  const std::vector<EncodedFrame>* frames_ = nullptr;
  int fps_ = 15;
  size_t source_index_ = 0;
  int64_t video_count_ = 0;
  AudioFeed audio_ = AudioFeed::kNone;
  int64_t audio_count_ = 0;
  int32_t rotation_ = 0;
  std::vector<std::vector<uint8_t>> aac_;
};

// ---- records built by hand, for the recorders themselves ----

inline std::unique_ptr<AVData> videoRecord(uint32_t sid, int32_t codec, const EncodedFrame& f,
                                           int64_t dts_ms, int32_t rotation = 0, int w = 160,
                                           int h = 90) {
  auto d = std::make_unique<AVData>();
  d->packet = av_packet_alloc();
  av_new_packet(d->packet, static_cast<int>(f.bytes.size()));
  std::copy(f.bytes.begin(), f.bytes.end(), d->packet->data);
  d->packet->dts = dts_ms;
  d->packet->pts = dts_ms;
  d->packet->duration = 66;
  if (f.key) d->packet->flags |= AV_PKT_FLAG_KEY;
  setPictureTypeSideData(d->packet, f.key ? IAV_PICTURE_TYPE_I : IAV_PICTURE_TYPE_P);
  d->codecType = codec;
  d->sid = sid;
  d->param.codec_type = AVMEDIA_TYPE_VIDEO;
  d->param.codec_id = codecIdOf(codec);
  d->param.width = w;
  d->param.height = h;
  d->rotation = rotation;
  d->width = w;
  d->height = h;
  d->pts = dts_ms;
  return d;
}

// An encoded AAC packet as the encoder node hands it on: time in samples.
inline std::unique_ptr<AVData> aacPacketRecord(uint32_t sid, const std::vector<uint8_t>& bytes,
                                               int64_t pts_samples, int channels = 1) {
  auto d = std::make_unique<AVData>();
  d->packet = av_packet_alloc();
  av_new_packet(d->packet, static_cast<int>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), d->packet->data);
  d->packet->pts = pts_samples;
  d->packet->dts = pts_samples;
  d->packet->duration = 1024;
  d->codecType = CODEC_TYPE_AAC;
  d->sid = sid;
  d->time_base = AVRational{1, 48000};
  d->param.codec_type = AVMEDIA_TYPE_AUDIO;
  d->param.codec_id = AV_CODEC_ID_AAC;
  d->param.sample_rate = 48000;
  d->param.channels = channels;
  return d;
}

// Bare AAC bytes as a per-user stream hands them on: time in ms.
inline std::unique_ptr<AVData> aacDataRecord(uint32_t sid, const std::vector<uint8_t>& bytes,
                                             int64_t ts_ms, int channels = 1) {
  auto d = std::make_unique<AVData>();
  d->data = bytes.data();
  d->size = static_cast<int32_t>(bytes.size());
  d->pts = ts_ms;
  d->codecType = CODEC_TYPE_AAC_DATA;
  d->sid = sid;
  d->param.codec_type = AVMEDIA_TYPE_AUDIO;
  d->param.codec_id = AV_CODEC_ID_AAC;
  d->param.sample_rate = 48000;
  d->param.channels = channels;
  return d;
}

inline std::unique_ptr<AVData> controlRecord(uint32_t sid, int32_t extra_event) {
  auto d = std::make_unique<AVData>();
  d->sid = sid;
  d->extra_event = extra_event;
  return d;
}

// ---- reading the files back ----

struct ProbedStream {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  std::string codec;
  int packets = 0;
  bool first_key = false;
  int key_packets = 0;
  int corrupt_packets = 0;  // flagged damaged by the demuxer
  double start_s = 0;     // smallest time stamp
  double end_s = 0;       // largest time stamp plus its duration
  double duration() const { return end_s - start_s; }
};

struct ProbedFile {
  bool opened = false;
  bool read_clean = false;  // every packet read up to a clean end of file
  std::vector<ProbedStream> streams;
  const ProbedStream* find(AVMediaType t) const {
    for (const auto& s : streams)
      if (s.type == t) return &s;
    return nullptr;
  }
  const ProbedStream* video() const { return find(AVMEDIA_TYPE_VIDEO); }
  const ProbedStream* audio() const { return find(AVMEDIA_TYPE_AUDIO); }
};

inline ProbedFile probeFile(const std::string& path) {
  ProbedFile out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return out;
  }
  out.opened = true;
  std::vector<bool> seen(fmt->nb_streams, false);
  out.streams.resize(fmt->nb_streams);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    out.streams[i].type = fmt->streams[i]->codecpar->codec_type;
    out.streams[i].codec = avcodec_get_name(fmt->streams[i]->codecpar->codec_id);
  }
  AVPacket* p = av_packet_alloc();
  int r = 0;
  while ((r = av_read_frame(fmt, p)) >= 0) {
    const unsigned i = static_cast<unsigned>(p->stream_index);
    if (i < out.streams.size()) {
      ProbedStream& s = out.streams[i];
      const AVRational tb = fmt->streams[i]->time_base;
      const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      const bool key = (p->flags & AV_PKT_FLAG_KEY) != 0;
      if (ts != AV_NOPTS_VALUE) {
        const double start = ts * av_q2d(tb);
        const double end = (ts + p->duration) * av_q2d(tb);
        if (!seen[i] || start < s.start_s) s.start_s = start;
        if (!seen[i] || end > s.end_s) s.end_s = end;
      }
      if (!seen[i]) s.first_key = key;
      seen[i] = true;
      ++s.packets;
      if (key) ++s.key_packets;
      if ((p->flags & AV_PKT_FLAG_CORRUPT) != 0) ++s.corrupt_packets;
    }
    av_packet_unref(p);
  }
  out.read_clean = (r == AVERROR_EOF);
  av_packet_free(&p);
  avformat_close_input(&fmt);
  return out;
}

// Sum of the #EXTINF durations and the listed names of a playlist.
struct Playlist {
  std::vector<std::string> segments;
  double total_s = 0;
  bool ends_with_endlist = false;
  std::vector<std::string> all_lines;
};

inline Playlist readPlaylist(const std::string& path) {
  Playlist pl;
  pl.all_lines = lines(readText(path));
  for (size_t i = 0; i < pl.all_lines.size(); ++i) {
    const std::string& l = pl.all_lines[i];
    if (l.rfind("#EXTINF:", 0) == 0) {
      pl.total_s += std::atof(l.c_str() + 8);
      if (i + 1 < pl.all_lines.size()) pl.segments.push_back(pl.all_lines[i + 1]);
    }
  }
  pl.ends_with_endlist = !pl.all_lines.empty() && pl.all_lines.back() == "#EXT-X-ENDLIST";
  return pl;
}

}  // namespace rectest
}  // namespace Corvel2
}  // namespace tavro
