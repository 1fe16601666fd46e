// A capture's media as plain RTP: the engine's own chunked H.264 pictures
// come out as standard H.264 RTP holding the same NAL units, its Opus
// frames (behind its three bytes, stamped in the encoder's clock) once
// each in RTP at 48 kHz, and what is not whole or not Opus is refused.
// The replay sends each user's copy to the user's own ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/protocol/media_packets.h"
#include "tools/capture_rtp.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace tavro {
namespace tools {
namespace {

using namespace rtc::protocol;

constexpr uint8_t kOpus = 120, kEnginePt = 107, kParityPt = 44;

// Three 64x48 pictures of libx264, Annex B, the first a key frame.
std::vector<std::string> pictures() {
  std::vector<std::string> out;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return out;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = 64;
  c->height = 48;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 15};
  c->gop_size = 30;
  c->max_b_frames = 0;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  if (avcodec_open2(c, codec, nullptr) == 0) {
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    av_frame_get_buffer(f, 0);
    for (int i = 0; i < 3; ++i) {
      av_frame_make_writable(f);
      for (int y = 0; y < 48; ++y) std::memset(f->data[0] + y * f->linesize[0], (y * 5 + i * 40) & 0xFF, 64);
      std::memset(f->data[1], 128, static_cast<size_t>(f->linesize[1]) * 24);
      std::memset(f->data[2], 128, static_cast<size_t>(f->linesize[2]) * 24);
      f->pts = i;
      avcodec_send_frame(c, f);
      while (avcodec_receive_packet(c, p) == 0) {
        out.emplace_back(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->size));
        av_packet_unref(p);
      }
    }
  }
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return out;
}

