#include "tools/capture_rtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}
#include <opus/opus.h>

namespace tavro {
namespace tools {
namespace {

using namespace rtc::protocol;

constexpr size_t kRtpHeader = 12;
constexpr int kVideoPayloadType = 96, kAudioPayloadType = 111;

bool isRtp(const std::string& b) { return b.size() > kRtpHeader && (static_cast<uint8_t>(b[0]) >> 6) == 2; }
int payloadTypeOf(const std::string& b) { return static_cast<uint8_t>(b[1]) & 0x7F; }
bool markerOf(const std::string& b) { return (static_cast<uint8_t>(b[1]) & 0x80) != 0; }
uint16_t seqOf(const std::string& b) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[2]) << 8) | static_cast<uint8_t>(b[3]));
}
uint32_t timestampOf(const std::string& b) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + 4, 4);
  return ntohl(v);
}

// The payload of an RTP packet: after its CSRCs and header extension, less
// its padding; false when the lengths do not fit.
bool rtpPayload(const std::string& b, size_t* from, size_t* to) {
  if (!isRtp(b)) return false;
  size_t at = kRtpHeader + 4 * (static_cast<uint8_t>(b[0]) & 0x0F);
  if ((static_cast<uint8_t>(b[0]) & 0x10) != 0) {
    if (b.size() < at + 4) return false;
    at += 4 + 4 * ((static_cast<uint8_t>(b[at + 2]) << 8) | static_cast<uint8_t>(b[at + 3]));
  }
  size_t end = b.size();
  if ((static_cast<uint8_t>(b[0]) & 0x20) != 0) {
    const size_t pad = static_cast<uint8_t>(b.back());
    if (pad > end) return false;
    end -= pad;
  }
  if (at > end) return false;
  *from = at;
  *to = end;
  return true;
}

// The engine's codec byte of Opus audio frames.
constexpr uint8_t kOpusCodec = 120;
// The engine's generic video payload: one byte ahead of the frame's bytes,
// these its bits.
constexpr uint8_t kGenericKey = 0x01, kGenericFirst = 0x02;

using FrameAt = RtpFrame;

// What libavformat's RTP muxer writes, one datagram per flush.
int collect(void* opaque, uint8_t* buf, int size) {
  static_cast<std::vector<std::string>*>(opaque)->emplace_back(reinterpret_cast<const char*>(buf),
                                                                static_cast<size_t>(size));
  return size;
}

// An RTP muxer of one stream into `out` (or for its SDP only, without
// output); nullptr on failure.
AVFormatContext* rtpMuxer(AVCodecID codec, int payloadType, const std::string& url,
                          std::vector<std::string>* out, const RtpMuxOptions& options = RtpMuxOptions()) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "rtp", url.c_str()) < 0 || oc == nullptr) return nullptr;
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (st == nullptr) {
    avformat_free_context(oc);
    return nullptr;
  }
  AVCodecParameters* par = st->codecpar;
  par->codec_id = codec;
  if (codec == AV_CODEC_ID_OPUS) {
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->sample_rate = 48000;
    av_channel_layout_default(&par->ch_layout, options.channels);
    st->time_base = AVRational{1, 48000};
  } else if (codec == AV_CODEC_ID_ADPCM_G722) {
    // The muxer stamps it at 8 kHz, as RTP has it.
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->sample_rate = 16000;
    av_channel_layout_default(&par->ch_layout, 1);
    st->time_base = AVRational{1, 16000};
  } else {
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    st->time_base = AVRational{1, 90000};
  }
  av_opt_set_int(oc->priv_data, "payload_type", payloadType, 0);
  // The receiver paces itself by the packets; no sender reports.
  av_opt_set(oc->priv_data, "rtpflags", options.h264Mode0 ? "skip_rtcp+h264_mode0" : "skip_rtcp", 0);
  if (out != nullptr) {
    constexpr int kBuffer = 2048;
    auto* buf = static_cast<uint8_t*>(av_malloc(kBuffer));
    oc->pb = avio_alloc_context(buf, kBuffer, 1, out, nullptr, &collect, nullptr);
    if (oc->pb == nullptr) {
      av_free(buf);
      avformat_free_context(oc);
      return nullptr;
    }
    oc->pb->max_packet_size = options.maxPacket;
  }
  return oc;
}

void freeMuxer(AVFormatContext* oc) {
  if (oc == nullptr) return;
  if (oc->pb != nullptr) {
    av_freep(&oc->pb->buffer);
    avio_context_free(&oc->pb);
  }
  avformat_free_context(oc);
}

