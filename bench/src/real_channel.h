// What the real-client rows share: a loopback channel of tools/local_channel's
// stand-ins and replay senders, the command-line recorder on it, and the
// figures read from /proc and from the files the recorder wrote. The bodies
// that use them run in a private network namespace of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "measure.h"

namespace tavro {
namespace bench {

// Our side of a real-client case: this program's body in a network
// namespace of its own (`unshare -n`, so root), its output in log. A
// refused namespace is "not measured", never measured on the host.
RunResult runInNamespace(const std::string& body, const std::vector<std::string>& args, const std::string& log);

// The whole numbers of a comma-separated list in the environment (or of
// fallback when it is unset or empty).
std::vector<int> envList(const char* name, const char* fallback);

// utime + stime of a process in clock ticks; -1 when unreadable.
long long cpuTicks(pid_t pid);
int threadCount(pid_t pid);
// The child of parent named comm, waited for up to timeout_s; -1 if none.
pid_t childNamed(pid_t parent, const std::string& comm, double timeout_s);

// CPU (% of one core) of the processes together over the window, then
// their memory and threads: "idle cpu_pct=.. rss_mib=.. threads=..".
bool measureIdle(const std::vector<pid_t>& pids, int window_s, std::string* line);
// The key=value items of the lines of a log that start with `prefix `.
std::map<std::string, double> parseFigures(const std::string& path, const std::string& prefix = "idle");

// Brings up lo and starts local_channel with the script (and the extra
// arguments; anyCpu: on TAVRO_BENCH_SENDER_CPUS, default every core);
// -1 unless its settings file was written.
pid_t startChannel(const std::string& dir, const std::string& script_text, std::string* settings,
                   bool anyCpu = false, const std::vector<std::string>& extra = {});
// record_channel on the channel as uid (0: the service's choice) for
// duration_s, its log in dir/record_channel.log and its files in dir/rec.
pid_t startRecorder(const std::string& dir, const std::string& channel, const std::string& settings,
                    int duration_s, uint32_t uid = 0, const std::vector<std::string>& extra = {});
// Waits until the file holds `count` lines containing `needle`.
bool waitForLines(const std::string& path, const std::string& needle, int count, double timeout_s);
// Distinct uids of "<event> uid=N" lines of a log.
int distinctUids(const std::string& path, const std::string& event);

// One replay sender of a channel script ("profile": live or communication).
struct ReplaySender {
  uint32_t uid = 0;
  std::string video = "H264";  // H264, VP8
  std::string audio = "OPUS";
  int width = 640, height = 360, fps = 15, kbps = 400;
  double tone = 440;
  std::string profile = "live";
  double leave_s = -1;
  // More than 1: that many senders of one stream, uids uid on, played by
  // local_channel itself from one real sender's capture ("count").
  int count = 1;
  double join_s = 0;
};
// A script of replay senders joining at 0; the clock starts at the login
// of clock_uid when it is not 0. `windows` is the JSON of a "windows" list.
std::string replayScript(const std::string& channel, int duration_s, const std::vector<ReplaySender>& senders,
                         uint32_t clock_uid = 0, const std::string& windows = "");

// What a user's video file holds: frames and the longest gap between two
// consecutive frames' presentation times.
struct VideoFrames {
  int64_t frames = 0;
  double longest_gap_s = 0;
  double span_s = 0;  // first to last frame, over the files
};
// Every MP4, WebM and MPEG-TS file below dir whose name starts with prefix (a
// user's: "<uid>_"), summed; the gap is the longest of any one file.
VideoFrames videoFrames(const std::string& dir, const std::string& prefix);
// The largest file below dir whose name starts with prefix and ends with
// extension; "" when there is none.
std::string largestFile(const std::string& dir, const std::string& prefix, const std::string& extension);
// The frames each sender of local_channel's record says it sent (the
// runs of its report's "video_sent"), by uid.
std::map<uint32_t, int64_t> framesSent(const std::string& record_path);
// The milliseconds of sound each sender says it sent (its report's
// "audio_sent_ms"), by uid; a sender that does not say is left out.
std::map<uint32_t, int64_t> audioSentMs(const std::string& record_path);
// The datagrams the VUR stand-in's own socket dropped for want of buffer
// room, from local_channel's record; -1 when it does not say.
int64_t standInDrops(const std::string& record_path);
// The jobs the recorder's full queues dropped, by queue ("RtcAudioThread",
// "RtcVideoThread", ...; "async queue" for the unnamed ones), from the
// service's "recording_sys.log" files below dir.
std::map<std::string, int64_t> droppedJobs(const std::string& dir);
// The datagrams the recorder dropped from its sockets' own receive queues
// (read ahead of its worker) for want of room, from the same logs.
int64_t droppedFromReceiveQueues(const std::string& dir);
// The longest lag the recorder said, from the same logs: `behind` follows
// the figure, " ms behind its reader" (its loop behind its sockets' reader)
// or " ms behind real time" (its 10 ms audio pulls); 0 when it never said.
int64_t longestLagMs(const std::string& dir, const char* behind);

}  // namespace bench
}  // namespace tavro
