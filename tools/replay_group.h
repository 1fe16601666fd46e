// Many senders of one stream in one process: what one real synthetic_sender
// sent to its media server during a stay (its capture: every datagram after
// its login, with its time) is sent again by each member of a group over a
// link of its own (its own socket and login, its uid and the channel's cid
// written into every datagram), all from one thread. A member costs its
// datagrams' sends, so a channel of hundreds of senders fits beside its
// recorder. Members do not answer retransmission requests. A member asked
// for a key frame does what a captured stream allows: its video jumps to the
// capture's next key frame, sent at once, and goes on from there ahead of
// its own time, its send stamps moved back by the jump so that its pictures
// keep their place against its audio.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rtc_sdk/src/base/ip_sockaddr.h"
#include "tests/support/network/scripted_vur_client.h"
#include "tests/support/network/vur_standin.h"

namespace tavro {
namespace tools {

struct SenderCapture {
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::map<int32_t, std::string> loginDetail;  // of its login
  struct Datagram {
    int64_t atMs = 0;  // from the login
    std::string bytes;
  };
  std::vector<Datagram> datagrams;  // in order, its own leave last
  std::string report;               // the sender's own report (one JSON line)
  int64_t loginAtMs = 0;            // steady clock
  int64_t joinedAfterLoginMs = 0;   // its report's join, from its login
};

// The capture of `uid` out of a VUR stand-in's record: false unless the
// record holds its login and its leave, and every datagram between carries
// its cid and uid where a client packet does.
bool CaptureFromRecord(const std::vector<test_support::VurStandIn::Datagram>& record, uint32_t uid,
                       SenderCapture* out);
// The capture as bytes, and back (false on any damaged or cut file).
std::string SerializeCapture(const SenderCapture& capture);
bool ParseCapture(const std::string& bytes, SenderCapture* out);

// The capture with its video datagrams replaced by those of `video` (each
// at the time of the capture's first video datagram plus its own), their
// envelopes given the codec, sender flags and send clock of that datagram: a real
// sender's stay with another sender's video. False when either holds no
// video.
bool WithForeignVideo(const SenderCapture& capture, const SenderCapture& video, SenderCapture* out);

// Spans of a capture's time [from, to) (ms from the login) whose video a
// member skipped.
using SkippedSpans = std::vector<std::pair<int64_t, int64_t>>;

// Each audio frame of the capture once, in the order sent (a frame sent
// again, as redundancy or an answer to a retransmission request, comes
// only the first time): its datagram's time, codec, media stamp, payload.
using AudioFrameVisitor =
    std::function<void(int64_t atMs, uint8_t codec, uint32_t mediaTs, const std::string& payload)>;
void ForEachAudioFrame(const SenderCapture& capture, const AudioFrameVisitor& visit);

// A member's report: the capture's, under its uid and join, its
// "video_sent" cut to the pictures of its first `sentMs` (pictures of the
// sender's `fps` counting from the report's join), less those its video
// jumped over; the jumps took its video as far ahead. Its "audio_sent_ms"
// (when the sender reported one) is the share of the sender's that the
// capture's audio frames of its first `sentMs` carry.
std::string MemberReport(const SenderCapture& capture, uint32_t uid, int64_t joinedMs, int64_t sentMs, int fps,
                         const SkippedSpans& skipped = {});

// A broadcast of a member's quit, then its quit to the server (twice each,
// as datagrams get lost): what a member that leaves sends.
void SendLeave(test_support::ScriptedVurClient& link, uint16_t broadcastSeq);

class ReplayGroup {
 public:
  // Members uid firstUid + i, i < count, on the channel `cid` of `server`.
  ReplayGroup(std::shared_ptr<const SenderCapture> capture, const commons::ip::sockaddr_t& server, uint32_t cid,
              uint32_t firstUid, uint32_t count);
  ~ReplayGroup();
  ReplayGroup(const ReplayGroup&) = delete;
  ReplayGroup& operator=(const ReplayGroup&) = delete;

  // Logs every member in and replays on the group's thread; the members'
  // starts are spread over kSpreadMs so that their frames do not leave in
  // one burst.
  void start();
  // Members still in leave (SendLeave); the thread ends.
  void stop();
  // Until every member has sent its capture's leave (or stop).
  bool running() const { return running_.load(); }
  // The members that logged in.
  uint32_t joined() const { return joined_.load(); }
  // When member i's stream started (steady clock ms; 0 before the start).
  int64_t startMs(uint32_t i) const;
  // How long member i has sent its capture (until now while it runs).
  int64_t sentMs(uint32_t i) const;
  // The video member i jumped over when asked for key frames.
  SkippedSpans skipped(uint32_t i) const;

  static constexpr int kSpreadMs = 60;

 private:
  struct Member;
  void run();

  std::shared_ptr<const SenderCapture> capture_;
  commons::ip::sockaddr_t server_;
  uint32_t cid_, firstUid_, count_;
  std::atomic<bool> stop_{false}, running_{false};
  std::atomic<uint32_t> joined_{0};
  std::atomic<int64_t> t0Us_{0}, endUs_{0};
  mutable std::mutex skippedLock_;
  std::vector<SkippedSpans> skipped_;
  std::thread thread_;
};

}  // namespace tools
}  // namespace tavro
