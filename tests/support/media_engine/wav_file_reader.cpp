#include "media_engine/wav_file_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tavro {
namespace me_test {

namespace {
std::atomic<int> g_claimed_ms{0};
std::atomic<int> g_created{0};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

void WavFileReader::SetClaimedDurationMs(int ms) { g_claimed_ms = ms; }
TavroRTC::AudioFileReader* WavFileReader::Create() {
  ++g_created;
  return new WavFileReader();
}
int WavFileReader::Created() { return g_created; }
void WavFileReader::ResetCreated() { g_created = 0; }

WavFileReader::~WavFileReader() = default;

bool WavFileReader::Open(const char* path) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 || memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return false;
  size_t at = 12;
  bool format = false;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = Le32(&bytes[at + 4]);
    const uint8_t* body = &bytes[at + 8];
    const size_t available = std::min<size_t>(size, bytes.size() - at - 8);
    if (memcmp(&bytes[at], "fmt ", 4) == 0 && available >= 16) {
      if (Le16(body) != 1 || Le16(body + 14) != 16) return false;
      channels_ = Le16(body + 2);
      rate_ = static_cast<int>(Le32(body + 4));
      format = true;
    } else if (memcmp(&bytes[at], "data", 4) == 0 && format) {
      samples_.resize(available / 2);
      for (size_t i = 0; i < samples_.size(); ++i)
        samples_[i] = static_cast<int16_t>(Le16(body + 2 * i));
      position_ = 0;
      open_ = rate_ > 0 && (channels_ == 1 || channels_ == 2);
      return open_;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

bool WavFileReader::ReadBlock(int16_t* buffer, int capacity, int* samplesRead) {
  *samplesRead = 0;
  if (!open_) return false;
  const size_t block = static_cast<size_t>(std::min(SamplesPerBlock(), capacity));
  const size_t n = std::min(block, samples_.size() - position_);
  std::copy(samples_.begin() + static_cast<long>(position_),
            samples_.begin() + static_cast<long>(position_ + n), buffer);
  position_ += n;
  *samplesRead = static_cast<int>(n);
  return position_ < samples_.size();
}

int WavFileReader::DurationMs() const {
  if (g_claimed_ms > 0) return g_claimed_ms;
  const size_t perMs = static_cast<size_t>(rate_ * channels_) / 1000;
  return perMs ? static_cast<int>(samples_.size() / perMs) : 0;
}

int WavFileReader::PositionMs() const {
  const size_t perMs = static_cast<size_t>(rate_ * channels_) / 1000;
  return perMs ? static_cast<int>(position_ / perMs) : 0;
}

bool WavFileReader::SeekMs(int positionMs) {
  const size_t perMs = static_cast<size_t>(rate_ * channels_) / 1000;
  position_ = std::min(samples_.size(), static_cast<size_t>(std::max(0, positionMs)) * perMs);
  return true;
}

}  // namespace me_test
}  // namespace tavro
