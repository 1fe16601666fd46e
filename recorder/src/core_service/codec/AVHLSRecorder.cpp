#include "core_service/codec/AVHLSRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/time_helpers.h"
#include "core_service/codec/CodecLog.h"

namespace tavro {
namespace Corvel2 {

namespace {

constexpr size_t kEndListSize = 15;  // "#EXT-X-ENDLIST" and its line feed
constexpr const char* kDiscontinuity = "#EXT-X-DISCONTINUITY";
constexpr size_t kMaxLine = 511;

std::string utcText(int64_t utc_ms) {
  char buf[80] = {0};
  tavro::base::utc_ms_to_utc_str(utc_ms, buf, sizeof(buf));
  return buf;
}

const char* trackTypeName(STREAM_TYPE type) {
  switch (type) {
    case _ST_VIDEO: return "VIDEO";
    case _ST_AUDIO: return "AUDIO";
    default: return nullptr;
  }
}

std::string trackEventLine(const TrackEvent& e) {
  const char* track = trackTypeName(e.track_type);
  if (track == nullptr) return std::string();
  const std::string time = utcText(e.utc_ms);
  char buf[256];
  switch (e.event) {
    case TrackEvent::kStart:
      std::snprintf(buf, sizeof(buf),
                    "#EXT-X-TAVRO-TRACK-EVENT:EVENT=START,TRACK_TYPE=%s,TIME=%s",
                    track, time.c_str());
      return buf;
    case TrackEvent::kEnd:
      std::snprintf(buf, sizeof(buf),
                    "#EXT-X-TAVRO-TRACK-EVENT:EVENT=END,TRACK_TYPE=%s,TIME=%s",
                    track, time.c_str());
      return buf;
    case TrackEvent::kRotate:
      std::snprintf(buf, sizeof(buf),
                    "#EXT-X-TAVRO-ROTATE:WIDTH=%d,HEIGHT=%d,ROTATE=%d,TIME=%s",
                    e.width, e.height, e.rotate, time.c_str());
      return buf;
    default:
      // Readers skip blank lines.
      return std::string();
  }
}

bool writeAllAt(int fd, const std::string& text, off_t offset) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::pwrite(fd, data, left, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool closeChecked(int fd) { return ::close(fd) == 0; }

// Makes the file end with text + the closing line. A trailing closing line
// is overwritten; anything else stays and the new lines follow it, so an
// update cut short by a crash never costs a listed segment.
bool writeBeforeEnd(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    CODEC_SLOG(ERROR_LOG) << "AVHLSRecorder " << path
                          << " open failure: " << std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    CODEC_SLOG(ERROR_LOG) << "AVHLSRecorder " << path
                          << " stat failure: " << std::strerror(errno);
    ::close(fd);
    return false;
  }
  const off_t size = st.st_size;
  // The closing line, with the line feed before it when there is one.
  char tail[kEndListSize + 1] = {0};
  const off_t tail_size =
      size < static_cast<off_t>(sizeof(tail)) ? size : sizeof(tail);
  if (tail_size > 0 &&
      ::pread(fd, tail, static_cast<size_t>(tail_size), size - tail_size) !=
          tail_size) {
    CODEC_SLOG(ERROR_LOG) << "AVHLSRecorder " << path << " read failure";
    ::close(fd);
    return false;
  }
  const std::string end(tail, static_cast<size_t>(tail_size));
  auto endsWithLine = [&end](const std::string& line) {
    if (end.size() < line.size()) return false;
    if (end.compare(end.size() - line.size(), line.size(), line) != 0) {
      return false;
    }
    return end.size() == line.size() || end[end.size() - line.size() - 1] == '\n';
  };
  off_t offset = size;
  std::string block;
  if (endsWithLine(AVHLSRecorder::kEndList)) {
    offset = size - static_cast<off_t>(kEndListSize);
  } else if (endsWithLine("#EXT-X-ENDLIST")) {
    offset = size - static_cast<off_t>(kEndListSize - 1);
  } else if (size > 0 && end.back() != '\n') {
    block = "\n";  // keep a cut line from swallowing the next one
  }
  block += text;
  block += AVHLSRecorder::kEndList;
  bool ok = writeAllAt(fd, block, offset);
  if (!ok) {
    CODEC_SLOG(ERROR_LOG) << "AVHLSRecorder " << path
                          << " write failure: " << std::strerror(errno);
    // A full disk takes part of the block: the file goes back to what it
    // was (its closing line's bytes were there), not a cut line at its end.
    if (::ftruncate(fd, size) != 0 ||
        !writeAllAt(fd, end, size - tail_size)) {
      CODEC_SLOG(ERROR_LOG) << "AVHLSRecorder " << path
                            << " could not be put back: " << std::strerror(errno);
    }
  }
  if (!closeChecked(fd) && ok) {
    CODEC_SLOG(ERROR_LOG) << "AVHLSRecorder " << path
                          << " close failure: " << std::strerror(errno);
    ok = false;
  }
  return ok;
}

std::string header(int32_t segment_duration_second) {
  std::string text =
      "#EXTM3U\n"
      "#EXT-X-VERSION:3\n"
      "#EXT-X-MEDIA-SEQUENCE:0\n"
      "#EXT-X-ALLOW-CACHE:YES\n"
      "#EXT-X-TARGETDURATION:";
  text += std::to_string(static_cast<int64_t>(segment_duration_second) + 3);
  text += "\n";
  return text;
}

// Longest #EXTINF value read back: far beyond any real segment, small enough
// that name time plus duration always fits in 64 bits.
constexpr double kMaxSegmentSeconds = 2147483647.0;

// Start time carried by a segment name: the 17 digits between its last "_"
// and its last "."; 0 when they are not there.
int64_t nameUtcMs(const std::string& name) {
  const std::string::size_type underscore = name.rfind('_');
  const std::string::size_type dot = name.rfind('.');
  const size_t from = underscore == std::string::npos ? 0 : underscore + 1;
  const size_t to = dot == std::string::npos ? name.size() : dot;
  if (to < from || to - from != 17) return 0;
  const std::string stamp = name.substr(from, 17);
  for (size_t i = 0; i < 14; ++i) {
    if (stamp[i] < '0' || stamp[i] > '9') return 0;
  }
  auto num = [&stamp](size_t pos, size_t len) {
    return std::atoi(stamp.substr(pos, len).c_str());
  };
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(8, 2);
  tm.tm_min = num(10, 2);
  tm.tm_sec = num(12, 2);
  const time_t seconds = ::timegm(&tm);
  const int64_t ms = std::atoi(stamp.substr(14, 3).c_str());
  return static_cast<int64_t>(seconds) * 1000 + ms;
}

}  // namespace

AVHLSRecorder::AVHLSRecorder(const std::string& path,
                             int32_t segment_duration_second,
                             SegmentEventHandler* handler)
    : path_(path),
      segment_duration_second_(segment_duration_second),
      handler_(handler) {
  CODEC_SLOG(INFO_LOG) << "AVHLSRecorder " << path_
                       << " segment_duration_second "
                       << segment_duration_second_;
  discontiue_utc_ms_ = readLastSegmentEndUtcMs(path_);
  createOrContinue();
}

int64_t AVHLSRecorder::readLastSegmentEndUtcMs(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  std::vector<std::string> lines;
  char buf[kMaxLine + 1];
  while (std::fgets(buf, sizeof(buf), f) != nullptr) {
    size_t len = std::strlen(buf);
    const bool whole = len > 0 && buf[len - 1] == '\n';
    if (!whole && !std::feof(f)) break;  // longer than a line may be
    if (whole) --len;
    lines.emplace_back(buf, len);
  }
  std::fclose(f);

  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i].compare(0, 7, "#EXTINF") != 0) continue;
    int64_t duration_ms = 0;
    const std::string::size_type colon = lines[i].find(':');
    if (colon != std::string::npos) {
      const char* text = lines[i].c_str() + colon + 1;
      char* end = nullptr;
      const double seconds = std::strtod(text, &end);
      // Infinite, negative or huge values (a damaged or hostile file) count
      // as no number: the conversion and the sum below cannot overflow.
      if (end != text && seconds >= 0 && seconds <= kMaxSegmentSeconds) {
        duration_ms = static_cast<int64_t>((seconds + 0.0005) * 1000);
      }
    }
    const std::string name = i + 1 < lines.size() ? lines[i + 1] : "";
    return nameUtcMs(name) + duration_ms;
  }
  return 0;
}

