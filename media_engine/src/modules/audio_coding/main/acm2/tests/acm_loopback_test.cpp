// The receive path across threads, a socket and a file: a sender thread
// sends Opus packets of a 1 kHz tone over UDP on loopback with scripted
// loss, a swap and jitter; a receive thread inserts them into the module, a
// 10 ms pull thread plays out, and the per-user stream's audio goes into a
// WAV file that is read back with libavformat.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ICMFile.h"
#include "acm_codec_database.h"
#include "audio_coding_module_impl.h"
#include "media_engine/audio_generators.h"
#include "media_engine/packet_network_model.h"
#include "media_engine/pull_thread.h"
#include "media_engine/rtp_packet_builder.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {
namespace acm2 {
namespace {

constexpr int kLoopbackRate = 48000;
constexpr int kFrame = 960;      // 20 ms
constexpr int kBlock = 480;      // 10 ms
constexpr int kPackets = 360;    // 7.2 s
constexpr uint8_t kOpusFb = 122;
constexpr double kAmplitude = 0.3 * 32767;

class CollectingStream : public ACMAudioFileCallback {
 public:
  int onDecodeAudio(unsigned int, unsigned char, unsigned int channels, unsigned char* pcm,
                    unsigned int length, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_ok_ = channels_ok_ && channels == 1;
    const size_t at = audio_.size();
    audio_.resize(at + length / 2);
    memcpy(audio_.data() + at, pcm, length);
    return 0;
  }
  int onEncodeAudio(unsigned int, unsigned char, unsigned int, unsigned char*,
                    unsigned int) override {
    return 0;
  }
  std::vector<int16_t> audio() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audio_;
  }
  bool channels_ok() const { return channels_ok_; }

 private:
  mutable std::mutex mutex_;
  std::vector<int16_t> audio_;
  bool channels_ok_ = true;
};

std::vector<std::vector<uint8_t>> EncodeTone() {
  TavroRtcOpusEncInst* enc = nullptr;
  std::vector<std::vector<uint8_t>> packets;
  if (TavroRtcOpus_EncoderCreate(&enc, kLoopbackRate, 1, 1) != 0) return packets;
  TavroRtcOpus_SetBitRate(enc, 64000);
  std::vector<int16_t> pcm(kFrame);
  for (int p = 0; p < kPackets; ++p) {
    for (int i = 0; i < kFrame; ++i) {
      const double t = static_cast<double>(p * kFrame + i) / kLoopbackRate;
      pcm[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * 1000.0 * t)));
    }
    uint8_t out[1500];
    const int n = TavroRtcOpus_Encode(enc, pcm.data(), kFrame, sizeof out, out);
    if (n <= 0) break;
    packets.emplace_back(out, out + n);
  }
  TavroRtcOpus_EncoderFree(enc);
  return packets;
}

std::vector<int16_t> ReadWav(const std::string& path, int* rate) {
  std::vector<int16_t> read;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return read;
  if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1 &&
      fmt->streams[0]->codecpar->codec_id == AV_CODEC_ID_PCM_S16LE &&
      fmt->streams[0]->codecpar->ch_layout.nb_channels == 1) {
    *rate = fmt->streams[0]->codecpar->sample_rate;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      const int16_t* s = reinterpret_cast<const int16_t*>(pkt->data);
      read.insert(read.end(), s, s + pkt->size / 2);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return read;
}

double RmsDb(const std::vector<int16_t>& x, size_t from, size_t length) {
  double sum = 0;
  for (size_t i = from; i < from + length; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(length) + 1e-9);
}

