// Video FEC over UDP on 127.0.0.1: a sender thread encodes seeded frames,
// drops a known pattern and reorders; a receive thread feeds the decoder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/vbfec/fec_decoder.h"
#include "modules/vbfec/fec_encoder.h"
#include "modules/vbfec/fec_rtp.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/test_time.h"

namespace TavroRTC {
namespace {

constexpr int kFrames = 10;
constexpr int kOverLostFrame = 6;

class FrameCollector : public FecFrameSink {
 public:
  void HandleFecFrame(uint32_t, const uint8_t* frame, int length, const TavroRtcRTPHeader& header,
                      int) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(mutex_);
    numbers.push_back(header.frameNumber);
    frames.emplace_back(frame, frame + length);
    threads.push_back(name);
    changed_.notify_all();
  }
  ::testing::AssertionResult WaitFor(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, std::chrono::milliseconds(tavro::test_support::scaled_ms(timeout_ms)),
                          [&] { return numbers.size() >= n; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tavro::test_support::ran_out(
               std::to_string(n) + " frames out of the decoder, " + std::to_string(numbers.size()) + " came",
               timeout_ms);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> numbers;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::string> threads;
};

TEST(FecLoopbackTest, RecoverableFramesArriveByteExactInOrder) {
  const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(0, bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address));
  socklen_t size = sizeof address;
  ASSERT_EQ(0, getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &size));
  timeval timeout{0, 100000};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The whole burst fits while the receive thread waits for a core.
  tavro::test_support::enlarge_socket_buffers(receiver, 1 << 20);

  FecDecoder decoder(9, 0);
  ASSERT_TRUE(decoder.has_thread());
  FrameCollector sink;
  decoder.SetUnpacker(&sink);

  std::vector<std::vector<uint8_t>> sent_frames(kFrames);
  std::vector<int> lost_per_frame(kFrames, 0);
  std::thread sender([&] {
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    FecEncoder encoder(nullptr);
    std::mt19937 rng(2024);
    std::vector<std::vector<uint8_t>> order;
    for (int n = 0; n < kFrames; ++n) {
      sent_frames[n].resize(500 + 37 * n);
      for (uint8_t& b : sent_frames[n]) b = static_cast<uint8_t>(rng());
      int k = 0;
      const int total = encoder.EncodeFrame(sent_frames[n].data(),
                                            static_cast<int>(sent_frames[n].size()), 200,
                                            90000 + 3000 * n, &k, static_cast<uint32_t>(n),
                                            1 + n % 4);
      const int m = total - k;
      // m lost (m + 1 for one frame), from a position that moves per frame.
      const int lost = n == kOverLostFrame ? m + 1 : m;
      lost_per_frame[n] = lost;
      std::vector<std::vector<uint8_t>> survivors;
      for (int i = 0; i < total; ++i) {
        const int position = (i - n + total) % total;
        if (position < lost) continue;
        std::vector<uint8_t> p(static_cast<size_t>(encoder.packet_length()));
        encoder.GetPacket(p.data(), i);
        survivors.push_back(p);
      }
      std::reverse(survivors.begin(), survivors.end());
      order.insert(order.end(), survivors.begin(), survivors.end());
      // Frames 2 and 3 interleave: 3's first packet goes ahead of 2's last.
      if (n == 3) {
        const size_t first3 = order.size() - survivors.size();
        std::swap(order[first3 - 1], order[first3]);
      }
    }
    for (const auto& p : order) {
      sendto(out, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
    }
    const uint8_t end = 0;
    sendto(out, &end, 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(out);
  });

  bool ended = false;
  std::thread receive([&] {
    std::vector<uint8_t> buffer(2048);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(tavro::test_support::scaled_ms(5000));
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = recv(receiver, buffer.data(), buffer.size(), 0);
      if (n == 1) {
        ended = true;
        break;
      }
      if (n < kFecHeaderLength) continue;
      FecPacketRecord record;
      record.data = buffer.data();
      record.length = static_cast<int>(n);
      record.frame_type = 1;
      decoder.IncomingPacket(record);
    }
  });
  sender.join();
  receive.join();
  const uint16_t port = ntohs(address.sin_port);
  EXPECT_EQ(0, tavro::test_support::udp_socket_drops(port)) << "datagrams the receive socket dropped";
  close(receiver);

  ASSERT_TRUE(ended) << tavro::test_support::ran_out("the sender's end mark", 5000);
  ASSERT_TRUE(sink.WaitFor(kFrames - 1, 3000));
  std::vector<uint32_t> expected;
  for (uint32_t n = 0; n < kFrames; ++n) {
    if (n != kOverLostFrame) expected.push_back(n);
  }
  std::lock_guard<std::mutex> lock(sink.mutex_);
  ASSERT_EQ(expected, sink.numbers);
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::vector<uint8_t>& want = sent_frames[expected[i]];
    ASSERT_GE(sink.frames[i].size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), sink.frames[i].begin())) << expected[i];
    EXPECT_EQ("videoDecodeThre", sink.threads[i]);
  }
  // The over-lost frame is counted as lost and not recovered.
  ASSERT_EQ(0, decoder.ReportLossStatistics(100, 0, 0, 0xFFFF));
  const FecDecoder::LossStatistics loss = decoder.last_loss_statistics();
  int lost = 0;
  for (int n : lost_per_frame) lost += n;
  EXPECT_EQ(lost, loss.lost);
  EXPECT_EQ(lost_per_frame[kOverLostFrame], loss.unrecovered);
  EXPECT_EQ(1, decoder.StopDecodeThread());
}

}  // namespace
}  // namespace TavroRTC