// The picture size of the first key frame's SPS, by libavcodec's parser.
bool pictureSize(const std::vector<FrameAt>& frames, int* width, int* height) {
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  // Each buffer is one whole picture: no waiting for the next one's start.
  if (parser != nullptr) parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  bool found = false;
  for (const FrameAt& f : frames) {
    if (!f.key || parser == nullptr || ctx == nullptr) continue;
    uint8_t* data = nullptr;
    int size = 0;
    av_parser_parse2(parser, ctx, &data, &size, reinterpret_cast<const uint8_t*>(f.bytes.data()),
                     static_cast<int>(f.bytes.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (parser->width > 0 && parser->height > 0) {
      *width = parser->width;
      *height = parser->height;
      found = true;
      break;
    }
  }
  if (parser != nullptr) av_parser_close(parser);
  avcodec_free_context(&ctx);
  return found;
}

bool packetise(AVCodecID codec, int clock, const std::vector<FrameAt>& frames, int payloadType, RtpStream* out,
               std::string* why, const RtpMuxOptions& options = RtpMuxOptions()) {
  std::vector<std::string> datagrams;
  AVFormatContext* oc = rtpMuxer(codec, payloadType, "rtp://127.0.0.1:9", &datagrams, options);
  if (oc != nullptr && options.width > 0) {
    oc->streams[0]->codecpar->width = options.width;
    oc->streams[0]->codecpar->height = options.height;
  } else if (oc != nullptr && codec == AV_CODEC_ID_H264 &&
             !pictureSize(frames, &oc->streams[0]->codecpar->width, &oc->streams[0]->codecpar->height)) {
    freeMuxer(oc);
    *why = "the capture's H.264 names no picture size";
    return false;
  }
  if (oc == nullptr || avformat_write_header(oc, nullptr) < 0) {
    freeMuxer(oc);
    *why = std::string("libavformat's RTP muxer refused ") + avcodec_get_name(codec);
    return false;
  }
  AVPacket* pkt = av_packet_alloc();
  const AVRational tb = oc->streams[0]->time_base;
  bool ok = pkt != nullptr;
  int index = 0;
  for (const FrameAt& f : frames) {
    if (!ok || av_new_packet(pkt, static_cast<int>(f.bytes.size())) < 0) {
      ok = false;
      break;
    }
    std::memcpy(pkt->data, f.bytes.data(), f.bytes.size());
    pkt->pts = av_rescale_q(f.pts, AVRational{1, clock}, tb);
    pkt->dts = f.dts == RtpFrame::kNoDts ? pkt->pts : av_rescale_q(f.dts, AVRational{1, clock}, tb);
    if (f.key) pkt->flags |= AV_PKT_FLAG_KEY;
    const size_t before = datagrams.size();
    ok = av_write_frame(oc, pkt) >= 0;
    av_packet_unref(pkt);
    for (size_t i = before; i < datagrams.size(); ++i) out->packets.push_back({f.atMs, std::move(datagrams[i]), index});
    ++out->frames;
    ++index;
  }
  av_packet_free(&pkt);
  av_write_trailer(oc);
  freeMuxer(oc);
  if (!ok) *why = std::string("libavformat's RTP muxer failed on a frame of ") + avcodec_get_name(codec);
  out->payloadType = payloadType;
  return ok;
}

// The access units of the engine's generic video RTP of one payload type:
// a picture's packets by sequence number, each less its generic byte, the
// zero tail of the last chunk cut. A picture missing a packet is left out.
std::vector<FrameAt> accessUnits(const std::vector<RtpDatagram>& packets, int payloadType, int64_t* incomplete) {
  struct Picture {
    int64_t atMs = -1;
    std::map<int32_t, const std::string*> bySeq;  // seq relative to the first seen
    uint16_t firstSeq = 0;
  };
  std::map<int64_t, Picture> pictures;  // by unwrapped timestamp
  int64_t unwrapped = 0;
  uint32_t last = 0;
  bool any = false;
  for (const RtpDatagram& d : packets) {
    if (payloadTypeOf(d.bytes) != payloadType) continue;
    const uint32_t ts = timestampOf(d.bytes);
    unwrapped = any ? unwrapped + static_cast<int32_t>(ts - last) : 0;
    last = ts;
    any = true;
    Picture& p = pictures[unwrapped];
    if (p.atMs < 0) {
      p.atMs = d.atMs;
      p.firstSeq = seqOf(d.bytes);
    }
    p.bySeq[static_cast<int16_t>(seqOf(d.bytes) - p.firstSeq)] = &d.bytes;
  }
  std::vector<FrameAt> out;
  const int64_t first = pictures.empty() ? 0 : pictures.begin()->first;
  for (const auto& kv : pictures) {
    const Picture& p = kv.second;
    std::string bytes;
    bool whole = true, key = false;
    int32_t expect = p.bySeq.begin()->first;
    for (const auto& part : p.bySeq) {
      size_t from = 0, to = 0;
      const std::string& b = *part.second;
      if (part.first != expect++ || !rtpPayload(b, &from, &to) || from == to) {
        whole = false;
        break;
      }
      const uint8_t generic = static_cast<uint8_t>(b[from]);
      if (part.first == p.bySeq.begin()->first) {
        whole = (generic & kGenericFirst) != 0;
        key = (generic & kGenericKey) != 0;
      }
      bytes.append(b, from + 1, to - from - 1);
    }
    whole = whole && markerOf(*p.bySeq.rbegin()->second);
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    if (!whole || bytes.empty()) {
      ++*incomplete;
      continue;
    }
    out.push_back({p.atMs, kv.first - first, std::move(bytes), key});
  }
  return out;
}

// The Opus frames of a packet's payload: a flag byte, a level byte, then
// the frame count in the high nibble of the third; one frame follows at
// once, several each behind a length byte.
bool opusFrames(const std::string& payload, std::vector<std::string>* frames) {
  if (payload.size() < 3) return false;
  const int count = static_cast<uint8_t>(payload[2]) >> 4;
  if (count == 1) {
    frames->push_back(payload.substr(3));
    return payload.size() > 3;
  }
  size_t at = 3;
  for (int i = 0; i < count; ++i) {
    if (at >= payload.size()) return false;
    const size_t n = static_cast<uint8_t>(payload[at]);
    if (at + 1 + n > payload.size()) return false;
    frames->push_back(payload.substr(at + 1, n));
    at += 1 + n;
  }
  return count > 0;
}

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool PacketiseRtp(const std::string& codec, int clock, const std::vector<RtpFrame>& frames, int payloadType,
                  const RtpMuxOptions& options, RtpStream* out, std::string* why) {
  const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codec.c_str());
  if (d == nullptr) {
    *why = "no codec " + codec;
    return false;
  }
  return packetise(d->id, clock, frames, payloadType, out, why, options);
}

bool ReadRtp(const std::string& datagram, uint16_t* seq, uint32_t* ts, size_t* from, size_t* to) {
  if (!rtpPayload(datagram, from, to)) return false;
  *seq = seqOf(datagram);
  *ts = timestampOf(datagram);
  return true;
}

bool RtpFromCapture(const SenderCapture& capture, CaptureRtp* out, std::string* why) {
  CaptureRtp rtp;
  std::map<int, size_t> videoTypes;  // payload type -> packets
  std::vector<RtpDatagram> video;
  std::set<uint16_t> videoSeqs;
  struct Audio {
    int64_t atMs;
    uint32_t mediaTs;
    std::string frame;
  };
  std::vector<Audio> audio;
  int otherCodec = -1;
  int64_t unreadable = 0;
  // A frame sent again (redundancy, retransmission) is sent once.
  ForEachAudioFrame(capture, [&](int64_t atMs, uint8_t codec, uint32_t mediaTs, const std::string& payload) {
    if (codec != kOpusCodec) {
      otherCodec = codec;
      return;
    }
    std::vector<std::string> frames;
    if (!opusFrames(payload, &frames) || frames.size() != 1) {
      ++unreadable;
      return;
    }
    audio.push_back({atMs, mediaTs, std::move(frames[0])});
  });
  for (const SenderCapture::Datagram& d : capture.datagrams) {
    uint16_t service = 0, uri = 0;
    if (!commons::peek_header(d.bytes.data(), d.bytes.size(), &service, &uri)) continue;
    if (uri == PVideoData4::kUri) {
      PVideoData4 v;
      if (!commons::unpack_whole(d.bytes.data(), d.bytes.size(), v) || !isRtp(v.payload)) continue;
      if (!videoSeqs.insert(seqOf(v.payload)).second) continue;
      ++videoTypes[payloadTypeOf(v.payload)];
      video.push_back({d.atMs, std::move(v.payload)});
    }
  }
  if (videoTypes.empty()) {
    *why = "the capture holds no video RTP";
    return false;
  }
  // The pictures' type is the one most packets carry; the rest is parity.
  const int pictures = std::max_element(videoTypes.begin(), videoTypes.end(), [](const auto& a, const auto& b) {
                         return a.second < b.second;
                       })->first;
  int64_t incomplete = 0;
  const std::vector<FrameAt> units = accessUnits(video, pictures, &incomplete);
  if (units.empty() || incomplete * 100 > static_cast<int64_t>(units.size())) {
    *why = "the capture's pictures are not whole (" + std::to_string(incomplete) + " of " +
           std::to_string(units.size() + incomplete) + ")";
    return false;
  }
  if (audio.empty() || unreadable * 100 > static_cast<int64_t>(audio.size())) {
    *why = otherCodec >= 0 ? "the capture's audio is codec " + std::to_string(otherCodec) + ", not Opus"
                           : "the capture holds no readable Opus";
    return false;
  }
  // The frames' stamps are in the encoder's clock; the RTP clock of Opus
  // is 48 kHz: the step between frames against a frame's length says which.
  std::map<uint32_t, int> steps;
  for (size_t i = 1; i < audio.size(); ++i) ++steps[audio[i].mediaTs - audio[i - 1].mediaTs];
  const uint32_t step = std::max_element(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                        })->first;
  const int samples48 = opus_packet_get_nb_samples(reinterpret_cast<const unsigned char*>(audio[0].frame.data()),
                                                   static_cast<opus_int32>(audio[0].frame.size()), 48000);
  if (steps.empty() || step == 0 || samples48 <= 0 || (48000LL * step) % samples48 != 0) {
    *why = "the capture's Opus stamps have no clock";
    return false;
  }
  const int clock = static_cast<int>(48000LL * step / samples48);
  std::vector<FrameAt> frames;
  int64_t unwrapped = 0;
  for (size_t i = 0; i < audio.size(); ++i) {
    if (i > 0) unwrapped += static_cast<int32_t>(audio[i].mediaTs - audio[i - 1].mediaTs);
    frames.push_back({audio[i].atMs, unwrapped, std::move(audio[i].frame), true});
  }
  // Sent in time order: a frame sent again late came first in its place.
  std::stable_sort(frames.begin(), frames.end(), [](const FrameAt& a, const FrameAt& b) { return a.pts < b.pts; });
  if (!packetise(AV_CODEC_ID_H264, 90000, units, kVideoPayloadType, &rtp.video, why) ||
      !packetise(AV_CODEC_ID_OPUS, clock, frames, kAudioPayloadType, &rtp.audio, why))
    return false;
  rtp.audioClock = clock;
  *out = std::move(rtp);
  return true;
}