void AVHLSRecorder::createOrContinue() {
  const int fd = ::open(path_.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    bool ok = writeAllAt(fd, header(segment_duration_second_) + kEndList, 0);
    if (!closeChecked(fd)) ok = false;
    if (!ok) {
      CODEC_SLOG(ERROR_LOG) << "AVHLSRecorder " << path_
                            << " write failure: " << std::strerror(errno);
    }
    return;
  }
  if (errno != EEXIST) {
    CODEC_SLOG(ERROR_LOG) << "AVHLSRecorder " << path_
                          << " create failure: " << std::strerror(errno);
    return;
  }
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && st.st_size == 0) {
    // Left empty by a crash right after its creation: start it afresh.
    writeBeforeEnd(path_, header(segment_duration_second_));
    return;
  }
  writeBeforeEnd(path_, std::string(kDiscontinuity) + "\n");
}

std::list<std::string> AVHLSRecorder::segmentLines(
    const SegmentInfo& info, const TrackEventList& events) {
  std::list<std::string> lines;
  bool has_start = false;
  for (const TrackEvent& e : events) {
    lines.push_back(trackEventLine(e));
    if (e.event == TrackEvent::kStart) has_start = true;
  }
  if (has_start) lines.push_front(kDiscontinuity);
  char extinf[64];
  std::snprintf(extinf, sizeof(extinf), "#EXTINF:%f,",
                static_cast<double>(info.duration_ms) / 1000);
  lines.push_back(extinf);
  const std::string::size_type slash = info.filename.rfind('/');
  lines.push_back(slash == std::string::npos ? info.filename
                                             : info.filename.substr(slash + 1));
  return lines;
}

