// Playlist reopen reads a file a crashed or older session left behind: any
// bytes. Reading the last segment's end never crashes, and a reopened
// playlist keeps every byte before its closing line, ends with the new
// segment and the closing line, and reads back that segment's end.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core_service/codec/AVHLSRecorder.h"

namespace {

std::string g_path;

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool readable_lines(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (end - from > 511) return false;
    from = end + 1;
  }
  return true;
}

void remove_dir() {
  std::remove(g_path.c_str());
  ::rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when there is one: every input is a file write and read.
  char shm[] = "/dev/shm/playlist_fuzz_XXXXXX";
  char tmp[] = "/tmp/playlist_fuzz_XXXXXX";
  const char* dir = ::mkdtemp(shm);
  if (dir == nullptr) dir = ::mkdtemp(tmp);
  if (dir == nullptr) std::abort();
  g_path = std::string(dir) + "/p.m3u8";
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavro::Corvel2::AVHLSRecorder;
  write_file(g_path, data, size);
  AVHLSRecorder::readLastSegmentEndUtcMs(g_path);

  std::string before(reinterpret_cast<const char*>(data), size);
  {
    AVHLSRecorder rec(g_path, 10, nullptr);
    tavro::Corvel2::SegmentInfo seg;
    seg.filename = "/r/1234_20190315083012045.ts";
    seg.duration_ms = 3000;
    rec.onSegmentEvent(seg, {});
  }
  const std::string after = read_file(g_path);
  const std::string tail = "#EXTINF:3.000000,\n1234_20190315083012045.ts\n#EXT-X-ENDLIST\n";
  if (!ends_with(after, tail)) std::abort();
  if (size == 0) return 0;  // an empty file starts afresh
  // Only a trailing closing line may be overwritten.
  if (ends_with(before, "\n#EXT-X-ENDLIST\n") || before == "#EXT-X-ENDLIST\n") {
    before.resize(before.size() - 15);
  } else if (ends_with(before, "\n#EXT-X-ENDLIST") || before == "#EXT-X-ENDLIST") {
    before.resize(before.size() - 14);
  }
  if (after.compare(0, before.size(), before) != 0) std::abort();
  // Reading stops at a line it cannot take whole (over 511 bytes or with a
  // NUL); otherwise it finds the new segment: 2019-03-15 08:30:12.045 UTC
  // plus its 3 s.
  if (readable_lines(before) &&
      AVHLSRecorder::readLastSegmentEndUtcMs(g_path) != 1552638612045 + 3000) std::abort();
  return 0;
}
