// Readers of the generated inputs: packets of an MPEG-TS file (H.264 in
// Annex B, AAC with ADTS headers, as a sender's frames arrive) and blocks
// of raw 16-bit PCM. Both stream from disk, as FFmpeg does, so neither side
// holds the whole input in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace tavro {
namespace bench {

class PacketReader {
 public:
  struct Packet {
    bool video = false;
    bool key = false;
    int64_t ms = 0;  // from the first packet of the file
    const uint8_t* data = nullptr;
    int size = 0;
  };

  PacketReader() = default;
  ~PacketReader();
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  bool open(const std::string& path);
  // False at the end; the packet stays valid until the next call.
  bool next(Packet* out);
  // The last packet read, as FFmpeg gave it.
  AVPacket* raw() const { return pkt_; }

  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return channels_; }
  double durationSeconds() const { return duration_s_; }

 private:
  AVFormatContext* fmt_ = nullptr;
  AVPacket* pkt_ = nullptr;
  int video_index_ = -1;
  int audio_index_ = -1;
  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
  double duration_s_ = 0;
  int64_t first_us_ = INT64_MIN;
};

// Mono 16-bit PCM at 48 kHz in blocks of 10 ms.
class PcmReader {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kBlockSamples = kRate / 100;

  PcmReader() = default;
  ~PcmReader();
  PcmReader(const PcmReader&) = delete;
  PcmReader& operator=(const PcmReader&) = delete;

  bool open(const std::string& path);
  // False once fewer than a block's samples are left.
  bool next(int16_t* block);
  double durationSeconds() const { return duration_s_; }

 private:
  std::FILE* file_ = nullptr;
  double duration_s_ = 0;
};

// Length of a media input in seconds (0 when it cannot be read).
double mediaSeconds(const std::string& path);
double pcmSeconds(const std::string& path);

}  // namespace bench
}  // namespace tavro
