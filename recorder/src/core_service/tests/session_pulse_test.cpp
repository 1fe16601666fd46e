// The pipe's writer while the session's end is worked on: what was still
// queued goes first, then a pulse every interval, and nothing after stop().
#include "core_service/session_pulse.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/gallivor.h"
#include "base/jarrowel.h"
#include "base/protocol/protocol.h"
#include "base/protocol/pulse_packet.h"

namespace tavro {
namespace recording {
namespace {

// Frame uris read from fd within timeout_ms (whole frames only).
std::vector<uint16_t> read_uris(int fd, int timeout_ms, std::vector<uint8_t>* phases) {
  std::vector<uint16_t> uris;
  std::vector<uint8_t> bytes;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    uint8_t chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  size_t at = 0;
  while (bytes.size() - at >= 6) {
    uint32_t length = 0;
    std::memcpy(&length, &bytes[at], 4);
    if (length < 7 || bytes.size() - at < length) break;
    uint16_t uri = 0;
    std::memcpy(&uri, &bytes[at + 4], 2);
    uris.push_back(uri);
    if (uri == protocol::INTERNAL_MESSAGE_URI) phases->push_back(bytes[at + 6]);
    at += length;
  }
  return uris;
}

TEST(SessionPulse, QueuedFramesFirstThenAPulseEveryIntervalUntilStopped) {
  int to_library[2];
  int from_library[2];
  ASSERT_EQ(::pipe(to_library), 0);
  ASSERT_EQ(::pipe(from_library), 0);
  base::gallivor loop;  // never runs: the session's loop has ended
  base::jarrowel router(false);
  const std::string r = std::to_string(from_library[0]), w = std::to_string(to_library[1]);
  std::vector<const char*> fds = {r.c_str(), w.c_str()};
  ASSERT_EQ(router.start(fds, &loop), 0);
  auto leave = std::make_unique<protocol::leave_packet>();
  leave->reason = 16;
  router.write_packet(std::move(leave));

  std::vector<uint8_t> phases;
  {
    session_pulse pulse(&router);
    pulse.start();
    const std::vector<uint16_t> uris = read_uris(to_library[0], 1300, &phases);
    ASSERT_GE(uris.size(), 3u);
    EXPECT_EQ(uris[0], protocol::LEAVE_URI);
    for (size_t i = 1; i < uris.size(); ++i) EXPECT_EQ(uris[i], protocol::INTERNAL_MESSAGE_URI);
    EXPECT_LE(uris.size(), 5u);  // one every 500 ms
    pulse.stop();
  }
  for (uint8_t phase : phases) EXPECT_EQ(phase, 1);
  phases.clear();
  EXPECT_TRUE(read_uris(to_library[0], 700, &phases).empty());
  router.release();
  for (int fd : {to_library[0], to_library[1], from_library[0], from_library[1]}) ::close(fd);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
