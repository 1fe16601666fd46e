#include "foreign_sender/foreign_sender.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "tools/capture_rtp.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <opus/opus.h>

namespace tavro {
namespace test_support {

using me_test::CodedFrame;
using me_test::StreamCodec;

bool MakeForeignVideo(const ForeignVideoOptions& options, ForeignVideo* out, std::string* why) {
  if (options.parts.empty()) {
    *why = "no pictures";
    return false;
  }
  const StreamCodec codec = options.parts[0].codec;
  // Every picture in decode order: its coded bytes, its presentation slot
  // (90 kHz) and its decode slot.
  std::vector<tools::RtpFrame> frames;
  std::vector<CodedFrame> coded;
  int64_t partStart = 0;  // presentation slots of the parts before
  for (const me_test::StreamOptions& part : options.parts) {
    const std::vector<CodedFrame> made = me_test::EncodeStream(part);
    if (made.empty() || part.codec != codec) {
      *why = "the encoder made nothing of a part";
      return false;
    }
    // Decode slots run behind presentation by the deepest reordering, so
    // that no picture is decoded after it is shown.
    int64_t delay = 0;
    for (size_t i = 0; i < made.size(); ++i) delay = std::max<int64_t>(delay, static_cast<int64_t>(i) - made[i].pts);
    const int64_t step = 90000 / part.fps;
    for (size_t i = 0; i < made.size(); ++i) {
      tools::RtpFrame f;
      f.pts = (partStart + made[i].pts + delay) * step;
      f.dts = (partStart + static_cast<int64_t>(i)) * step;
      f.atMs = f.dts / 90;
      f.bytes.assign(made[i].data.begin(), made[i].data.end());
      f.key = made[i].key;
      frames.push_back(std::move(f));
      coded.push_back(made[i]);
    }
    partStart += static_cast<int64_t>(made.size()) + delay;
  }
  if (options.skipPictures >= static_cast<int>(frames.size())) {
    *why = "every picture skipped";
    return false;
  }
  frames.erase(frames.begin(), frames.begin() + options.skipPictures);
  coded.erase(coded.begin(), coded.begin() + options.skipPictures);
  const int64_t firstMs = frames.front().atMs;
  for (tools::RtpFrame& f : frames) f.atMs -= firstMs;

  tools::RtpStream rtp;
  tools::RtpMuxOptions mux;
  mux.maxPacket = options.maxPacket;
  mux.h264Mode0 = options.h264Mode0;
  mux.width = options.parts[0].width;
  mux.height = options.parts[0].height;
  const bool h264 = codec == StreamCodec::kH264;
  if (!tools::PacketiseRtp(h264 ? "h264" : "vp8", 90000, frames, h264 ? 107 : 100, mux, &rtp, why)) return false;

  std::map<int, int> perFrame;
  for (const tools::RtpDatagram& d : rtp.packets) ++perFrame[d.frame];
  out->envelopes.clear();
  uint16_t seq = 1;
  int index = 0, last = -1;
  for (const tools::RtpDatagram& d : rtp.packets) {
    index = d.frame == last ? index + 1 : 0;
    last = d.frame;
    rtc::protocol::PVideoData4 v;
    v.seq = seq++;
    v.frameId = static_cast<uint32_t>(d.frame + 1);
    v.packetCount = static_cast<uint16_t>(perFrame[d.frame]);
    v.packetIndex = static_cast<uint16_t>(index);
    // Stream type 0 (high); frame type 0 a key frame, 1 another.
    v.streamInfo = static_cast<uint8_t>((frames[static_cast<size_t>(d.frame)].key ? 0 : 1) << 4);
    v.videoInfo3 = options.codecVariant;
    v.payload = d.bytes;
    out->envelopes.push_back({d.atMs, commons::packed_bytes(v)});
    out->lastSendMs = d.atMs;
  }
  // What FFmpeg decodes of the same pictures, from the first key frame sent.
  const auto key = std::find_if(coded.begin(), coded.end(), [](const CodedFrame& f) { return f.key; });
  bool decoded = false;
  out->reference = me_test::DecodeStream(codec, std::vector<CodedFrame>(key, coded.end()), &decoded);
  if (!decoded || out->reference.empty()) {
    *why = "FFmpeg does not decode the pictures sent";
    return false;
  }
  return true;
}

bool WriteForeignVideo(const ForeignVideo& video, const std::string& path) {
  tools::SenderCapture c;
  c.datagrams = video.envelopes;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = tools::SerializeCapture(c);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

namespace {

constexpr int kAudioRate = 48000;
constexpr int kG722Rate = 16000;
constexpr uint8_t kOpusFullBand = 122;  // the envelope's codec byte of 48 kHz Opus
constexpr uint8_t kG722 = 9;            // and of G.722

double sampleAt(const ForeignAudioOptions& options, int64_t n, int rate = kAudioRate) {
  const double t = static_cast<double>(n) / rate;
  for (const ForeignAudioOptions::Tone& tone : options.tones)
    if (t >= tone.fromS && t < tone.toS) return options.level * std::sin(2 * M_PI * tone.hz * t);
  return 0;
}

// The packets libavcodec's libopus (or G.722 encoder) makes of the
// options' signal, each with its presentation stamp (at the codec's rate,
// from the encoder's own start).
bool encodeWithLibavcodec(const ForeignAudioOptions& options, std::vector<tools::RtpFrame>* frames,
                          std::string* why) {
  const char* name = options.g722 ? "g722" : "libopus";
  const int rate = options.g722 ? kG722Rate : kAudioRate;
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  AVCodecContext* ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (ctx == nullptr) {
    *why = std::string("no ") + name + " encoder in libavcodec";
    return false;
  }
  ctx->sample_rate = rate;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  const int channels = options.g722 ? 1 : options.channels;
  av_channel_layout_default(&ctx->ch_layout, channels);
  ctx->bit_rate = options.g722 ? 64000 : 32000;
  ctx->time_base = AVRational{1, rate};
  if (!options.g722) {
    av_opt_set(ctx->priv_data, "application", "voip", 0);
    av_opt_set(ctx->priv_data, "vbr", "on", 0);
    // Absent from FFmpeg 5.1's wrapper; taken where a later one has it.
    av_opt_set_int(ctx->priv_data, "dtx", 1, 0);
    av_opt_set_double(ctx->priv_data, "frame_duration", options.frameMs, 0);
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  bool ok = frame != nullptr && pkt != nullptr && avcodec_open2(ctx, codec, nullptr) >= 0;
  if (!ok) *why = std::string("libavcodec's ") + name + " does not open";
  const int64_t total = static_cast<int64_t>(options.seconds * rate);
  const auto drain = [&]() {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      tools::RtpFrame f;
      f.pts = pkt->pts;
      f.bytes.assign(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
      f.key = true;
      frames->push_back(std::move(f));
      av_packet_unref(pkt);
    }
  };
  for (int64_t at = 0; ok && at < total; at += ctx->frame_size) {
    frame->nb_samples = ctx->frame_size;
    frame->format = ctx->sample_fmt;
    frame->sample_rate = rate;
    ok = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) >= 0 && av_frame_get_buffer(frame, 0) >= 0;
    if (!ok) break;
    auto* pcm = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < ctx->frame_size; ++i) {
      const auto v = static_cast<int16_t>(std::lround(32767 * sampleAt(options, at + i, rate)));
      for (int c = 0; c < channels; ++c) pcm[i * channels + c] = v;
    }
    frame->pts = at;
    ok = avcodec_send_frame(ctx, frame) >= 0;
    av_frame_unref(frame);
    drain();
  }
  if (ok && avcodec_send_frame(ctx, nullptr) >= 0) drain();
  if (!ok && why->empty()) *why = std::string("libavcodec's ") + name + " failed on a frame";
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return ok && !frames->empty();
}

// The packets libopus with DTX sends of the options' signal, each with the
// stamp of its first sample (48 kHz).
bool encodeOpusDtx(const ForeignAudioOptions& options, std::vector<tools::RtpFrame>* frames, std::string* why) {
  const int frame = kAudioRate / 1000 * options.frameMs, channels = options.channels;
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(kAudioRate, channels, OPUS_APPLICATION_VOIP, &error);
  if (enc == nullptr) {
    *why = std::string("libopus does not open: ") + opus_strerror(error);
    return false;
  }
  opus_encoder_ctl(enc, OPUS_SET_DTX(1));
  opus_encoder_ctl(enc, OPUS_SET_VBR(1));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  std::vector<opus_int16> pcm(static_cast<size_t>(frame * channels));
  unsigned char out[1500];
  const int64_t total = static_cast<int64_t>(options.seconds * kAudioRate);
  bool ok = true;
  for (int64_t at = 0; ok && at + frame <= total; at += frame) {
    for (int i = 0; i < frame; ++i) {
      const auto v = static_cast<opus_int16>(std::lround(32767 * sampleAt(options, at + i)));
      for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i * channels + c)] = v;
    }
    const int n = opus_encode(enc, pcm.data(), frame, out, sizeof out);
    if (n < 0) {
      *why = std::string("libopus failed on a frame: ") + opus_strerror(n);
      ok = false;
    }
    // Nothing to say: one byte, or two when the packet holds several
    // frames (their count after the first byte), each empty.
    if (!ok || n <= 2) continue;
    tools::RtpFrame f;
    f.pts = at;
    f.bytes.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
    f.key = true;
    frames->push_back(std::move(f));
  }
  opus_encoder_destroy(enc);
  return ok && !frames->empty();
}

}  // namespace

