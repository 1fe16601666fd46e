// Reads recorded files back with libavformat and libavcodec, for the
// session tests: what streams a file holds, how long they last, whether
// their decoding time stamps only grow, and the colour of a decoded picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace service_test {

struct ProbedStream {
  std::string type;   // "video", "audio", ...
  std::string codec;  // FFmpeg's codec name: "h264", "aac", "mjpeg"...
  int packets = 0;
  int key_packets = 0;
  int decoded = 0;  // frames out of the decoder
  int decode_errors = 0;
  double duration_s = 0;  // last packet's end minus the first packet's time
  bool dts_increasing = true;
  int width = 0;
  int height = 0;
};

struct ProbedFile {
  bool opened = false;
  std::string error;
  std::vector<ProbedStream> streams;
  // The duration the container itself holds (players show it), -1 when
  // it has none.
  double header_duration_s = -1;
  // What FFmpeg said at warning level or worse while reading and decoding.
  std::vector<std::string> messages;
  // The first stream of a type, or null.
  const ProbedStream* find(const std::string& type) const;
};

// Where a stream's packets lie, in seconds, as a player reads them.
struct StreamSpan {
  std::string type;
  double start_s = 0;  // smallest presentation time
  double end_s = 0;    // largest presentation time plus its duration
  int packets = 0;
  int corrupt = 0;  // packets the demuxer flags damaged
};

// Every packet of the file or playlist read, not decoded; empty when it
// does not open.
std::vector<StreamSpan> stream_spans(const std::string& path);

// Reads and decodes every packet (one probe at a time: FFmpeg's messages
// are taken through its process-wide log callback meanwhile).
ProbedFile probe_media(const std::string& path);

// Average Y, U and V of an 8 x 8 block at (x, y) (even) of the first
// picture decoded at or after at_s.
struct Yuv {
  int y = -1;
  int u = -1;
  int v = -1;
};
bool sample_picture(const std::string& path, double at_s,
                    const std::vector<std::pair<int, int>>& at, std::vector<Yuv>* out);

// Seconds from the start of the first stream of `type` ("video" or
// "audio") to the first picture whose mean luma reaches `level` (0..255),
// or to the first block of 2 ms of audio whose RMS reaches `level` (full
// scale 1.0). The start is the stream's start time, or its first frame's
// when the file has none, as a player counts it. -1: no such moment.
double find_marker_s(const std::string& path, const std::string& type, double level);

// Calls `visit` with the luma plane of every picture the first video
// stream decodes to, in output order, and its time from the stream's first
// picture. False when the file or its decoder cannot be opened.
bool for_each_picture(const std::string& path,
                      const std::function<void(const uint8_t* luma, int stride, int width,
                                               int height, double at_s)>& visit);

// Every line FFmpeg's remux of the file (`ffmpeg -i path -c copy -f null -`,
// a ".ts" file read as MPEG-TS) prints at warning level or worse; "cannot run ffmpeg" when it did not
// run, "ffmpeg ended with status N" when it failed.
std::vector<std::string> remux_messages(const std::string& path);

// What FFmpeg's remux of the file (`ffmpeg -i path -c copy -f null -`)
// says about its time stamps: each line about decoding time stamps that do
// not increase, in its words. A line "cannot run ffmpeg" when it did not run.
std::vector<std::string> remux_dts_complaints(const std::string& path);

// What is wrong with a recorded file as a player or an editor meets it:
// it does not open, a stream without packets or whose decoding times do not
// each rise above the one before, or a line of FFmpeg's remux at warning
// level or worse (but FFmpeg's notes that a raw stream's duration is
// estimated or a short TS file's packet size guessed). Empty for a clean
// file.
std::vector<std::string> file_complaints(const std::string& path);

// How many places a player can seek to without reading the packets up to
// them (a WebM's cues): the index entries of the file's streams right after
// a seek to its start; -1 when it does not open.
int seek_index_entries(const std::string& path);

// The container libavformat takes the file for with no hint, as a bare
// `ffmpeg -i` does ("mpegts", "mov,mp4,m4a,3gp,3g2,mj2", ...); empty when
// it opens as none.
std::string guessed_format(const std::string& path);

// Names (not paths) of the regular files in dir that start with prefix and
// end with suffix, sorted.
std::vector<std::string> files_in(const std::string& dir, const std::string& prefix,
                                  const std::string& suffix);

// The text of a user's information files (uid_<uid>_*.txt) in `folder`, in
// name order.
std::string user_info_text(const std::string& folder, uint32_t uid);

// How often `what` occurs in `text`.
int occurrences(const std::string& text, const std::string& what);

}  // namespace service_test