void AVHLSRecorder::onSegmentEvent(const SegmentInfo& info,
                                   const TrackEventList& events) {
  CODEC_SLOG(INFO_LOG) << "onSegmentEvent " << " sid " << info.sid << " type "
                       << info.type << "filename" << info.filename
                       << " start_utc_ms " << info.start_utc_ms
                       << " duration_ms " << info.duration_ms;
  if (info.filename.empty()) {
    CODEC_SLOG(INFO_LOG) << "onSegmentEvent refresh m3u8 file";
    if (handler_ != nullptr) {
      handler_->onSegmentEvent(info.sid, info.type, path_,
                               static_cast<long>(info.start_utc_ms),
                               static_cast<long>(info.duration_ms));
    }
    return;
  }
  std::string text;
  for (const std::string& line : segmentLines(info, events)) {
    text += line;
    text += "\n";
  }
  // A segment the playlist does not list is not announced either.
  if (!writeBeforeEnd(path_, text)) return;

  if (handler_ != nullptr) {
    handler_->onSegmentEvent(info.sid, info.type, info.filename,
                             static_cast<long>(info.start_utc_ms),
                             static_cast<long>(info.duration_ms));
    handler_->onSegmentEvent(info.sid, info.type, path_,
                             static_cast<long>(info.start_utc_ms),
                             static_cast<long>(info.duration_ms));
  }
  if (first_segment_) sendStreamStart(info.sid, info.type, info.start_utc_ms);
}

void AVHLSRecorder::sendStreamStart(uint32_t sid, STREAM_TYPE type,
                                    int64_t start_utc_ms) {
  const int64_t discontinuity =
      discontiue_utc_ms_ > 0 ? discontiue_utc_ms_ : start_utc_ms;
  if (handler_ != nullptr) {
    handler_->onSegmentStartEvent(sid, type, static_cast<long>(discontinuity),
                                  static_cast<long>(start_utc_ms));
  }
  CODEC_SLOG(INFO_LOG) << "sendStreamStart sid " << sid << " type " << type
                       << " discontiue_utc_ms " << discontinuity
                       << " start_utc_ms " << start_utc_ms;
  first_segment_ = false;
}

}  // namespace Corvel2
}  // namespace tavro