std::string SdpFor(const CaptureRtp& rtp, int videoPort, int audioPort) {
  const bool audio = rtp.audio.payloadType >= 0;
  AVFormatContext* contexts[2] = {
      rtpMuxer(AV_CODEC_ID_H264, rtp.video.payloadType, "rtp://127.0.0.1:" + std::to_string(videoPort), nullptr),
      audio ? rtpMuxer(AV_CODEC_ID_OPUS, rtp.audio.payloadType, "rtp://127.0.0.1:" + std::to_string(audioPort),
                       nullptr)
            : nullptr};
  std::string sdp;
  if (contexts[0] != nullptr && (!audio || contexts[1] != nullptr)) {
    char buf[4096];
    if (av_sdp_create(contexts, audio ? 2 : 1, buf, sizeof buf) == 0) sdp = buf;
  }
  freeMuxer(contexts[0]);
  freeMuxer(contexts[1]);
  return sdp;
}

std::vector<int> ParseCpuList(const std::string& list) {
  std::vector<int> cpus;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const long a = std::strtol(item.c_str(), &end, 10);
    long b = a;
    if (end == item.c_str() || a < 0) return {};
    if (*end == '-') {
      const char* from = end + 1;
      b = std::strtol(from, &end, 10);
      if (end == from || b < a) return {};
    }
    if (*end != '\0' || b >= CPU_SETSIZE) return {};
    for (long c = a; c <= b; ++c) cpus.push_back(static_cast<int>(c));
  }
  return cpus;
}

