#include "legacy_test_support.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "core_service/legacy_codec/media_file.h"
#include "core_service/legacy_codec/media_file2.h"
#include "core_service/legacy_codec/media_file_helper_testing.h"
#include "core_service/legacy_codec/media_file_legacy.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavro {
namespace recording {
namespace test {

std::vector<unsigned char> PcmBlock(unsigned int channels, int block_index) {
  std::vector<unsigned char> out(480 * channels * 2);
  for (int i = 0; i < 480; ++i) {
    const double t = (block_index * 480 + i) / 48000.0;
    const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
    for (unsigned int c = 0; c < channels; ++c) {
      const size_t at = (static_cast<size_t>(i) * channels + c) * 2;
      out[at] = static_cast<unsigned char>(v & 0xff);
      out[at + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
    }
  }
  return out;
}

TavroRTC::VFrameInfo FrameInfo(int frame_type, unsigned int width, unsigned int height,
                               int rotation) {
  TavroRTC::VFrameInfo info{};
  info.frameType = frame_type;
  info.width = width;
  info.height = height;
  info.rotation = rotation;
  return info;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListDirWithSuffix(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  for (const std::string& n : ListDir(dir)) {
    if (n.size() >= suffix.size() &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(n);
  }
  return out;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// EBML element id (with its length marker bits) and size; false past end.
bool ReadVint(const std::vector<uint8_t>& b, size_t* at, uint64_t* value, bool keep_marker) {
  if (*at >= b.size()) return false;
  const uint8_t first = b[*at];
  int len = 1;
  while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
  if (len > 8 || *at + len > b.size()) return false;
  uint64_t v = keep_marker ? first : (first & (0xFF >> len));
  for (int i = 1; i < len; ++i) v = (v << 8) | b[*at + i];
  *at += len;
  *value = v;
  return true;
}

void Walk(const std::vector<uint8_t>& b, size_t begin, size_t end, WebmInfo* info, int depth) {
  size_t at = begin;
  while (at < end && depth < 8) {
    uint64_t id = 0, size = 0;
    if (!ReadVint(b, &at, &id, true)) return;
    if (!ReadVint(b, &at, &size, false)) return;
    size_t body_end = at + size;
    const bool unknown = size == (1ULL << 56) - 1;
    if (unknown || body_end > end) body_end = end;
    switch (id) {
      case 0x18538067:  // Segment
      case 0x1F43B675:  // Cluster
      case 0x1549A966:  // Info
      case 0x1654AE6B:  // Tracks
      case 0xAE:        // TrackEntry
        Walk(b, at, body_end, info, depth + 1);
        break;
      case 0x1C53BB6B:  // Cues
        info->has_cues = true;
        break;
      case 0x5741:  // WritingApp
        info->writing_app.assign(reinterpret_cast<const char*>(&b[at]), body_end - at);
        break;
      case 0x86:  // CodecID
        info->codec_id_text.assign(reinterpret_cast<const char*>(&b[at]), body_end - at);
        break;
      case 0xA3: {  // SimpleBlock: track vint, 2-byte time, flags
        size_t p = at;
        uint64_t track = 0;
        if (ReadVint(b, &p, &track, false) && p + 3 <= body_end) {
          info->block_key_flags.push_back((b[p + 2] & 0x80) != 0);
        }
        break;
      }
      default:
        break;
    }
    at = body_end;
  }
}

}  // namespace

WebmInfo ReadWebm(const std::string& path) {
  WebmInfo info;
  {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    Walk(bytes, 0, bytes.size(), &info, 0);
  }
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return info;
  info.opened = true;
  if (ic->nb_streams > 0) {
    AVStream* st = ic->streams[0];
    info.codec_id = st->codecpar->codec_id;
    info.width = st->codecpar->width;
    info.height = st->codecpar->height;
    info.time_base_num = st->time_base.num;
    info.time_base_den = st->time_base.den;
  }
  info.duration_ms = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration / 1000;
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(ic, p) >= 0) {
    info.packets.push_back(WebmPacket{p->pts, (p->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&ic);
  return info;
}

// ---------------------------------------------------------------- writer rig

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFirst:
      return "MediaFile";
    case Kind::kSecond:
      return "MediaFile2";
    case Kind::kLegacy:
      return "LegacyMediaFile";
  }
  return "?";
}

std::string KindParamName(const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); }

std::vector<int64_t> PacketTimes(const WebmInfo& info) {
  std::vector<int64_t> t;
  for (const auto& p : info.packets) t.push_back(p.pts);
  return t;
}

Rig::Rig(Kind kind, RigOptions options) : kind_(kind), clock_(std::make_shared<FakeClock>()) {
  resetRecordingFileNamesForTesting();
  setting_.recording_dir = options.recording_dir.empty() ? dir() : options.recording_dir;
  setting_.triggerMode = options.trigger_mode;
  setting_.mixedVideoAudio = options.mixed;
  setting_.mix = options.mix;
  switch (kind) {
    case Kind::kFirst:
      writer_.reset(new MediaFile(options.uid, cfg_, setting_, locker_, clock_));
      break;
    case Kind::kSecond:
      writer_.reset(new MediaFile2(options.uid, cfg_, setting_, locker_, clock_));
      break;
    case Kind::kLegacy:
      writer_.reset(new LegacyMediaFile(options.uid, cfg_, setting_, locker_, clock_));
      break;
  }
}

Rig::~Rig() { destroy(); }

void Rig::destroy() { writer_.reset(); }

uint32_t Rig::videoTs() const {
  const uint64_t t = clock_->tickMs();
  return kind_ == Kind::kSecond ? static_cast<uint32_t>(t) : static_cast<uint32_t>(t * 90);
}

uint32_t Rig::audioTs() const {
  const uint64_t t = clock_->tickMs();
  return kind_ == Kind::kFirst ? static_cast<uint32_t>(t * 48) : static_cast<uint32_t>(t);
}

int Rig::h264(const avcodec::test::EncodedFrame& frame, int rotation) {
  TavroRTC::VFrameInfo info = FrameInfo(frame.key ? 2 : 0, 0, 0, rotation);
  std::vector<unsigned char> data(frame.data.begin(), frame.data.end());
  return w().WriteVideo(videoTs(), 107, data.data(), static_cast<unsigned int>(data.size()), info);
}

int Rig::vp8(const avcodec::test::EncodedFrame& frame, unsigned int width, unsigned int height) {
  TavroRTC::VFrameInfo info = FrameInfo(frame.key ? 2 : 0, width, height);
  std::vector<unsigned char> data(frame.data.begin(), frame.data.end());
  return w().WriteVideo(videoTs(), 100, data.data(), static_cast<unsigned int>(data.size()), info);
}

int Rig::audio(unsigned int channels, int block, bool may_start, int bitrate) {
  std::vector<unsigned char> pcm = PcmBlock(channels, block);
  return w().WriteAudio(audioTs(), 0, pcm.data(), static_cast<unsigned int>(pcm.size()), channels,
                        may_start, bitrate);
}

std::vector<std::string> Rig::files(const std::string& suffix) const {
  return ListDirWithSuffix(tmp_.path(), suffix);
}

const std::vector<avcodec::test::EncodedFrame>& H264Frames(int width, int height) {
  static std::map<std::pair<int, int>, std::vector<avcodec::test::EncodedFrame>> cache;
  auto& frames = cache[{width, height}];
  if (frames.empty()) frames = avcodec::test::EncodeH264(width, height, 60, 25, 25);
  return frames;
}

const std::vector<avcodec::test::EncodedFrame>& Vp8Frames(int width, int height) {
  static std::map<std::pair<int, int>, std::vector<avcodec::test::EncodedFrame>> cache;
  auto& frames = cache[{width, height}];
  if (frames.empty()) frames = avcodec::test::EncodeVp8(width, height, 45, 25);
  return frames;
}

std::string StampAt(uint64_t tick) {
  return utcStampOf(1700000000000LL + static_cast<int64_t>(tick));
}

}  // namespace test
}  // namespace recording
}  // namespace tavro
