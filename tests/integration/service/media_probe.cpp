#include "media_probe.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

namespace service_test {

namespace {

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;

// A TS file is read as one, as a playlist's player does: FFmpeg's content
// probe does not take a TS file of fewer than ten packets (a segment of a
// few audio frames) for one.
bool is_ts(const std::string& path) { return path.size() > 3 && path.compare(path.size() - 3, 3, ".ts") == 0; }

const AVInputFormat* forced_format(const std::string& path) {
  return is_ts(path) ? av_find_input_format("mpegts") : nullptr;
}

Input open_input(const std::string& path, std::string* error) {
  // Estimates and warnings about the files are the tests' business.
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), forced_format(path), nullptr) < 0) {
    *error = "cannot open " + path;
    return nullptr;
  }
  Input input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) {
    *error = "no stream information in " + path;
    return nullptr;
  }
  return input;
}

Codec open_decoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  Codec ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// The messages of the probe under way.
std::vector<std::string>* g_messages = nullptr;

void take_message(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING || g_messages == nullptr) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
  g_messages->push_back(line);
}

// Collects FFmpeg's messages into `out` for its lifetime.
struct MessageCapture {
  explicit MessageCapture(std::vector<std::string>* out) {
    g_messages = out;
    av_log_set_callback(take_message);
  }
  ~MessageCapture() {
    av_log_set_callback(av_log_default_callback);
    g_messages = nullptr;
  }
};

}  // namespace

const ProbedStream* ProbedFile::find(const std::string& type) const {
  for (const ProbedStream& s : streams) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

ProbedFile probe_media(const std::string& path) {
  ProbedFile out;
  const MessageCapture capture(&out.messages);
  Input input = open_input(path, &out.error);
  if (!input) return out;
  out.opened = true;
  // A duration guessed from the bit rate is not one the file holds.
  if (input->duration != AV_NOPTS_VALUE && input->duration > 0 &&
      input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
    out.header_duration_s = static_cast<double>(input->duration) / AV_TIME_BASE;
  const unsigned n = input->nb_streams;
  std::vector<Codec> decoders(n);
  std::vector<int64_t> first(n, AV_NOPTS_VALUE), end(n, AV_NOPTS_VALUE),
      last_dts(n, AV_NOPTS_VALUE);
  for (unsigned i = 0; i < n; ++i) {
    const AVStream* st = input->streams[i];
    ProbedStream s;
    const char* type = av_get_media_type_string(st->codecpar->codec_type);
    s.type = type != nullptr ? type : "";
    s.codec = avcodec_get_name(st->codecpar->codec_id);
    s.width = st->codecpar->width;
    s.height = st->codecpar->height;
    out.streams.push_back(s);
    decoders[i] = open_decoder(st);
  }
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  auto drain = [&](unsigned i) {
    while (avcodec_receive_frame(decoders[i].get(), frame.get()) == 0) {
      ++out.streams[i].decoded;
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), pkt.get()) >= 0) {
    const unsigned i = static_cast<unsigned>(pkt->stream_index);
    if (i < n) {
      ProbedStream& s = out.streams[i];
      ++s.packets;
      if (pkt->flags & AV_PKT_FLAG_KEY) ++s.key_packets;
      const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (t != AV_NOPTS_VALUE) {
        if (first[i] == AV_NOPTS_VALUE || t < first[i]) first[i] = t;
        const int64_t e = t + std::max<int64_t>(pkt->duration, 0);
        if (end[i] == AV_NOPTS_VALUE || e > end[i]) end[i] = e;
      }
      if (pkt->dts != AV_NOPTS_VALUE) {
        if (last_dts[i] != AV_NOPTS_VALUE && pkt->dts <= last_dts[i]) s.dts_increasing = false;
        last_dts[i] = pkt->dts;
      }
      if (decoders[i]) {
        if (avcodec_send_packet(decoders[i].get(), pkt.get()) < 0) {
          ++s.decode_errors;
        } else {
          drain(i);
        }
      }
    }
    av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; i < n; ++i) {
    if (decoders[i]) {
      avcodec_send_packet(decoders[i].get(), nullptr);
      drain(i);
    }
    if (first[i] != AV_NOPTS_VALUE) {
      out.streams[i].duration_s =
          static_cast<double>(end[i] - first[i]) * av_q2d(input->streams[i]->time_base);
    }
  }
  return out;
}

bool sample_picture(const std::string& path, double at_s,
                    const std::vector<std::pair<int, int>>& at, std::vector<Yuv>* out) {
  std::string error;
  Input input = open_input(path, &error);
  if (!input) return false;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  const AVStream* st = input->streams[index];
  Codec dec = open_decoder(st);
  if (!dec) return false;
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  int64_t start = AV_NOPTS_VALUE;
  auto take = [&]() -> bool {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      const int64_t t = frame->best_effort_timestamp;
      if (start == AV_NOPTS_VALUE && t != AV_NOPTS_VALUE) start = t;
      const double s =
          t == AV_NOPTS_VALUE ? 0 : static_cast<double>(t - start) * av_q2d(st->time_base);
      if (s + 1e-6 >= at_s && frame->format == AV_PIX_FMT_YUV420P) {
        out->clear();
        for (const auto& p : at) {
          Yuv c;
          long sy = 0, su = 0, sv = 0;
          int count = 0;
          for (int dy = 0; dy < 8; ++dy) {
            for (int dx = 0; dx < 8; ++dx) {
              const int x = p.first + dx, y = p.second + dy;
              if (x >= frame->width || y >= frame->height) continue;
              sy += frame->data[0][y * frame->linesize[0] + x];
              su += frame->data[1][(y / 2) * frame->linesize[1] + x / 2];
              sv += frame->data[2][(y / 2) * frame->linesize[2] + x / 2];
              ++count;
            }
          }
          if (count > 0) {
            c.y = static_cast<int>(sy / count);
            c.u = static_cast<int>(su / count);
            c.v = static_cast<int>(sv / count);
          }
          out->push_back(c);
        }
        av_frame_unref(frame.get());
        return true;
      }
      av_frame_unref(frame.get());
    }
    return false;
  };
  while (av_read_frame(input.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index && avcodec_send_packet(dec.get(), pkt.get()) == 0 && take()) {
      av_packet_unref(pkt.get());
      return true;
    }
    av_packet_unref(pkt.get());
  }
  avcodec_send_packet(dec.get(), nullptr);
  return take();
}

