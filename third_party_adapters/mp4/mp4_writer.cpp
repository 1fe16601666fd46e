#include "mp4_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "mp4_writer_testing.h"

namespace {

std::atomic<uint64_t> g_large_threshold{0xFFFFFFFFull};
std::atomic<int64_t> g_fragment_ms{1000};

using Clock = std::chrono::steady_clock;

constexpr size_t kSinkBuffer = 256 * 1024;
constexpr uint32_t kMaxSamplesPerChunk = 1024;
// A video track without its parameter sets holds the first fragment back
// (its index would be unusable) until this much is waiting.
constexpr size_t kMaxHeldBeforeIndex = 8 * 1024 * 1024;

// Buffered output to one descriptor. Keeps the first error; later writes are
// dropped but still advance the position so offsets stay consistent.
class FileSink {
 public:
  ~FileSink() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Open(const char* path) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    buffer_.reserve(kSinkBuffer);
    return true;
  }

  void Write(const void* data, size_t size) {
    position_ += size;
    if (error_ != 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (buffer_.size() + size > kSinkBuffer) {
      Flush();
      if (size >= kSinkBuffer) {
        WriteAll(p, size);
        return;
      }
    }
    buffer_.insert(buffer_.end(), p, p + size);
  }

  void Flush() {
    if (error_ == 0 && !buffer_.empty()) WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  // Rewrites bytes already flushed (box headers patched at close).
  void WriteAt(uint64_t at, const void* data, size_t size) {
    Flush();
    if (error_ != 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return;
      }
      p += n;
      at += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
  }

  bool Close() {
    Flush();
    if (fd_ >= 0) {
      if (::close(fd_) != 0 && error_ == 0) error_ = errno;
      fd_ = -1;
    }
    return error_ == 0;
  }

  // After a failed write: the file ends at `at` (the end of what is whole).
  void Cut(uint64_t at) {
    buffer_.clear();
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(at)) != 0) return;
  }

  uint64_t position() const { return position_; }
  int error() const { return error_; }