bool MakeForeignAudio(const ForeignAudioOptions& options, std::string* lines, std::string* why) {
  if (!options.g722 && (options.channels < 1 || options.channels > 2)) {
    *why = "Opus of " + std::to_string(options.channels) + " channels";
    return false;
  }
  std::vector<tools::RtpFrame> frames;
  const bool dtx = options.dtx && !options.g722;
  if (!(dtx ? encodeOpusDtx(options, &frames, why) : encodeWithLibavcodec(options, &frames, why))) return false;
  const int rate = options.g722 ? kG722Rate : kAudioRate;
  // Each packet goes when its frame has been captured.
  for (tools::RtpFrame& f : frames) f.atMs = (f.pts - frames.front().pts) * 1000 / rate;
  tools::RtpStream rtp;
  tools::RtpMuxOptions mux;
  if (!options.g722) mux.channels = options.channels;
  if (!tools::PacketiseRtp(options.g722 ? "adpcm_g722" : "opus", rate, frames, options.g722 ? kG722 : 111, mux,
                           &rtp, why))
    return false;
  lines->clear();
  for (const tools::RtpDatagram& d : rtp.packets) {
    uint16_t seq = 0;
    uint32_t ts = 0;
    size_t from = 0, to = 0;
    if (!tools::ReadRtp(d.bytes, &seq, &ts, &from, &to)) {
      *why = "the muxer made a datagram that is no RTP";
      return false;
    }
    // The one-frame envelope: flag byte, level byte, one frame.
    std::string hex = "000010";
    for (size_t i = from; i < to; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(d.bytes[i]));
      hex += b;
    }
    *lines += std::to_string(d.atMs) + " " + std::to_string(seq) + " " +
              std::to_string(options.g722 ? kG722 : kOpusFullBand) + " " +
              std::to_string(ts) + " " + hex + "\n";
  }
  return !lines->empty();
}

}  // namespace test_support
}  // namespace tavro
