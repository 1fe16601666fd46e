#include "cloud_application_library/avcodec/tests/support/test_media.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "cloud_application_library/avcodec/common/av_log.h"

namespace tavro {
namespace avcodec {
namespace test {

namespace {

void FillPicture(AVFrame* frame, int index) {
  for (int y = 0; y < frame->height; ++y) {
    uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < frame->width; ++x) {
      row[x] = static_cast<uint8_t>((x + y * 2 + index * 3) & 0xFF);
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < frame->height / 2; ++y) {
      uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
      for (int x = 0; x < frame->width / 2; ++x) {
        row[x] = static_cast<uint8_t>(128 + ((x + index) % 32) - 16 * (plane - 1));
      }
    }
  }
}

void Drain(AVCodecContext* ctx, AVPacket* pkt, std::vector<EncodedFrame>* out, int64_t to_den,
           const AVRational& from) {
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    EncodedFrame f;
    f.data.assign(pkt->data, pkt->data + pkt->size);
    const AVRational to{1, static_cast<int>(to_den)};
    f.pts = av_rescale_q(pkt->pts, from, to);
    f.dts = av_rescale_q(pkt->dts, from, to);
    f.time_base_den = static_cast<int32_t>(to_den);
    f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    out->push_back(std::move(f));
    av_packet_unref(pkt);
  }
}

// Encoder statistics would bury the test output.
void QuietEncoders() { av_log_set_level(AV_LOG_WARNING); }

std::vector<EncodedFrame> EncodeVideo(const char* encoder, int width, int height, int frames,
                                      int fps, int gop, bool bframes) {
  QuietEncoders();
  std::vector<EncodedFrame> out;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, fps};
  ctx->framerate = AVRational{fps, 1};
  ctx->gop_size = gop;
  ctx->max_b_frames = bframes ? 2 : 0;
  ctx->bit_rate = 300000;
  ctx->thread_count = 1;
  if (std::strcmp(encoder, "libx264") == 0) {
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    if (!bframes) av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "keyint_min=1:scenecut=0", 0);
  } else {
    av_opt_set(ctx->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(ctx->priv_data, "cpu-used", 8, 0);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  for (int i = 0; i < frames; ++i) {
    av_frame_make_writable(frame);
    FillPicture(frame, i);
    frame->pts = i;
    avcodec_send_frame(ctx, frame);
    Drain(ctx, pkt, &out, 1000, ctx->time_base);
  }
  avcodec_send_frame(ctx, nullptr);
  Drain(ctx, pkt, &out, 1000, ctx->time_base);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<EncodedFrame> EncodeAudio(const char* encoder, int sample_rate, int channels,
                                      int frames, std::vector<uint8_t>* extradata) {
  QuietEncoders();
  std::vector<EncodedFrame> out;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = sample_rate;
  av_channel_layout_default(&ctx->ch_layout, channels);
  ctx->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  ctx->bit_rate = 64000;
  ctx->time_base = AVRational{1, sample_rate};
  ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  if (extradata != nullptr && ctx->extradata != nullptr) {
    extradata->assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
  }
  const int frame_size = ctx->frame_size > 0 ? ctx->frame_size : 1024;
  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->sample_fmt;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  frame->sample_rate = sample_rate;
  frame->nb_samples = frame_size;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  const bool planar = av_sample_fmt_is_planar(ctx->sample_fmt) != 0;
  const AVSampleFormat packed = av_get_packed_sample_fmt(ctx->sample_fmt);
  for (int i = 0; i < frames; ++i) {
    av_frame_make_writable(frame);
    for (int s = 0; s < frame_size; ++s) {
      const double t = static_cast<double>(i * frame_size + s) / sample_rate;
      const double v = 0.3 * std::sin(2 * M_PI * 440.0 * t);
      for (int c = 0; c < channels; ++c) {
        const int index = planar ? s : s * channels + c;
        uint8_t* base = frame->data[planar ? c : 0];
        switch (packed) {
          case AV_SAMPLE_FMT_FLT:
            reinterpret_cast<float*>(base)[index] = static_cast<float>(v);
            break;
          case AV_SAMPLE_FMT_S32:
            reinterpret_cast<int32_t*>(base)[index] = static_cast<int32_t>(v * 2147483647.0);
            break;
          default:
            reinterpret_cast<int16_t*>(base)[index] = static_cast<int16_t>(v * 32767.0);
            break;
        }
      }
    }
    frame->pts = static_cast<int64_t>(i) * frame_size;
    avcodec_send_frame(ctx, frame);
    Drain(ctx, pkt, &out, sample_rate, ctx->time_base);
  }
  avcodec_send_frame(ctx, nullptr);
  Drain(ctx, pkt, &out, sample_rate, ctx->time_base);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

int AdtsRateIndex(int rate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i) {
    if (kRates[i] == rate) return i;
  }
  return 4;
}

}  // namespace

std::vector<EncodedFrame> EncodeH264(int width, int height, int frames, int fps, int gop,
                                     bool bframes) {
  return EncodeVideo("libx264", width, height, frames, fps, gop, bframes);
}

std::vector<EncodedFrame> EncodeVp8(int width, int height, int frames, int fps) {
  return EncodeVideo("libvpx", width, height, frames, fps, fps, false);
}

std::vector<EncodedFrame> EncodeAacAdts(int sample_rate, int channels, int frames,
                                        std::vector<uint8_t>* asc) {
  std::vector<EncodedFrame> raw = EncodeAudio("aac", sample_rate, channels, frames, asc);
  // The encoder appends an explicit no-SBR extension; the core config is the
  // 2 bytes our writers carry.
  if (asc != nullptr && asc->size() > 2) asc->resize(2);
  // Encoder priming gives the first packets negative time stamps; the
  // recorders count samples from 0.
  int64_t pts = 0;
  for (EncodedFrame& f : raw) {
    const size_t length = f.data.size() + 7;
    const int rate = AdtsRateIndex(sample_rate);
    uint8_t h[7];
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>((1 << 6) | (rate << 2) | ((channels >> 2) & 1));  // AAC LC
    h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 0x03));
    h[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
    h[6] = 0xFC;
    f.data.insert(f.data.begin(), h, h + 7);
    f.pts = pts;
    f.dts = pts;
    pts += 1024;
  }
  return raw;
}

std::vector<EncodedFrame> EncodeOpus(int sample_rate, int channels, int frames) {
  return EncodeAudio("libopus", sample_rate, channels, frames, nullptr);
}

std::vector<EncodedFrame> EncodeMp3(int sample_rate, int channels, int frames) {
  return EncodeAudio("libmp3lame", sample_rate, channels, frames, nullptr);
}

namespace {

// What a packet of either kind takes from its encoded frame.
MediaPacket FramePacket(const EncodedFrame& frame, AVCodecType type, int stream_index) {
  MediaPacket p;
  p.stream_index = stream_index;
  p.codec_type = type;
  p.data = const_cast<uint8_t*>(frame.data.data());
  p.size = frame.data.size();
  p.pts = frame.pts;
  p.dts = frame.dts;
  p.time_base_num = 1;
  p.time_base_den = frame.time_base_den;
  return p;
}

}  // namespace

MediaPacket VideoPacket(const EncodedFrame& frame, AVCodecType type, int width, int height) {
  MediaPacket p = FramePacket(frame, type, 0);
  p.frame_type = frame.key ? 1 : 2;
  p.width = width;
  p.height = height;
  return p;
}

MediaPacket AudioPacket(const EncodedFrame& frame, AVCodecType type, int sample_rate,
                        int channels) {
  MediaPacket p = FramePacket(frame, type, 1);
  p.sample_rate = sample_rate;
  p.channels = channels;
  p.bits_per_sample = 16;
  return p;
}

const StreamProbe* FileProbe::Find(int media_type) const {
  for (const StreamProbe& s : streams) {
    if (s.media_type == media_type) return &s;
  }
  return nullptr;
}

FileProbe ProbeFile(const std::string& path, bool decode) {
  FileProbe probe;
  AVFormatContext* fmt = nullptr;
  int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    char text[128];
    av_strerror(r, text, sizeof(text));
    probe.error = text;
    return probe;
  }
  // A closing matroska writer leaves each track's duration in its tags.
  probe.duration_tags = fmt->nb_streams > 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (av_dict_get(fmt->streams[i]->metadata, "DURATION", nullptr, 0) == nullptr) {
      probe.duration_tags = false;
    }
  }
  r = avformat_find_stream_info(fmt, nullptr);
  if (r < 0) {
    probe.error = "no stream info";
    avformat_close_input(&fmt);
    return probe;
  }
  probe.opened = true;
  if (fmt->duration != AV_NOPTS_VALUE &&
      fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    probe.header_duration_s = static_cast<double>(fmt->duration) / AV_TIME_BASE;
  }
  std::vector<AVCodecContext*> decoders(fmt->nb_streams, nullptr);
  std::vector<int64_t> first(fmt->nb_streams, AV_NOPTS_VALUE);
  std::vector<int64_t> end(fmt->nb_streams, AV_NOPTS_VALUE);
  probe.streams.resize(fmt->nb_streams);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    StreamProbe& s = probe.streams[i];
    s.codec_id = par->codec_id;
    s.media_type = par->codec_type;
    s.width = par->width;
    s.height = par->height;
    s.sample_rate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    if (!decode) continue;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) continue;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, par);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
      avcodec_free_context(&ctx);
      continue;
    }
    decoders[i] = ctx;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&](unsigned index) {
    while (true) {
      const int rr = avcodec_receive_frame(decoders[index], frame);
      if (rr == AVERROR(EAGAIN) || rr == AVERROR_EOF) break;
      if (rr < 0) {
        probe.streams[index].decode_errors++;
        break;
      }
      if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        probe.streams[index].decode_errors++;
      }
      probe.streams[index].decoded_frames++;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    const unsigned index = static_cast<unsigned>(pkt->stream_index);
    if (index < probe.streams.size()) {
      StreamProbe& s = probe.streams[index];
      s.packets++;
      if (pkt->flags & AV_PKT_FLAG_KEY) s.key_packets++;
      const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (t != AV_NOPTS_VALUE) {
        if (first[index] == AV_NOPTS_VALUE || t < first[index]) first[index] = t;
        const int64_t e = t + pkt->duration;
        if (end[index] == AV_NOPTS_VALUE || e > end[index]) end[index] = e;
      }
      if (decoders[index] != nullptr) {
        if (avcodec_send_packet(decoders[index], pkt) < 0) s.decode_errors++;
        receive(index);
      }
    }
    av_packet_unref(pkt);
  }
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (first[i] != AV_NOPTS_VALUE) {
      probe.streams[i].duration_s = static_cast<double>(end[i] - first[i]) *
                                    av_q2d(fmt->streams[i]->time_base);
    }
    if (decoders[i] != nullptr) {
      avcodec_send_packet(decoders[i], nullptr);
      receive(i);
      avcodec_free_context(&decoders[i]);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return probe;
}