TEST(AcmLoopbackTest, OpusToneOverUdpPlaysOutIntoAWavFile) {
  const std::vector<std::vector<uint8_t>> payloads = EncodeTone();
  ASSERT_EQ(static_cast<size_t>(kPackets), payloads.size());

  tavro::me_test::PacketNetworkModel network(55, 20);
  network.Lose(50);
  network.LoseRange(120, 121);
  network.LoseRange(200, 204);
  network.Swap(300);
  network.Jitter(240, 330, 120);
  const std::vector<tavro::me_test::PacketNetworkModel::Arrival> schedule =
      network.Schedule(kPackets);

  std::unique_ptr<AudioCodingModule> module(AudioCodingModule::Create(nullptr, 1));
  CodecInst opus;
  ASSERT_EQ(0, ACMCodecDB::EntryAt(ACMCodecDB::kOpusFb, &opus));
  ASSERT_EQ(0, module->RegisterReceiveCodec(opus));
  CollectingStream stream;
  module->SetAudioFileCallback(&stream);

  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  const int tx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ASSERT_EQ(0, bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len));

  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::thread receiver([&] {
    pthread_setname_np(pthread_self(), "AcmTestRecv");
    uint8_t buffer[2048];
    while (!stop) {
      pollfd pfd{rx, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t n = recv(rx, buffer, sizeof buffer, 0);
      if (n < 12) continue;
      const uint16_t seq = static_cast<uint16_t>(buffer[2] << 8 | buffer[3]);
      const uint32_t ts = static_cast<uint32_t>(buffer[4]) << 24 |
                          static_cast<uint32_t>(buffer[5]) << 16 |
                          static_cast<uint32_t>(buffer[6]) << 8 | buffer[7];
      module->IncomingAudioPayload(buffer + 12, static_cast<int>(n - 12), buffer[1] & 0x7F, ts,
                                   seq, 0);
      ++received;
    }
  });

  std::atomic<int> pulls{0};
  std::atomic<int> failed_pulls{0};
  std::atomic<bool> playing{false};
  AudioFrame frame;
  tavro::me_test::PullThread10ms puller([&](int64_t) {
    if (!playing) return;
    int carried = 0;
    bool first = false;
    if (module->PullAudio10Ms(kLoopbackRate, &frame, carried, first) != 0) ++failed_pulls;
    ++pulls;
  });
  ASSERT_TRUE(puller.Start());

  std::thread sender([&] {
    pthread_setname_np(pthread_self(), "AcmTestSend");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& arrival : schedule) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(arrival.arrival_ms));
      tavro::me_test::RtpPacketBuilder rtp;
      rtp.payload_type = kOpusFb;
      rtp.sequence_number = static_cast<uint16_t>(3000 + arrival.index);
      rtp.timestamp = 90000u + static_cast<uint32_t>(arrival.index) * kFrame;
      rtp.ssrc = 0x5455;
      rtp.payload = payloads[arrival.index];
      const std::vector<uint8_t> bytes = rtp.Build();
      sendto(tx, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      if (arrival.index == 0) playing = true;
    }
  });
  sender.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  playing = false;
  puller.Stop();
  stop = true;
  receiver.join();
  close(rx);
  close(tx);

  EXPECT_EQ(kPackets - 8, received.load());
  EXPECT_EQ(0, failed_pulls.load());
  EXPECT_TRUE(stream.channels_ok());
  ReceiverNetworkStatistics stats;
  module->GetNetworkStatistics(&stats);

  char dir[] = "/tmp/acm_loopback_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/user.wav";
  ASSERT_TRUE(tavro::me_test::WriteWav(path, stream.audio(), kLoopbackRate, 1));
  int rate = 0;
  const std::vector<int16_t> out = ReadWav(path, &rate);
  unlink(path.c_str());
  rmdir(dir);
  EXPECT_EQ(kLoopbackRate, rate);
  // Every pull handed over 10 ms.
  ASSERT_EQ(static_cast<size_t>(pulls.load()) * kBlock, out.size());

  // The first tone sample; the gaps lie where they were sent, moved by the
  // buffer's changing delay (well under 300 ms).
  size_t start = 0;
  while (start < out.size() && std::abs(out[start]) < 1000) ++start;
  ASSERT_LT(start, out.size());
  auto at = [&](double seconds) { return start + static_cast<size_t>(seconds * kLoopbackRate); };
  const size_t gap_from = at(4.0 - 0.3);
  const size_t gap_to = at(4.1 + 0.5);
  const double reference_db = 20.0 * std::log10(kAmplitude / std::sqrt(2.0));
  const size_t window = kLoopbackRate / 10;
  int windows = 0;
  // From 200 ms after the start to the end of the sent audio.
  const size_t end = std::min(out.size(), start + static_cast<size_t>(kPackets) * kFrame);
  for (size_t w = start + 2 * window; w + window <= end; w += window) {
    if (w + window > gap_from && w < gap_to) continue;
    SCOPED_TRACE(static_cast<double>(w - start) / kLoopbackRate);
    EXPECT_NEAR(1000.0, tavro::me_test::EstimateFrequency(out, kLoopbackRate, w, window), 2.0);
    EXPECT_NEAR(reference_db, RmsDb(out, w, window), 1.0);
    ++windows;
    // The decoder's concealment leaves no silent 10 ms block.
    for (size_t b = w; b < w + window; b += kBlock) {
      EXPECT_GT(RmsDb(out, b, kBlock), reference_db - 20.0);
    }
  }
  EXPECT_GT(windows, 50);
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