// 20 ms Opus frames at 16 kHz, as the engine encodes them.
std::vector<std::string> opusFrames(int n) {
  std::vector<std::string> out;
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  if (enc == nullptr) return out;
  std::vector<opus_int16> pcm(320);
  unsigned char buf[400];
  for (int i = 0; i < n; ++i) {
    for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<opus_int16>(((k + i * 7) % 40) * 300);
    const int len = opus_encode(enc, pcm.data(), 320, buf, sizeof buf);
    if (len > 0) out.emplace_back(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  opus_encoder_destroy(enc);
  return out;
}

// An engine video packet: RTP with a header extension, the generic byte,
// then a chunk of the picture.
SenderCapture::Datagram video(int64_t atMs, uint8_t pt, uint16_t seq, uint32_t ts, bool marker, uint8_t generic,
                              const std::string& chunk) {
  std::string rtp(12, '\0');
  rtp[0] = static_cast<char>(0x90);
  rtp[1] = static_cast<char>((marker ? 0x80 : 0) | pt);
  rtp[2] = static_cast<char>(seq >> 8);
  rtp[3] = static_cast<char>(seq);
  const uint32_t nts = htonl(ts);
  std::memcpy(&rtp[4], &nts, 4);
  rtp += std::string("\xBE\xDE\x00\x01\x40\x00\x00\x00", 8);
  rtp += static_cast<char>(generic);
  rtp += chunk;
  PVideoData4 v;
  v.payload = rtp;
  return {atMs, commons::packed_bytes(v)};
}

SenderCapture::Datagram audio(int64_t atMs, uint8_t codec, const std::vector<std::pair<uint32_t, std::string>>& frames) {
  PAudioData_v3 a;
  for (const auto& f : frames) {
    AudioFrame af;
    af.codec = codec;
    af.mediaTs = f.first;
    af.payload = std::string("\x01\x27\x10", 3) + f.second;
    a.frames.push_back(af);
  }
  return {atMs, commons::packed_bytes(a)};
}

struct Fixture {
  SenderCapture capture;
  std::vector<std::string> pictures, opus;
};

// Picture i at 66 ms i, cut in three chunks (the last with a zero tail),
// one chunk sent twice and a parity packet after each picture; Opus frame
// k at 20 ms k, each packet carrying the one before again.
Fixture fixture(uint8_t audioCodec = kOpus) {
  Fixture f;
  f.pictures = pictures();
  f.opus = opusFrames(6);
  uint16_t seq = 65534;  // wraps inside the first picture
  for (size_t i = 0; i < f.pictures.size(); ++i) {
    const std::string& p = f.pictures[i];
    const size_t third = (p.size() + 2) / 3;
    const uint32_t ts = 0xFFFFF000u + static_cast<uint32_t>(i) * 6000;  // wraps too
    const uint8_t key = i == 0 ? 1 : 0;
    for (size_t c = 0; c < 3; ++c) {
      std::string chunk = p.substr(std::min(p.size(), c * third), third);
      if (c == 2) chunk.append(third - chunk.size(), '\0');
      const int64_t at = 66 * static_cast<int64_t>(i);
      f.capture.datagrams.push_back(video(at, kEnginePt, seq, ts, c == 2, key | (c == 0 ? 2 : 0), chunk));
      if (c == 1) f.capture.datagrams.push_back(video(at + 1, kEnginePt, seq, ts, false, key, chunk));
      ++seq;
    }
    f.capture.datagrams.push_back(video(66 * static_cast<int64_t>(i) + 2, kParityPt, seq++, ts, true, 0, "parity"));
  }
  for (size_t k = 0; k < f.opus.size(); ++k) {
    std::vector<std::pair<uint32_t, std::string>> frames;
    if (k > 0) frames.emplace_back(320 * (k - 1), f.opus[k - 1]);
    frames.emplace_back(320 * k, f.opus[k]);
    f.capture.datagrams.push_back(audio(20 * static_cast<int64_t>(k) + 5, audioCodec, frames));
  }
  std::stable_sort(f.capture.datagrams.begin(), f.capture.datagrams.end(),
                   [](const SenderCapture::Datagram& a, const SenderCapture::Datagram& b) { return a.atMs < b.atMs; });
  return f;
}

// The NAL units of an RFC 6184 stream, Annex B, by RTP timestamp.
std::map<uint32_t, std::string> depacketise(const RtpStream& s) {
  std::map<uint32_t, std::string> out;
  static const std::string start("\0\0\0\1", 4);
  for (const RtpDatagram& d : s.packets) {
    const std::string& b = d.bytes;
    uint32_t ts = 0;
    std::memcpy(&ts, b.data() + 4, 4);
    std::string& au = out[ntohl(ts)];
    const std::string p = b.substr(12);
    const int type = p[0] & 0x1F;
    if (type == 24) {
      for (size_t at = 1; at + 2 <= p.size();) {
        const size_t n = (static_cast<uint8_t>(p[at]) << 8) | static_cast<uint8_t>(p[at + 1]);
        au += start + p.substr(at + 2, n);
        at += 2 + n;
      }
    } else if (type == 28) {
      if (p[1] & 0x80) au += start + static_cast<char>((p[0] & 0xE0) | (p[1] & 0x1F));
      au += p.substr(2);
    } else {
      au += start + p;
    }
  }
  return out;
}

// A picture's NAL units, Annex B with four-byte start codes.
std::string normalised(const std::string& annexB) {
  std::string out;
  size_t at = 0;
  while (at < annexB.size()) {
    const size_t sc = annexB.find(std::string("\0\0\1", 3), at);
    if (sc == std::string::npos) break;
    const size_t body = sc + 3;
    size_t next = annexB.find(std::string("\0\0\1", 3), body);
    size_t end = next == std::string::npos ? annexB.size() : next;
    while (end > body && annexB[end - 1] == '\0') --end;
    out += std::string("\0\0\0\1", 4) + annexB.substr(body, end - body);
    at = next == std::string::npos ? annexB.size() : next;
  }
  return out;
}

TEST(CaptureRtpTest, PicturesAndOpusFramesComeOutOnceEachAsStandardRtp) {
  const Fixture f = fixture();
  ASSERT_EQ(f.pictures.size(), 3u);
  ASSERT_EQ(f.opus.size(), 6u);
  CaptureRtp rtp;
  std::string why;
  ASSERT_TRUE(RtpFromCapture(f.capture, &rtp, &why)) << why;

  EXPECT_EQ(rtp.video.frames, 3);
  const std::map<uint32_t, std::string> units = depacketise(rtp.video);
  ASSERT_EQ(units.size(), 3u);
  size_t i = 0;
  uint32_t first = units.begin()->first;
  for (const auto& u : units) {
    EXPECT_EQ(normalised(u.second), normalised(f.pictures[i])) << "picture " << i;
    // 90 kHz stamps go on across the capture's wrap.
    EXPECT_EQ(u.first - first, 6000u * i);
    ++i;
  }
  // Each picture leaves when the capture sent its first chunk.
  for (const RtpDatagram& d : rtp.video.packets) EXPECT_EQ(d.atMs % 66, 0) << d.atMs;
  for (const RtpDatagram& d : rtp.video.packets) EXPECT_EQ(static_cast<uint8_t>(d.bytes[1]) & 0x7F, 96);

  EXPECT_EQ(rtp.audioClock, 16000);
  ASSERT_EQ(rtp.audio.packets.size(), 6u);
  EXPECT_EQ(rtp.audio.frames, 6);
  uint32_t ts0 = 0;
  for (size_t k = 0; k < rtp.audio.packets.size(); ++k) {
    const std::string& b = rtp.audio.packets[k].bytes;
    ASSERT_GT(b.size(), 12u);
    EXPECT_EQ(static_cast<uint8_t>(b[1]) & 0x7F, 111);
    uint32_t ts = 0;
    std::memcpy(&ts, b.data() + 4, 4);
    ts = ntohl(ts);
    if (k == 0) ts0 = ts;
    EXPECT_EQ(ts - ts0, 960u * k) << "frame " << k;
    EXPECT_EQ(b.substr(12), f.opus[k]) << "frame " << k;
    // At the time of the packet that carried it first.
    EXPECT_EQ(rtp.audio.packets[k].atMs, 20 * static_cast<int64_t>(k) + 5);
  }

  const std::string sdp = SdpFor(rtp, 30000, 30002);
  EXPECT_NE(sdp.find("m=video 30000 RTP/AVP 96"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:96 H264/90000"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("m=audio 30002 RTP/AVP 111"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:111 opus/48000"), std::string::npos) << sdp;

  // Its audio taken out: the video alone.
  rtp.audio = RtpStream{};
  const std::string video = SdpFor(rtp, 30000, 30002);
  EXPECT_NE(video.find("m=video 30000 RTP/AVP 96"), std::string::npos) << video;
  EXPECT_EQ(video.find("m=audio"), std::string::npos) << video;
}

TEST(CaptureRtpTest, WhatIsNotWholeOrNotOpusIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    Fixture f;
    const char* why;
  };
  std::vector<Case> cases;
  cases.push_back({"AAC frames", fixture(100), "not Opus"});
  cases.push_back({"a picture's middle chunk lost", fixture(), "not whole"});
  cases.push_back({"no video", fixture(), "no video"});
  cases.push_back({"no audio", fixture(), "no readable Opus"});
  const auto isVideo = [](const SenderCapture::Datagram& g) {
    uint16_t service = 0, uri = 0;
    return commons::peek_header(g.bytes.data(), g.bytes.size(), &service, &uri) && uri == PVideoData4::kUri;
  };
  auto& lost = cases[1].f.capture.datagrams;
  for (size_t k = 0, seen = 0; k < lost.size(); ++k) {
    if (!isVideo(lost[k]) || ++seen != 7) continue;
    // The second picture's middle chunk (its second video datagram), both copies.
    lost.erase(lost.begin() + static_cast<long>(k), lost.begin() + static_cast<long>(k) + 2);
    break;
  }
  auto& noVideo = cases[2].f.capture.datagrams;
  noVideo.erase(std::remove_if(noVideo.begin(), noVideo.end(), isVideo), noVideo.end());
  auto& noAudio = cases[3].f.capture.datagrams;
  noAudio.erase(std::remove_if(noAudio.begin(), noAudio.end(), [&](const SenderCapture::Datagram& g) { return !isVideo(g); }),
                noAudio.end());
  for (const Case& c : cases) {
    CaptureRtp rtp;
    std::string why;
    EXPECT_FALSE(RtpFromCapture(c.f.capture, &rtp, &why)) << c.what;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
  }
}

TEST(CaptureRtpTest, CpuListsReadAsTasksetTakesThem) {
  const struct {
    const char* list;
    std::vector<int> cpus;
  } rows[] = {{"4,5", {4, 5}}, {"4-6", {4, 5, 6}}, {"2,4-5", {2, 4, 5}}, {"", {}},
              {"x", {}},     {"5-4", {}},        {"3-", {}},           {"-1", {}}};
  for (const auto& r : rows) EXPECT_EQ(ParseCpuList(r.list), r.cpus) << r.list;
}

// Opens socket on 127.0.0.1:port; -1 when it cannot.
int listenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// What arrives on the sockets until `want` datagrams did or 5 s passed,
// each socket's in order of arrival.
std::vector<std::vector<std::string>> receive(const std::vector<int>& fds, size_t want) {
  std::vector<std::vector<std::string>> got(fds.size());
  const auto t0 = std::chrono::steady_clock::now();
  size_t total = 0;
  while (total < want && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    if (::poll(p.data(), p.size(), 200) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!(p[k].revents & POLLIN)) continue;
      char buf[2048];
      const ssize_t n = ::recv(fds[k], buf, sizeof buf, 0);
      if (n > 0) got[k].emplace_back(buf, static_cast<size_t>(n));
      total += n > 0;
    }
  }
  return got;
}

