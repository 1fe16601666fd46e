// A channel member that is not our client: its video coded by FFmpeg's
// encoders (libx264, libvpx), cut into RTP by libavformat's RTP muxer, and
// each RTP packet put as it is into the media envelope our sender uses. The
// envelopes go to local_channel as a sender entry's "foreign" file, whose
// members send them in place of a real sender's video; FFmpeg's decode of
// the same pictures is what a recording of them must hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_engine/coded_streams.h"
#include "tools/replay_group.h"

namespace tavro {
namespace test_support {

struct ForeignVideoOptions {
  // Encoder runs sent one after the other, each from its own key frame and
  // parameter sets (a new picture size at a key frame); all of one codec.
  std::vector<me_test::StreamOptions> parts;
  int maxPacket = 1200;    // bytes of an RTP datagram
  bool h264Mode0 = false;  // single NAL units only
  // The first pictures (decode order) are not sent: the member was sending
  // before anyone listened.
  int skipPictures = 0;
  // The envelope's codec variant: 10 reads H.264 as RFC 6184, 0 as the
  // engine's own payload.
  uint8_t codecVariant = 10;
};

struct ForeignVideo {
  // PVideoData4 datagrams in send order, each at its picture's decode slot
  // (ms from the first); cid, uid, codec, sender flags and send stamps are
  // the replaying member's.
  std::vector<tools::SenderCapture::Datagram> envelopes;
  // FFmpeg's decode of the pictures sent, from the first key frame sent, in
  // output order.
  std::vector<me_test::DecodedPicture> reference;
  int64_t lastSendMs = 0;
};

// False with the reason when an encoder, the muxer or the decoder fails.
bool MakeForeignVideo(const ForeignVideoOptions& options, ForeignVideo* out, std::string* why);

// The envelopes as the capture file a "foreign" entry names.
bool WriteForeignVideo(const ForeignVideo& video, const std::string& path);

// A member's audio as FFmpeg makes it: 48 kHz PCM coded by libavcodec's
// libopus (VOIP, VBR, DTX where the encoder wrapper offers it) and cut into
// RTP by libavformat's RTP muxer; each RTP packet's
// sequence number, time stamp and payload go as they are into our
// one-frame audio envelope (codec OPUSFB). FFmpeg 5.1's wrapper has no DTX
// switch: a silence goes as a 3-byte frame every 20 ms, its sequence
// numbers and time stamps running on.
struct ForeignAudioOptions {
  struct Tone {
    double fromS = 0, toS = 0, hz = 0;
  };
  std::vector<Tone> tones;  // silence elsewhere
  double level = 0.25;      // peak, of full scale
  double seconds = 6;
  // Opus only: the same signal in each channel, and the audio one packet
  // carries (ms; above 60 libopus puts several frames in one packet).
  int channels = 1;
  int frameMs = 20;
  // Coded by libopus itself with DTX on, as a DTX sender does: the
  // encoder's packets of one or two bytes (nothing to say) are not sent,
  // so while silent only its comfort-noise updates go, and the RTP time
  // stamps leap over what was left out while sequence numbers run on.
  bool dtx = false;
  // Coded by libavcodec's G.722 encoder instead (16 kHz, 20 ms frames, no
  // DTX; the RTP muxer stamps it at 8 kHz), in envelopes of codec G722.
  bool g722 = false;
};

// `lines`: the audio_packets file of a local_channel member, one datagram
// a line. False with the reason when the encoder or the muxer fails.
bool MakeForeignAudio(const ForeignAudioOptions& options, std::string* lines, std::string* why);

}  // namespace test_support
}  // namespace tavro