RtpReplay::RtpReplay(std::vector<const CaptureRtp*> users, int basePort)
    : streams_(std::move(users)),
      users_(static_cast<int>(streams_.size())),
      basePort_(basePort),
      pictures_(streams_.size()),
      audioFrames_(streams_.size()) {}

RtpReplay::~RtpReplay() {
  stop();
  if (fd_ >= 0) ::close(fd_);
}

bool RtpReplay::start(const std::vector<int>& cpus, Listens listens) {
  if (thread_.joinable()) return false;
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  cpus_ = cpus;
  listens_ = std::move(listens);
  stop_ = false;
  running_ = true;
  thread_ = std::thread(&RtpReplay::run, this);
  return true;
}

void RtpReplay::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

int64_t RtpReplay::picturesSent(int user) const {
  return user >= 0 && user < users_ ? pictures_[static_cast<size_t>(user)].load() : 0;
}

int64_t RtpReplay::audioFramesSent(int user) const {
  return user >= 0 && user < users_ ? audioFrames_[static_cast<size_t>(user)].load() : 0;
}

void RtpReplay::run() {
  pthread_setname_np(pthread_self(), "rtp_replay");
  if (!cpus_.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus_) CPU_SET(c, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  }
  // The same policy as the channel's replay senders, where allowed.
  sched_param p{};
  p.sched_priority = sched_get_priority_min(SCHED_RR) + 1;
  pthread_setschedparam(pthread_self(), SCHED_RR, &p);

  // One list of both streams in send order per stream; each user walks its own.
  struct Item {
    int64_t atMs;
    const std::string* bytes;
    bool video;
  };
  std::map<const CaptureRtp*, std::vector<Item>> lists;
  for (const CaptureRtp* rtp : streams_) {
    std::vector<Item>& items = lists[rtp];
    if (!items.empty() || rtp == nullptr) continue;
    for (const RtpDatagram& d : rtp->video.packets) items.push_back({d.atMs, &d.bytes, true});
    for (const RtpDatagram& d : rtp->audio.packets) items.push_back({d.atMs, &d.bytes, false});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.atMs < b.atMs; });
  }
  std::vector<const std::vector<Item>*> of(static_cast<size_t>(users_));
  for (int u = 0; u < users_; ++u) of[static_cast<size_t>(u)] = &lists[streams_[static_cast<size_t>(u)]];
  std::vector<size_t> next(static_cast<size_t>(users_), 0);
  std::vector<sockaddr_in> to(static_cast<size_t>(users_) * 2);
  for (int u = 0; u < users_; ++u)
    for (int s = 0; s < 2; ++s) {
      sockaddr_in& a = to[static_cast<size_t>(u) * 2 + s];
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(s == 0 ? VideoPort(basePort_, u) : AudioPort(basePort_, u)));
    }
  const int64_t t0 = nowUs();
  // Each user's start; -1 while its receiver does not listen yet.
  std::vector<int64_t> startUs(static_cast<size_t>(users_), -1);
  if (!listens_)
    for (int u = 0; u < users_; ++u)
      startUs[static_cast<size_t>(u)] = t0 + static_cast<int64_t>(u) * kSpreadMs * 1000 / std::max(users_, 1);
  // How often a receiver not listening yet is asked again.
  constexpr int64_t kListenPollUs = 5000;
  bool any = true;
  while (!stop_ && any) {
    const int64_t now = nowUs();
    int64_t wake = now + 20000;
    any = false;
    for (int u = 0; u < users_; ++u) {
      size_t& i = next[static_cast<size_t>(u)];
      const std::vector<Item>& items = *of[static_cast<size_t>(u)];
      if (items.empty()) continue;
      int64_t& begin = startUs[static_cast<size_t>(u)];
      if (begin < 0 && listens_(u)) begin = now;
      if (begin < 0) {
        any = true;
        wake = std::min(wake, now + kListenPollUs);
        continue;
      }
      const int64_t first = items.front().atMs;
      const int64_t at = (now - begin) / 1000 + first;
      while (i < items.size() && items[i].atMs <= at) {
        const Item& it = items[i++];
        const sockaddr_in& a = to[static_cast<size_t>(u) * 2 + (it.video ? 0 : 1)];
        if (::sendto(fd_, it.bytes->data(), it.bytes->size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0)
          ++errors_;
        else if (it.video && markerOf(*it.bytes))
          ++pictures_[static_cast<size_t>(u)];
        else if (!it.video)
          ++audioFrames_[static_cast<size_t>(u)];
      }
      if (i >= items.size()) continue;
      any = true;
      wake = std::min(wake, begin + (items[i].atMs - first) * 1000);
    }
    const int64_t wait = wake - nowUs();
    if (wait > 0) {
      const timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
      nanosleep(&ts, nullptr);
    }
  }
  running_ = false;
}

}  // namespace tools
}  // namespace tavro