// User u's video and audio, as received on got[2u] and got[2u + 1], are its
// whole stream from the first packet on.
void expectWholeStream(const std::vector<std::vector<std::string>>& got, int u, const CaptureRtp& rtp) {
  ASSERT_EQ(got[2 * u].size(), rtp.video.packets.size()) << "user " << u;
  ASSERT_EQ(got[2 * u + 1].size(), rtp.audio.packets.size()) << "user " << u;
  for (size_t k = 0; k < got[2 * u].size(); ++k) EXPECT_EQ(got[2 * u][k], rtp.video.packets[k].bytes);
  for (size_t k = 0; k < got[2 * u + 1].size(); ++k) EXPECT_EQ(got[2 * u + 1][k], rtp.audio.packets[k].bytes);
}

TEST(CaptureRtpTest, EachUserSendsItsStreamToItsOwnPortsAtTheCapturedPace) {
  const Fixture f = fixture();
  CaptureRtp rtp;
  std::string why;
  ASSERT_TRUE(RtpFromCapture(f.capture, &rtp, &why)) << why;
  constexpr int kBase = 31000, kUsers = 2;
  std::vector<int> fds;
  for (int u = 0; u < kUsers; ++u) {
    fds.push_back(listenOn(VideoPort(kBase, u)));
    fds.push_back(listenOn(AudioPort(kBase, u)));
  }
  for (int fd : fds) ASSERT_GE(fd, 0);
  RtpReplay replay({&rtp, &rtp}, kBase);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(replay.start());
  const auto got = receive(fds, kUsers * (rtp.video.packets.size() + rtp.audio.packets.size()));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  replay.stop();
  for (int fd : fds) ::close(fd);
  for (int u = 0; u < kUsers; ++u) {
    expectWholeStream(got, u, rtp);
    EXPECT_EQ(replay.picturesSent(u), 3);
    EXPECT_EQ(replay.audioFramesSent(u), 6);
  }
  EXPECT_EQ(replay.sendErrors(), 0);
  // The capture spans 132 ms: sent at its pace, not at once.
  EXPECT_GE(took, 0.12);
}

