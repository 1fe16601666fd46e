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
#include "tests/support/fuzz/fuzz_folder.h"

namespace {

tavro::fuzz::Folder* g_folder = nullptr;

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = new tavro::fuzz::Folder("playlist_fuzz");
  std::atexit([] { delete g_folder; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavro::Corvel2::AVHLSRecorder;
  const std::string path = g_folder->write("p.m3u8", data, size);
  AVHLSRecorder::readLastSegmentEndUtcMs(path);

  std::string before(reinterpret_cast<const char*>(data), size);
  {
    AVHLSRecorder rec(path, 10, nullptr);
    tavro::Corvel2::SegmentInfo seg;
    seg.filename = "/r/1234_20190315083012045.ts";
    seg.duration_ms = 3000;
    rec.onSegmentEvent(seg, {});
  }
  const std::string after = tavro::fuzz::Folder::read(path);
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
      AVHLSRecorder::readLastSegmentEndUtcMs(path) != 1552638612045 + 3000) std::abort();
  return 0;
}