bool for_each_picture(const std::string& path,
                      const std::function<void(const uint8_t*, int, int, int, double)>& visit) {
  std::string error;
  Input input = open_input(path, &error);
  if (!input) return false;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  const AVStream* st = input->streams[index];
  Codec dec = open_decoder(st);
  if (!dec) return false;
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  int64_t start = AV_NOPTS_VALUE;
  auto take = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      const int64_t t = frame->best_effort_timestamp;
      if (start == AV_NOPTS_VALUE && t != AV_NOPTS_VALUE) start = t;
      const double s = t == AV_NOPTS_VALUE ? 0 : static_cast<double>(t - start) * av_q2d(st->time_base);
      visit(frame->data[0], frame->linesize[0], frame->width, frame->height, s);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index && avcodec_send_packet(dec.get(), pkt.get()) == 0) take();
    av_packet_unref(pkt.get());
  }
  avcodec_send_packet(dec.get(), nullptr);
  take();
  return true;
}

double find_marker_s(const std::string& path, const std::string& type, double level) {
  std::string error;
  Input input = open_input(path, &error);
  if (!input) return -1;
  const AVMediaType media = type == "audio" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
  const int index = av_find_best_stream(input.get(), media, -1, -1, nullptr, 0);
  if (index < 0) return -1;
  const AVStream* st = input->streams[index];
  Codec dec = open_decoder(st);
  if (!dec) return -1;
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  const double tb = av_q2d(st->time_base);
  int64_t start = st->start_time;
  double found = -1;
  // Audio samples are counted from the first frame, so a file without
  // time stamps on every frame still gives the sample-exact position.
  double audio_at = -1;
  auto take = [&]() {
    while (found < 0 && avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      const int64_t t = frame->best_effort_timestamp;
      if (start == AV_NOPTS_VALUE && t != AV_NOPTS_VALUE) start = t;
      const double frame_s =
          t == AV_NOPTS_VALUE || start == AV_NOPTS_VALUE ? 0 : static_cast<double>(t - start) * tb;
      if (media == AVMEDIA_TYPE_VIDEO) {
        double sum = 0;
        for (int y = 0; y < frame->height; ++y) {
          const uint8_t* row = frame->data[0] + y * frame->linesize[0];
          for (int x = 0; x < frame->width; ++x) sum += row[x];
        }
        const double mean = sum / std::max(1, frame->width * frame->height);
        if (mean >= level) found = frame_s;
      } else if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT) {
        if (audio_at < 0) audio_at = frame_s;
        const int rate = frame->sample_rate;
        const int block = std::max(1, rate / 500);
        const int stride = frame->format == AV_SAMPLE_FMT_FLT ? frame->ch_layout.nb_channels : 1;
        const float* samples = reinterpret_cast<const float*>(frame->data[0]);
        for (int b = 0; b + block <= frame->nb_samples && found < 0; b += block) {
          double power = 0;
          for (int i = b; i < b + block; ++i) {
            const double v = samples[i * stride];
            power += v * v;
          }
          if (std::sqrt(power / block) >= level) found = audio_at + static_cast<double>(b) / rate;
        }
        audio_at += static_cast<double>(frame->nb_samples) / rate;
      }
      av_frame_unref(frame.get());
    }
  };
  while (found < 0 && av_read_frame(input.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index && avcodec_send_packet(dec.get(), pkt.get()) == 0) take();
    av_packet_unref(pkt.get());
  }
  if (found < 0) {
    avcodec_send_packet(dec.get(), nullptr);
    take();
  }
  return found;
}

