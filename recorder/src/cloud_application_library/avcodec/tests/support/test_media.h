// Test media made here: encoded frames from FFmpeg's encoders (libx264,
// libvpx, AAC, Opus, LAME) and a libavformat reader that checks files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud_application_library/avcodec/common/media_packet.h"

namespace tavro {
namespace avcodec {
namespace test {

// Polls `done` every 2 ms until it holds or `timeout_ms` has gone.
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

struct EncodedFrame {
  std::vector<uint8_t> data;
  int64_t pts = 0;  // in units of 1/time_base_den
  int64_t dts = 0;
  int32_t time_base_den = 1000;
  bool key = false;
};

// Annex B H.264 from libx264; time stamps in ms. SPS and PPS precede every
// key frame.
std::vector<EncodedFrame> EncodeH264(int width, int height, int frames, int fps = 25,
                                     int gop = 25, bool bframes = false);
std::vector<EncodedFrame> EncodeVp8(int width, int height, int frames, int fps = 25);

// AAC-LC with a 7-byte ADTS header on every frame; pts in samples
// (time_base_den = sample_rate). *asc receives the 2-byte
// AudioSpecificConfig when given.
std::vector<EncodedFrame> EncodeAacAdts(int sample_rate, int channels, int frames,
                                        std::vector<uint8_t>* asc = nullptr);
std::vector<EncodedFrame> EncodeOpus(int sample_rate, int channels, int frames);
std::vector<EncodedFrame> EncodeMp3(int sample_rate, int channels, int frames);

// A borrowing packet over the frame, as the recorders hand them over.
MediaPacket VideoPacket(const EncodedFrame& frame, AVCodecType type, int width, int height);
MediaPacket AudioPacket(const EncodedFrame& frame, AVCodecType type, int sample_rate,
                        int channels);

struct StreamProbe {
  int codec_id = 0;      // AVCodecID
  int media_type = -1;   // AVMediaType
  int packets = 0;
  int key_packets = 0;
  double duration_s = 0;  // last end time - first time, from the packets
  int decoded_frames = 0;
  int decode_errors = 0;
  int width = 0;
  int height = 0;
  int sample_rate = 0;
  int channels = 0;
};

struct FileProbe {
  bool opened = false;
  std::string error;
  double header_duration_s = -1;  // the container's own; -1 without one
  bool duration_tags = false;      // every stream's tags hold its duration
  std::vector<StreamProbe> streams;
  const StreamProbe* Find(int media_type) const;
};

// Opens with libavformat, reads every packet and, with decode, runs every
// packet through FFmpeg's decoder for its stream.
FileProbe ProbeFile(const std::string& path, bool decode = true);

// A file's packets (of every stream) as libavformat reads them back, in
// their order: (pts, dts) in ms.
std::vector<std::pair<int64_t, int64_t>> PacketTimesMs(const std::string& path);

// A fresh folder under the system temp directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Records every library log line (level and text) while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::pair<int, std::string>> lines() const;
  bool Contains(const std::string& text, int level = -1) const;
  void Clear();
};

}  // namespace test
}  // namespace avcodec
}  // namespace tavro
