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
#include <climits>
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
  int frame = -1;  // of the frames packetised, the index of the one it carries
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

// One coded picture or audio frame to packetise, sent at atMs; its stamps
// in the stream's clock (dts: that of a picture decoded before others
// shown earlier, B-frames; kNoDts: its pts).
struct RtpFrame {
  static constexpr int64_t kNoDts = INT64_MIN;
  int64_t atMs = 0;
  int64_t pts = 0;
  std::string bytes;  // Annex B for H.264
  bool key = false;
  int64_t dts = kNoDts;
};

struct RtpMuxOptions {
  int maxPacket = 1200;    // bytes of a datagram
  bool h264Mode0 = false;  // single NAL units only (RFC 6184 mode 0)
  int width = 0, height = 0;  // of the pictures; 0: read from H.264's first SPS
  int channels = 1;           // of Opus audio
};

// Frames of FFmpeg's codec `codec` ("h264", "vp8", "opus") as the RTP
// datagrams libavformat's RTP muxer makes of them, each at its frame's
// time; false with the reason when the muxer refuses them.
bool PacketiseRtp(const std::string& codec, int clock, const std::vector<RtpFrame>& frames, int payloadType,
                  const RtpMuxOptions& options, RtpStream* out, std::string* why);

// An RTP datagram's sequence number, time stamp and payload (its bytes
// from..to); false when it is no RTP packet or its lengths do not fit.
bool ReadRtp(const std::string& datagram, uint16_t* seq, uint32_t* ts, size_t* from, size_t* to);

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