std::vector<std::string> remux_messages(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const std::string command =
      "ffmpeg -hide_banner -nostdin -v warning " + std::string(is_ts(path) ? "-f mpegts " : "") + "-i " + quoted +
      " -c copy -f null - 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return {"cannot run ffmpeg"};
  std::vector<std::string> said;
  char line[1024];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    const std::string text(line);
    const size_t end = text.find_last_not_of("\r\n");
    if (end != std::string::npos) said.push_back(text.substr(0, end + 1));
  }
  const int status = pclose(out);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    said.push_back("cannot run ffmpeg");
  } else if (WEXITSTATUS(status) != 0) {
    said.push_back("ffmpeg ended with status " + std::to_string(WEXITSTATUS(status)));
  }
  return said;
}

std::vector<std::string> remux_dts_complaints(const std::string& path) {
  std::vector<std::string> said;
  for (const std::string& text : remux_messages(path)) {
    if (text == "cannot run ffmpeg" || text.find("non monotonically increasing dts") != std::string::npos ||
        text.find("Non-monotonous DTS") != std::string::npos) {
      said.push_back(text);
    }
  }
  return said;
}

std::vector<std::string> file_complaints(const std::string& path) {
  std::vector<std::string> said;
  const ProbedFile probed = probe_media(path);
  if (!probed.opened) return {"does not open: " + probed.error};
  for (size_t i = 0; i < probed.streams.size(); ++i) {
    const ProbedStream& s = probed.streams[i];
    if (!s.dts_increasing) said.push_back("stream " + std::to_string(i) + " (" + s.type + "): decoding times not rising");
    if (s.packets == 0) said.push_back("stream " + std::to_string(i) + " (" + s.type + "): no packets");
  }
  for (const std::string& m : remux_messages(path)) {
    // Said of files FFmpeg reads whole and right: every raw ADTS or MP3
    // stream (the format stores no duration) and a TS file too short for
    // its packet-size guess (a segment of a few audio frames).
    if (m.find("Estimating duration from bitrate") != std::string::npos ||
        m.find("Could not detect TS packet size, defaulting to non-FEC/DVHS") != std::string::npos)
      continue;
    said.push_back("remux: " + m);
  }
  return said;
}

std::vector<StreamSpan> stream_spans(const std::string& path) {
  std::string error;
  Input input = open_input(path, &error);
  if (!input) return {};
  std::vector<StreamSpan> spans(input->nb_streams);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const char* type = av_get_media_type_string(input->streams[i]->codecpar->codec_type);
    spans[i].type = type != nullptr ? type : "";
  }
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const unsigned i = static_cast<unsigned>(packet->stream_index);
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (i < spans.size() && ts != AV_NOPTS_VALUE) {
      StreamSpan& s = spans[i];
      const double tb = av_q2d(input->streams[i]->time_base);
      const double start = ts * tb;
      const double end = (ts + packet->duration) * tb;
      if (s.packets == 0 || start < s.start_s) s.start_s = start;
      if (s.packets == 0 || end > s.end_s) s.end_s = end;
      ++s.packets;
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) ++s.corrupt;
    }
    av_packet_unref(packet.get());
  }
  return spans;
}

int seek_index_entries(const std::string& path) {
  std::string error;
  Input input = open_input(path, &error);
  if (!input) return -1;
  // A start seek reads nothing past the first cluster; an index read from
  // the file holds every key frame.
  if (av_seek_frame(input.get(), -1, 0, AVSEEK_FLAG_BACKWARD) < 0) return 0;
  int entries = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    entries += avformat_index_get_entries_count(input->streams[i]);
  }
  return entries;
}

std::string guessed_format(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return std::string();
  const std::string name = fmt->iformat->name;
  avformat_close_input(&fmt);
  return name;
}

std::vector<std::string> files_in(const std::string& dir, const std::string& prefix,
                                  const std::string& suffix) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < prefix.size() + suffix.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    struct stat st;
    const std::string path = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string user_info_text(const std::string& folder, uint32_t uid) {
  std::string text;
  for (const std::string& name : files_in(folder, "uid_" + std::to_string(uid) + "_", ".txt")) {
    std::ifstream in(folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace service_test