 private:
  void WriteAll(const uint8_t* p, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return;
      }
      if (n == 0) {
        error_ = EIO;
        return;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  uint64_t position_ = 0;
  int error_ = 0;
};

// Builds boxes in memory; sizes are patched when a box ends.
class BoxBuilder {
 public:
  size_t Begin(const char* type) {
    const size_t at = bytes_.size();
    U32(0);
    Fourcc(type);
    return at;
  }
  size_t BeginFull(const char* type, uint8_t version, uint32_t flags) {
    const size_t at = Begin(type);
    U32((static_cast<uint32_t>(version) << 24) | (flags & 0xFFFFFF));
    return at;
  }
  void End(size_t at) {
    const uint32_t size = static_cast<uint32_t>(bytes_.size() - at);
    bytes_[at] = static_cast<uint8_t>(size >> 24);
    bytes_[at + 1] = static_cast<uint8_t>(size >> 16);
    bytes_[at + 2] = static_cast<uint8_t>(size >> 8);
    bytes_[at + 3] = static_cast<uint8_t>(size);
  }
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void U24(uint32_t v) {
    U8(static_cast<uint8_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Fourcc(const char* t) { Bytes(t, 4); }
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  // MPEG-4 descriptor: tag, variable-length size, body.
  void Descriptor(uint8_t tag, const std::vector<uint8_t>& body) {
    U8(tag);
    const size_t n = body.size();
    if (n >= (1u << 21)) U8(static_cast<uint8_t>(0x80 | ((n >> 21) & 0x7F)));
    if (n >= (1u << 14)) U8(static_cast<uint8_t>(0x80 | ((n >> 14) & 0x7F)));
    if (n >= (1u << 7)) U8(static_cast<uint8_t>(0x80 | ((n >> 7) & 0x7F)));
    U8(static_cast<uint8_t>(n & 0x7F));
    Bytes(body.data(), body.size());
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

constexpr uint8_t kIdentityMatrix[36] = {
    0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00,
};

struct Chunk {
  uint64_t offset;
  uint32_t samples;
};

// A sample waiting for the next fragment.
struct PendingSample {
  uint32_t size;
  uint32_t duration;
  int32_t cto;
  bool sync;
};

struct Track {
  MP4TrackId id = 0;
  bool video = false;
  uint32_t time_scale = 1000;
  MP4Duration fixed_duration = 0;

  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t profile = 0;
  uint8_t profile_compat = 0;
  uint8_t level = 0;
  uint8_t length_size_minus_one = 3;
  std::vector<std::vector<uint8_t>> sps;
  std::vector<std::vector<uint8_t>> pps;
  uint8_t matrix[36];

  uint8_t audio_type = MP4_MPEG4_AUDIO_TYPE;
  std::vector<uint8_t> es_config;

  std::vector<uint32_t> sizes;
  std::vector<std::pair<uint32_t, uint32_t>> stts;  // count, delta
  std::vector<std::pair<uint32_t, int32_t>> ctts;   // count, offset
  bool has_ctts = false;
  bool negative_ctts = false;
  std::vector<uint32_t> sync_samples;
  bool all_sync = true;
  std::vector<Chunk> chunks;
  uint64_t duration = 0;
  uint64_t bytes = 0;
  uint32_t max_sample = 0;

  // Samples since the last fragment; in_index: described by the first
  // index, so fragments can carry it.
  std::vector<uint8_t> pending;
  std::vector<PendingSample> pending_samples;
  uint64_t pending_duration = 0;
  uint64_t fragmented_duration = 0;
  bool in_index = false;
};

// While it is written the file is a fragmented MP4: a first index that
// lists the tracks, then a moof and an mdat at least once a second and at
// each video key frame, so a writer killed at any point leaves a playable
// file. The close appends the full index and turns the first index and the
// moofs into 'free' boxes (the first index last), which leaves an ordinary
// MP4; a reader takes the first moov it meets, so every step is safe.
struct Mp4File {
  FileSink sink;
  uint32_t time_scale = 1000;
  uint8_t audio_profile = 0xFF;
  bool force_64bit = false;
  uint64_t index_at = 0;  // the first index; 0 until written
  std::vector<uint64_t> moofs;
  uint32_t sequence = 0;
  Clock::time_point fragment_started;
  MP4TrackId next_track_id = 1;
  std::vector<std::unique_ptr<Track>> tracks;
};

Mp4File* AsFile(MP4FileHandle handle) { return static_cast<Mp4File*>(handle); }

Track* FindTrack(Mp4File* file, MP4TrackId id) {
  if (file == nullptr) return nullptr;
  for (auto& t : file->tracks) {
    if (t->id == id) return t.get();
  }
  return nullptr;
}

Track* NewTrack(Mp4File* file) {
  std::unique_ptr<Track> track(new (std::nothrow) Track());
  if (!track) return nullptr;
  track->id = file->next_track_id++;
  std::memcpy(track->matrix, kIdentityMatrix, sizeof(kIdentityMatrix));
  file->tracks.push_back(std::move(track));
  return file->tracks.back().get();
}

uint64_t Rescale(uint64_t value, uint32_t from, uint32_t to) {
  if (from == 0) return 0;
  const unsigned __int128 v = static_cast<unsigned __int128>(value) * to + from / 2;
  return static_cast<uint64_t>(v / from);
}

void WriteFtyp(BoxBuilder& b) {
  const size_t at = b.Begin("ftyp");
  b.Fourcc("isom");
  b.U32(0x200);
  b.Fourcc("isom");
  b.Fourcc("iso2");
  b.Fourcc("avc1");
  b.Fourcc("mp41");
  b.End(at);
}

// Version 1 carries 64-bit times; version 0 is enough below 2^32.
// Creation and modification times stay 0: the output is reproducible.
void WriteTimes(BoxBuilder& b, bool v1) {
  if (v1) {
    b.U64(0);
    b.U64(0);
  } else {
    b.U32(0);
    b.U32(0);
  }
}

void WriteMvhd(BoxBuilder& b, const Mp4File& f, uint64_t duration) {
  const bool v1 = duration > 0xFFFFFFFFull;
  const size_t at = b.BeginFull("mvhd", v1 ? 1 : 0, 0);
  WriteTimes(b, v1);
  b.U32(f.time_scale);
  if (v1) b.U64(duration); else b.U32(static_cast<uint32_t>(duration));
  b.U32(0x00010000);  // rate 1.0
  b.U16(0x0100);      // volume 1.0
  b.Zeros(10);
  b.Bytes(kIdentityMatrix, sizeof(kIdentityMatrix));
  b.Zeros(24);
  b.U32(f.next_track_id);
  b.End(at);
}

void WriteIods(BoxBuilder& b, const Mp4File& f) {
  const size_t at = b.BeginFull("iods", 0, 0);
  const std::vector<uint8_t> body = {0x00, 0x4F, 0xFF, 0xFF, f.audio_profile, 0xFF, 0xFF};
  b.Descriptor(0x10, body);
  b.End(at);
}

void WriteTkhd(BoxBuilder& b, const Track& t, uint64_t movie_duration) {
  const bool v1 = movie_duration > 0xFFFFFFFFull;
  const size_t at = b.BeginFull("tkhd", v1 ? 1 : 0, 0x000003);  // enabled, in movie
  WriteTimes(b, v1);
  b.U32(t.id);
  b.U32(0);
  if (v1) b.U64(movie_duration); else b.U32(static_cast<uint32_t>(movie_duration));
  b.Zeros(8);
  b.U16(0);  // layer
  b.U16(0);  // alternate group
  b.U16(t.video ? 0 : 0x0100);
  b.U16(0);
  b.Bytes(t.matrix, sizeof(t.matrix));
  b.U32(t.video ? static_cast<uint32_t>(t.width) << 16 : 0);
  b.U32(t.video ? static_cast<uint32_t>(t.height) << 16 : 0);
  b.End(at);
}

void WriteMdhd(BoxBuilder& b, const Track& t) {
  const bool v1 = t.duration > 0xFFFFFFFFull;
  const size_t at = b.BeginFull("mdhd", v1 ? 1 : 0, 0);
  WriteTimes(b, v1);
  b.U32(t.time_scale);
  if (v1) b.U64(t.duration); else b.U32(static_cast<uint32_t>(t.duration));
  b.U16(0x55C4);  // "und"
  b.U16(0);
  b.End(at);
}

void WriteHdlr(BoxBuilder& b, const Track& t) {
  const size_t at = b.BeginFull("hdlr", 0, 0);
  b.U32(0);
  b.Fourcc(t.video ? "vide" : "soun");
  b.Zeros(12);
  const char* name = t.video ? "VideoHandler" : "SoundHandler";
  b.Bytes(name, std::strlen(name) + 1);
  b.End(at);
}

void WriteAvc1(BoxBuilder& b, const Track& t) {
  const size_t at = b.Begin("avc1");
  b.Zeros(6);
  b.U16(1);  // data reference index
  b.Zeros(16);
  b.U16(t.width);
  b.U16(t.height);
  b.U32(0x00480000);  // 72 dpi
  b.U32(0x00480000);
  b.U32(0);
  b.U16(1);  // frames per sample
  b.Zeros(32);
  b.U16(0x0018);
  b.U16(0xFFFF);
  const size_t avcc = b.Begin("avcC");
  b.U8(1);
  b.U8(t.profile);
  b.U8(t.profile_compat);
  b.U8(t.level);
  b.U8(static_cast<uint8_t>(0xFC | (t.length_size_minus_one & 0x03)));
  b.U8(static_cast<uint8_t>(0xE0 | (t.sps.size() & 0x1F)));
  for (size_t i = 0; i < t.sps.size() && i < 31; ++i) {
    b.U16(static_cast<uint16_t>(t.sps[i].size()));
    b.Bytes(t.sps[i].data(), t.sps[i].size());
  }
  const size_t pps_count = t.pps.size() < 255 ? t.pps.size() : 255;
  b.U8(static_cast<uint8_t>(pps_count));
  for (size_t i = 0; i < pps_count; ++i) {
    b.U16(static_cast<uint16_t>(t.pps[i].size()));
    b.Bytes(t.pps[i].data(), t.pps[i].size());
  }
  b.End(avcc);
  b.End(at);
}

void WriteMp4a(BoxBuilder& b, const Track& t, bool compute_bitrate) {
  const size_t at = b.Begin("mp4a");
  b.Zeros(6);
  b.U16(1);
  b.Zeros(8);
  uint16_t channels = 2;
  if (t.es_config.size() >= 2) {
    const uint16_t config = (t.es_config[1] >> 3) & 0x0F;
    if (config >= 1 && config <= 6) channels = config;
    else if (config == 7) channels = 8;
  }
  b.U16(channels);
  b.U16(16);
  b.U16(0);
  b.U16(0);
  b.U32(t.time_scale <= 0xFFFF ? t.time_scale << 16 : 0);

  const size_t esds = b.BeginFull("esds", 0, 0);
  uint32_t avg_bitrate = 0;
  if (compute_bitrate && t.duration > 0) {
    const unsigned __int128 bits = static_cast<unsigned __int128>(t.bytes) * 8 * t.time_scale;
    const uint64_t rate = static_cast<uint64_t>(bits / t.duration);
    avg_bitrate = rate > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
  }
  BoxBuilder config;
  config.U8(t.audio_type);
  config.U8(0x15);  // audio stream, upstream 0, reserved 1
  config.U24(t.max_sample);
  config.U32(avg_bitrate);
  config.U32(avg_bitrate);
  if (!t.es_config.empty()) config.Descriptor(0x05, t.es_config);
  BoxBuilder es;
  es.U16(static_cast<uint16_t>(t.id));
  es.U8(0);
  es.Descriptor(0x04, config.bytes());
  es.Descriptor(0x06, std::vector<uint8_t>{0x02});
  b.Descriptor(0x03, es.bytes());
  b.End(esds);
  b.End(at);
}

void WriteStbl(BoxBuilder& b, const Track& t, uint64_t threshold, bool force_64bit,
               bool compute_bitrate) {
  const size_t stbl = b.Begin("stbl");

  const size_t stsd = b.BeginFull("stsd", 0, 0);
  b.U32(1);
  if (t.video) WriteAvc1(b, t); else WriteMp4a(b, t, compute_bitrate);
  b.End(stsd);

  const size_t stts = b.BeginFull("stts", 0, 0);
  b.U32(static_cast<uint32_t>(t.stts.size()));
  for (const auto& e : t.stts) {
    b.U32(e.first);
    b.U32(e.second);
  }
  b.End(stts);

  if (t.has_ctts) {
    const size_t ctts = b.BeginFull("ctts", t.negative_ctts ? 1 : 0, 0);
    b.U32(static_cast<uint32_t>(t.ctts.size()));
    for (const auto& e : t.ctts) {
      b.U32(e.first);
      b.U32(static_cast<uint32_t>(e.second));
    }
    b.End(ctts);
  }

  if (t.video && !t.all_sync) {
    const size_t stss = b.BeginFull("stss", 0, 0);
    b.U32(static_cast<uint32_t>(t.sync_samples.size()));
    for (uint32_t s : t.sync_samples) b.U32(s);
    b.End(stss);
  }

  // One stsc entry per run of chunks with the same sample count.
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first chunk, samples
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    if (runs.empty() || runs.back().second != t.chunks[i].samples) {
      runs.emplace_back(static_cast<uint32_t>(i + 1), t.chunks[i].samples);
    }
  }
  const size_t stsc = b.BeginFull("stsc", 0, 0);
  b.U32(static_cast<uint32_t>(runs.size()));
  for (const auto& r : runs) {
    b.U32(r.first);
    b.U32(r.second);
    b.U32(1);
  }
  b.End(stsc);

  const size_t stsz = b.BeginFull("stsz", 0, 0);
  b.U32(0);
  b.U32(static_cast<uint32_t>(t.sizes.size()));
  for (uint32_t s : t.sizes) b.U32(s);
  b.End(stsz);

  bool wide = force_64bit;
  for (const Chunk& c : t.chunks) {
    if (c.offset > threshold) wide = true;
  }
  const size_t stco = b.BeginFull(wide ? "co64" : "stco", 0, 0);
  b.U32(static_cast<uint32_t>(t.chunks.size()));
  for (const Chunk& c : t.chunks) {
    if (wide) b.U64(c.offset); else b.U32(static_cast<uint32_t>(c.offset));
  }
  b.End(stco);

  b.End(stbl);
}

void WriteTrak(BoxBuilder& b, const Mp4File& f, const Track& t, bool compute_bitrate) {
  const size_t trak = b.Begin("trak");
  WriteTkhd(b, t, Rescale(t.duration, t.time_scale, f.time_scale));
  const size_t mdia = b.Begin("mdia");
  WriteMdhd(b, t);
  WriteHdlr(b, t);
  const size_t minf = b.Begin("minf");
  if (t.video) {
    const size_t vmhd = b.BeginFull("vmhd", 0, 1);
    b.Zeros(8);
    b.End(vmhd);
  } else {
    const size_t smhd = b.BeginFull("smhd", 0, 0);
    b.Zeros(4);
    b.End(smhd);
  }
  const size_t dinf = b.Begin("dinf");
  const size_t dref = b.BeginFull("dref", 0, 0);
  b.U32(1);
  const size_t url = b.BeginFull("url ", 0, 1);  // media in this file
  b.End(url);
  b.End(dref);
  b.End(dinf);
  WriteStbl(b, t, g_large_threshold.load(), f.force_64bit, compute_bitrate);
  b.End(minf);
  b.End(mdia);
  b.End(trak);
}

// A track as the first index shows it: its description, no samples.
Track Described(const Track& t) {
  Track d;
  d.id = t.id;
  d.video = t.video;
  d.time_scale = t.time_scale;
  d.width = t.width;
  d.height = t.height;
  d.profile = t.profile;
  d.profile_compat = t.profile_compat;
  d.level = t.level;
  d.length_size_minus_one = t.length_size_minus_one;
  d.sps = t.sps;
  d.pps = t.pps;
  std::memcpy(d.matrix, t.matrix, sizeof(d.matrix));
  d.audio_type = t.audio_type;
  d.es_config = t.es_config;
  return d;
}

// fragments: the first index (tracks described, no samples, and the
// defaults that moofs refer to).
void WriteMoov(BoxBuilder& b, const Mp4File& f, uint64_t movie_duration, bool compute_bitrate,
               bool fragments) {
  const size_t at = b.Begin("moov");
  WriteMvhd(b, f, movie_duration);
  WriteIods(b, f);
  for (const auto& t : f.tracks) {
    if (!fragments) {
      WriteTrak(b, f, *t, compute_bitrate);
      continue;
    }
    WriteTrak(b, f, Described(*t), compute_bitrate);
  }
  if (fragments) {
    const size_t mvex = b.Begin("mvex");
    for (const auto& t : f.tracks) {
      const size_t trex = b.BeginFull("trex", 0, 0);
      b.U32(t->id);
      b.U32(1);  // sample description
      b.U32(0);
      b.U32(0);
      b.U32(0);
      b.End(trex);
    }
    b.End(mvex);
  }
  b.End(at);
}

size_t PendingBytes(const Mp4File& f) {
  size_t n = 0;
  for (const auto& t : f.tracks) n += t->pending.size();
  return n;
}

bool FragmentDue(const Mp4File& f, const Track& t, bool key_frame) {
  if (PendingBytes(f) == 0) return false;
  if (key_frame) return true;
  const int64_t interval_ms = g_fragment_ms.load();
  if (t.pending_duration * 1000 >= static_cast<uint64_t>(interval_ms) * t.time_scale) return true;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now() - f.fragment_started);
  return waited.count() >= interval_ms;
}

bool TracksDescribed(const Mp4File& f) {
  for (const auto& t : f.tracks) {
    if (t->video && (t->sps.empty() || t->pps.empty())) return false;
  }
  return true;
}

void WriteTraf(BoxBuilder& b, const Track& t, uint64_t data_at) {
  const size_t traf = b.Begin("traf");
  const size_t tfhd = b.BeginFull("tfhd", 0, 0x000001);  // base data offset present
  b.U32(t.id);
  b.U64(data_at);
  b.End(tfhd);
  const size_t tfdt = b.BeginFull("tfdt", 1, 0);
  b.U64(t.fragmented_duration);
  b.End(tfdt);
  bool cto = false;
  for (const PendingSample& s : t.pending_samples) cto = cto || s.cto != 0;
  const uint32_t flags = 0x000100 | 0x000200 | 0x000400 | (cto ? 0x000800 : 0);
  const size_t trun = b.BeginFull("trun", 1, flags);
  b.U32(static_cast<uint32_t>(t.pending_samples.size()));
  for (const PendingSample& s : t.pending_samples) {
    b.U32(s.duration);
    b.U32(s.size);
    b.U32(s.sync ? 0x02000000u : 0x01010000u);  // depends on nothing / non-sync
    if (cto) b.U32(static_cast<uint32_t>(s.cto));
  }
  b.End(trun);
  b.End(traf);
}

// Writes what waits: as a moof and its mdat once the first index is out,
// or (closing) as a plain mdat when no fragment was ever written.
void EmitFragment(Mp4File* file, bool closing) {
  const size_t bytes = PendingBytes(*file);
  if (bytes == 0) return;
  if (file->index_at == 0 && !closing) {
    if (!TracksDescribed(*file) && bytes < kMaxHeldBeforeIndex) return;
    file->index_at = file->sink.position();
    BoxBuilder index;
    WriteMoov(index, *file, 0, false, true);
    file->sink.Write(index.bytes().data(), index.bytes().size());
    for (auto& t : file->tracks) t->in_index = true;
  }
  const bool fragment = file->index_at != 0;
  const uint64_t threshold = g_large_threshold.load();
  const bool wide = file->force_64bit || bytes + 8 > threshold;
  const uint64_t mdat_header = wide ? 16 : 8;

  // The moof's size does not depend on the offsets it holds.
  auto build_moof = [&](BoxBuilder& b, uint64_t data_at) {
    const size_t moof = b.Begin("moof");
    const size_t mfhd = b.BeginFull("mfhd", 0, 0);
    b.U32(file->sequence + 1);
    b.End(mfhd);
    for (const auto& t : file->tracks) {
      if (t->pending.empty()) continue;
      if (t->in_index) WriteTraf(b, *t, data_at);
      data_at += t->pending.size();
    }
    b.End(moof);
  };
  const uint64_t moof_at = file->sink.position();
  const bool whole_before = file->sink.error() == 0;
  BoxBuilder moof;
  if (fragment) {
    BoxBuilder sized;
    build_moof(sized, 0);
    build_moof(moof, moof_at + sized.bytes().size() + mdat_header);
    file->moofs.push_back(moof_at);
    file->sequence++;
  }
  BoxBuilder header;
  if (wide) {
    header.U32(1);
    header.Fourcc("mdat");
    header.U64(bytes + 16);
  } else {
    header.U32(static_cast<uint32_t>(bytes + 8));
    header.Fourcc("mdat");
  }
  file->sink.Write(moof.bytes().data(), moof.bytes().size());
  file->sink.Write(header.bytes().data(), header.bytes().size());
  // Counted once the fragment is on disk.
  std::vector<std::pair<Track*, uint64_t>> added;
  for (auto& t : file->tracks) {
    if (t->pending.empty()) continue;
    uint64_t at = file->sink.position();
    uint32_t in_chunk = kMaxSamplesPerChunk;
    for (const PendingSample& s : t->pending_samples) {
      if (in_chunk == kMaxSamplesPerChunk) {
        t->chunks.push_back(Chunk{at, 0});
        in_chunk = 0;
      }
      t->chunks.back().samples++;
      ++in_chunk;
      at += s.size;
    }
    file->sink.Write(t->pending.data(), t->pending.size());
    added.emplace_back(t.get(), t->pending_duration);
    t->pending.clear();
    t->pending.shrink_to_fit();
    t->pending_samples.clear();
    t->pending_duration = 0;
  }
  file->sink.Flush();
  if (file->sink.error() == 0) {
    for (const auto& a : added) a.first->fragmented_duration += a.second;
  } else if (whole_before) {
    // A fragment the disk took only in part would give the file samples it
    // does not hold: the file ends with the last whole fragment.
    file->sink.Cut(moof_at);
  }
}

}  // namespace

void MP4SetLargeFileThresholdForTesting(uint64_t bytes) { g_large_threshold.store(bytes); }

void MP4SetFragmentIntervalForTesting(int64_t ms) { g_fragment_ms.store(ms); }

MP4FileHandle MP4Create(const char* file_name, uint32_t flags) {
  if (file_name == nullptr || *file_name == '\0') return MP4_INVALID_FILE_HANDLE;
  std::unique_ptr<Mp4File> file(new (std::nothrow) Mp4File());
  if (!file || !file->sink.Open(file_name)) return MP4_INVALID_FILE_HANDLE;
  file->force_64bit = (flags & MP4_CREATE_64BIT_DATA) != 0;
  BoxBuilder header;
  WriteFtyp(header);
  file->sink.Write(header.bytes().data(), header.bytes().size());
  file->sink.Flush();
  const int error = file->sink.error();
  if (error != 0) {
    file.reset();
    errno = error;  // for the caller's report
    return MP4_INVALID_FILE_HANDLE;
  }
  return file.release();
}

bool MP4SetTimeScale(MP4FileHandle handle, uint32_t time_scale) {
  Mp4File* file = AsFile(handle);
  if (file == nullptr || time_scale == 0) return false;
  file->time_scale = time_scale;
  return true;
}

MP4TrackId MP4AddAudioTrack(MP4FileHandle handle, uint32_t time_scale,
                            MP4Duration sample_duration, uint8_t audio_type) {
  Mp4File* file = AsFile(handle);
  if (file == nullptr || time_scale == 0) return MP4_INVALID_TRACK_ID;
  Track* track = NewTrack(file);
  if (track == nullptr) return MP4_INVALID_TRACK_ID;
  track->video = false;
  track->time_scale = time_scale;
  track->fixed_duration = sample_duration;
  track->audio_type = audio_type;
  return track->id;
}

bool MP4SetAudioProfileLevel(MP4FileHandle handle, uint8_t level) {
  Mp4File* file = AsFile(handle);
  if (file == nullptr) return false;
  file->audio_profile = level;
  return true;
}

bool MP4SetTrackESConfiguration(MP4FileHandle handle, MP4TrackId id, const uint8_t* config,
                                uint32_t config_size) {
  Track* track = FindTrack(AsFile(handle), id);
  if (track == nullptr || track->video || (config == nullptr && config_size != 0)) return false;
  track->es_config.assign(config, config + config_size);
  return true;
}

MP4TrackId MP4AddH264VideoTrack(MP4FileHandle handle, uint32_t time_scale,
                                MP4Duration sample_duration, uint16_t width, uint16_t height,
                                uint8_t avc_profile_indication, uint8_t profile_compat,
                                uint8_t avc_level_indication,
                                uint8_t sample_len_field_size_minus_one) {
  Mp4File* file = AsFile(handle);
  if (file == nullptr || time_scale == 0 || sample_len_field_size_minus_one > 3 ||
      sample_len_field_size_minus_one == 2) {
    return MP4_INVALID_TRACK_ID;
  }
  Track* track = NewTrack(file);
  if (track == nullptr) return MP4_INVALID_TRACK_ID;
  track->video = true;
  track->time_scale = time_scale;
  track->fixed_duration = sample_duration;
  track->width = width;
  track->height = height;
  track->profile = avc_profile_indication;
  track->profile_compat = profile_compat;
  track->level = avc_level_indication;
  track->length_size_minus_one = sample_len_field_size_minus_one;
  return track->id;
}

static bool AddParameterSet(MP4FileHandle handle, MP4TrackId id, const uint8_t* data,
                            uint16_t length, bool sps) {
  Track* track = FindTrack(AsFile(handle), id);
  if (track == nullptr || !track->video || data == nullptr || length == 0) return false;
  auto& sets = sps ? track->sps : track->pps;
  const std::vector<uint8_t> set(data, data + length);
  for (const auto& existing : sets) {
    if (existing == set) return true;
  }
  if (sets.size() >= (sps ? 31u : 255u)) return false;
  sets.push_back(set);
  return true;
}

bool MP4AddH264SequenceParameterSet(MP4FileHandle handle, MP4TrackId id, const uint8_t* sps,
                                    uint16_t sps_length) {
  return AddParameterSet(handle, id, sps, sps_length, true);
}

bool MP4AddH264PictureParameterSet(MP4FileHandle handle, MP4TrackId id, const uint8_t* pps,
                                   uint16_t pps_length) {
  return AddParameterSet(handle, id, pps, pps_length, false);
}

bool MP4SetTrackBytesProperty(MP4FileHandle handle, MP4TrackId id, const char* property,
                              const uint8_t* value, uint32_t value_size) {
  Track* track = FindTrack(AsFile(handle), id);
  if (track == nullptr || property == nullptr || value == nullptr) return false;
  if (std::strcmp(property, "tkhd.matrix") != 0 || value_size != sizeof(track->matrix)) {
    return false;
  }
  std::memcpy(track->matrix, value, sizeof(track->matrix));
  return true;
}

bool MP4WriteSample(MP4FileHandle handle, MP4TrackId id, const uint8_t* bytes,
                    uint32_t num_bytes, MP4Duration duration, MP4Duration rendering_offset,
                    bool is_sync_sample) {
  Mp4File* file = AsFile(handle);
  Track* track = FindTrack(file, id);
  if (track == nullptr || (bytes == nullptr && num_bytes != 0)) return false;
  if (track->sizes.size() >= 0xFFFFFFFFu) return false;

  // A key frame opens a fragment; nothing waits longer than the interval.
  if (FragmentDue(*file, *track, track->video && is_sync_sample)) EmitFragment(file, false);

  if (track->pending_samples.empty() && PendingBytes(*file) == 0) {
    file->fragment_started = Clock::now();
  }
  track->pending.insert(track->pending.end(), bytes, bytes + num_bytes);

  track->sizes.push_back(num_bytes);
  track->bytes += num_bytes;
  if (num_bytes > track->max_sample) track->max_sample = num_bytes;
  const uint32_t number = static_cast<uint32_t>(track->sizes.size());

  uint64_t d = duration == MP4_INVALID_DURATION ? track->fixed_duration : duration;
  if (d > 0xFFFFFFFFull) d = 0xFFFFFFFFull;
  const uint32_t delta = static_cast<uint32_t>(d);
  if (!track->stts.empty() && track->stts.back().second == delta) {
    track->stts.back().first++;
  } else {
    track->stts.emplace_back(1, delta);
  }
  track->duration += delta;
  track->pending_duration += delta;

  // Offsets are signed in version-1 ctts; clamp to 32 bits.
  int64_t ro = static_cast<int64_t>(rendering_offset);
  if (ro > INT32_MAX) ro = INT32_MAX;
  if (ro < INT32_MIN) ro = INT32_MIN;
  const int32_t cto = static_cast<int32_t>(ro);
  if (cto != 0) track->has_ctts = true;
  if (cto < 0) track->negative_ctts = true;
  if (!track->ctts.empty() && track->ctts.back().second == cto) {
    track->ctts.back().first++;
  } else {
    track->ctts.emplace_back(1, cto);
  }

  if (is_sync_sample) {
    track->sync_samples.push_back(number);
  } else {
    track->all_sync = false;
  }
  track->pending_samples.push_back(PendingSample{num_bytes, delta, cto, is_sync_sample});
  return file->sink.error() == 0;
}

bool MP4Close(MP4FileHandle handle, uint32_t flags, uint64_t* held_ms) {
  std::unique_ptr<Mp4File> file(AsFile(handle));
  if (held_ms != nullptr) *held_ms = 0;
  if (!file) return false;
  const bool compute_bitrate = (flags & MP4_CLOSE_DO_NOT_COMPUTE_BITRATE) == 0;

  EmitFragment(file.get(), true);
  uint64_t movie_duration = 0;
  for (const auto& t : file->tracks) {
    const uint64_t d = Rescale(t->duration, t->time_scale, file->time_scale);
    if (d > movie_duration) movie_duration = d;
  }
  BoxBuilder moov;
  WriteMoov(moov, *file, movie_duration, compute_bitrate, false);
  const uint64_t moov_at = file->sink.position();
  const bool whole_before = file->sink.error() == 0;
  file->sink.Write(moov.bytes().data(), moov.bytes().size());
  file->sink.Flush();
  // A cut index would hide the fragments before it.
  if (whole_before && file->sink.error() != 0) file->sink.Cut(moov_at);
  // The full index is on disk; only now may the fragments stop counting.
  for (uint64_t at : file->moofs) file->sink.WriteAt(at + 4, "free", 4);
  if (file->index_at != 0) file->sink.WriteAt(file->index_at + 4, "free", 4);
  const bool closed = file->sink.Close();
  if (held_ms != nullptr) {
    // Without the full index the file plays its whole fragments.
    for (const auto& t : file->tracks) {
      const uint64_t d = closed ? t->duration : t->fragmented_duration;
      *held_ms = std::max(*held_ms, Rescale(d, t->time_scale, 1000));
    }
  }
  return closed;
}

int MP4GetError(MP4FileHandle handle) {
  const Mp4File* file = AsFile(handle);
  return file != nullptr ? file->sink.error() : EINVAL;
}

bool MP4AnnexBToLengthPrefixed(const uint8_t* data, uint64_t size, std::vector<uint8_t>* out) {
  out->clear();
  if (data == nullptr || size < 4) return false;
  // Start code positions: 00 00 01, taking one preceding zero into a
  // four-byte code. memchr finds the 01 bytes a word at a time; each is a
  // code only when two zeros precede it, so the first hit is the first code.
  auto next_code = [&](uint64_t from, uint64_t* code_len) -> uint64_t {
    uint64_t j = from + 2;
    while (j < size) {
      const void* hit = std::memchr(data + j, 1, static_cast<size_t>(size - j));
      if (hit == nullptr) break;
      j = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - data);
      if (data[j - 1] == 0 && data[j - 2] == 0) {
        const uint64_t i = j - 2;
        if (i > from && data[i - 1] == 0) {
          *code_len = 4;
          return i - 1;
        }
        *code_len = 3;
        return i;
      }
      ++j;
    }
    return size;
  };
  uint64_t code_len = 0;
  uint64_t pos = next_code(0, &code_len);
  if (pos == size) return false;
  out->reserve(size + 16);
  while (pos < size) {
    const uint64_t nal = pos + code_len;
    uint64_t next_len = 0;
    uint64_t next = next_code(nal, &next_len);
    uint64_t end = next;
    // Trailing zeros belong to no unit.
    while (end > nal && data[end - 1] == 0 && next != size) --end;
    if (end > nal) {
      const uint64_t n = end - nal;
      if (n > 0xFFFFFFFFull) return false;
      // Appended, not resized: resize would zero every byte before the copy.
      const uint8_t length[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      out->insert(out->end(), length, length + 4);
      out->insert(out->end(), data + nal, data + end);
    }
    pos = next;
    code_len = next_len;
  }
  return true;
}
