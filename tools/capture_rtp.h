// A replay capture's media as plain RTP, for a receiver that speaks RTP and
// SDP only (a reference recorder beside ours). The engine's own payloads
// are not standard (its H.264 pictures go whole in chunks behind a byte of
// its own, its Opus frames behind three), so the pictures and frames are
// taken out of the capture, each once, and packetised again by
// libavformat's RTP muxer (H.264 as RFC 6184 mode 1, Opus as RFC 7587),
// each at the time the capture first carried it. Then one thread sends N
// users' copies, each user to ports of its own on 127.0.0.1.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tools/replay_group.h"

namespace tavro {
namespace tools {

struct RtpDatagram {
  int64_t atMs = 0;  // from the capture's login
  std::string bytes;
};

struct RtpStream {
  std::vector<RtpDatagram> packets;  // in send order
  int payloadType = -1;
  int64_t frames = 0;  // pictures (distinct timestamps) or audio frames
};

struct CaptureRtp {
  RtpStream video, audio;
  int audioClock = 0;  // the sender's Opus stamps' clock (Hz)
};

// False, with the reason, when the capture holds no whole pictures (more
// than 1 % of them missing a packet), or audio other than Opus. Video
// packets of other payload types (parity) are left out; audio frames sent
// again are sent once.
bool RtpFromCapture(const SenderCapture& capture, CaptureRtp* out, std::string* why);

// The SDP of one user's two streams on 127.0.0.1 (RTCP on port + 1 each),
// as libavformat writes it; "" on failure. Video only when the capture's
// audio has no payload type (an audio stream taken out).
std::string SdpFor(const CaptureRtp& rtp, int videoPort, int audioPort);

// Ports of user i: video at base + 4 i, audio two above.
inline int VideoPort(int base, int user) { return base + 4 * user; }
inline int AudioPort(int base, int user) { return base + 4 * user + 2; }

class RtpReplay {
 public:
  // User i sends *users[i] to 127.0.0.1, starting kSpreadMs * i / N later
  // than the first (the streams outlive the replay), or as its receiver
  // listens (start's `listens`).
  RtpReplay(std::vector<const CaptureRtp*> users, int basePort);
  ~RtpReplay();
  RtpReplay(const RtpReplay&) = delete;
  RtpReplay& operator=(const RtpReplay&) = delete;

  // Whether user i's receiver listens yet.
  using Listens = std::function<bool(int user)>;

  // Sends on a thread of its own until every copy is sent or stop(); with
  // cpus set, the thread keeps to them. With `listens`, user i's copy starts
  // (from its first packet) only once listens(i), asked every few ms from
  // the sending thread: a receiver that opens late still gets the stream's
  // first key frame and parameter sets instead of joining it midway.
  bool start(const std::vector<int>& cpus = {}, Listens listens = nullptr);
  void stop();
  bool running() const { return running_.load(); }
  // Pictures user i sent whole (its last packet out), its audio frames
  // sent, and datagrams that failed to go.
  int64_t picturesSent(int user) const;
  int64_t audioFramesSent(int user) const;
  int64_t sendErrors() const { return errors_.load(); }

  static constexpr int kSpreadMs = 60;

 private:
  void run();

  const std::vector<const CaptureRtp*> streams_;
  const int users_, basePort_;
  int fd_ = -1;
  std::vector<int> cpus_;
  Listens listens_;
  std::atomic<bool> stop_{false}, running_{false};
  std::atomic<int64_t> errors_{0};
  std::vector<std::atomic<int64_t>> pictures_, audioFrames_;
  std::thread thread_;
};

// A CPU list as taskset takes it ("4,5", "4-14"); empty when it is not one.
std::vector<int> ParseCpuList(const std::string& list);

}  // namespace tools
}  // namespace tavro