// A receiver that opens after the replay started (as a reference recorder
// opens its inputs one by one) still gets its user's stream from the first
// key frame on, while a user who listens already is not held back.
TEST(CaptureRtpTest, AUserWhoseReceiverListensLateGetsItsStreamFromItsFirstPacket) {
  const Fixture f = fixture();
  CaptureRtp rtp;
  std::string why;
  ASSERT_TRUE(RtpFromCapture(f.capture, &rtp, &why)) << why;
  constexpr int kBase = 31100;
  std::vector<int> fds = {listenOn(VideoPort(kBase, 0)), listenOn(AudioPort(kBase, 0))};
  std::atomic<bool> late{false};
  RtpReplay replay({&rtp, &rtp}, kBase);
  ASSERT_TRUE(replay.start({}, [&late](int u) { return u == 0 || late.load(); }));
  // Longer than the capture's 132 ms: the first user's copy is all sent.
  const auto first = receive(fds, rtp.video.packets.size() + rtp.audio.packets.size());
  expectWholeStream(first, 0, rtp);
  EXPECT_EQ(replay.picturesSent(1), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(replay.picturesSent(1), 0) << "sent before its receiver listened";
  fds.push_back(listenOn(VideoPort(kBase, 1)));
  fds.push_back(listenOn(AudioPort(kBase, 1)));
  for (int fd : fds) ASSERT_GE(fd, 0);
  late = true;
  const auto got = receive(fds, rtp.video.packets.size() + rtp.audio.packets.size());
  replay.stop();
  for (int fd : fds) ::close(fd);
  expectWholeStream(got, 1, rtp);
  EXPECT_EQ(replay.picturesSent(1), 3);
  EXPECT_EQ(replay.sendErrors(), 0);
}

}  // namespace
}  // namespace tools
}  // namespace tavro