namespace {

void RemoveTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat st;
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

std::mutex g_log_mutex;
std::vector<std::pair<int, std::string>> g_log_lines;

void CapturePrinter(int32_t level, const char* text) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_lines.emplace_back(level, text);
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/avcodec_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  // AVCODEC_TEST_KEEP=1 leaves the files for a look.
  const char* keep = std::getenv("AVCODEC_TEST_KEEP");
  if (!path_.empty() && (keep == nullptr || *keep != '1')) RemoveTree(path_);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

LogCapture::LogCapture() {
  Clear();
  SetLogPrinter(CapturePrinter);
}

LogCapture::~LogCapture() { SetLogPrinter(nullptr); }

std::vector<std::pair<int, std::string>> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_log_lines;
}

bool LogCapture::Contains(const std::string& text, int level) const {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  for (const auto& line : g_log_lines) {
    if ((level < 0 || line.first == level) && line.second.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_lines.clear();
}

std::vector<std::pair<int64_t, int64_t>> PacketTimesMs(const std::string& path) {
  std::vector<std::pair<int64_t, int64_t>> out;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) != 0) return out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(in, pkt) >= 0) {
    const AVRational tb = in->streams[pkt->stream_index]->time_base;
    out.emplace_back(av_rescale_q(pkt->pts, tb, AVRational{1, 1000}), av_rescale_q(pkt->dts, tb, AVRational{1, 1000}));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&in);
  return out;
}

}  // namespace test
}  // namespace avcodec
}  // namespace tavro
