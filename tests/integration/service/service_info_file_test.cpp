// The information files of ordinary sessions: the real Quintrel against the
// scripted engine, this test acting as the library on its pipes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/protocol/protocol.h"
#include "info_file_checks.h"
#include "media_probe.h"
#include "service_harness.h"
#include "tests/support/test_time.h"

namespace service_test {
namespace {

using namespace tavro::protocol;
using tavro::test_support::scaled_ms;
using tavro::test_support::wait_scaled;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs one session until `enough` holds for the folder, then leaves as the
// library does and waits for the service to end.
void run_session(const TempDir& folder, const std::vector<std::string>& extra,
                 const std::string& script, const std::function<bool()>& enough,
                 const std::string& what) {
  ServiceProcess service;
  ASSERT_TRUE(service.start(session_options(folder, extra), {script_env(script)}));
  ASSERT_TRUE(service.wait_for_uri(JOIN_CHANNEL_SUCCESS, scaled_ms(5000)));
  const bool reached = wait_scaled(enough, 20000, what, 20);
  recorder_error3 error;
  EXPECT_FALSE(service.first(RECORDER_ERROR3_URI, &error)) << error.reason;
  EXPECT_TRUE(reached);
  service.send(std::unique_ptr<tavro::base::packet>(new leave_packet()));
  EXPECT_EQ(service.wait_exit(scaled_ms(10000)), 0);
}

// Segmented recording of each user's audio and video: the audio and the
// video segments are cut at different moments, and each segment's create
// and close lines still stand in one information file, with the distance
// its file holds. Also with an MP4 written beside the segments, and with
// audio alone, where every audio cut ends an information file.
TEST(ServiceInfoFiles, EverySegmentIsCreatedAndClosedInOneInformationFile) {
  const char* script = R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"join_ms":0,"width":160,"height":120,"fps":15},
             {"uid":1002,"join_ms":0,"width":160,"height":120,"fps":15}]})";
  struct Row {
    const char* name;
    std::vector<std::string> options;
    size_t segments;  // of 1002, audio and video
  };
  const Row rows[] = {
      {"TS segments", {"--segmentDuration", "1"}, 8},
      {"TS segments and MP4", {"--segmentDuration", "1", "--mixedVideoAudio", "5"}, 8},
      {"audio only", {"--segmentDuration", "1", "--audio_only", "1"}, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir folder;
    ASSERT_NO_FATAL_FAILURE(run_session(
        folder, row.options, script,
        [&] { return files_in(folder.path(), "1002_", ".ts").size() >= row.segments; },
        "segments of 1002"));

    const std::set<std::string> named = check_info_files(folder.path());
    for (const std::string& ts : files_in(folder.path(), "", ".ts")) {
      EXPECT_EQ(named.count(ts), 1u) << ts << " has no create line";
    }
    EXPECT_GE(files_in(folder.path(), "1002_", ".ts").size(), row.segments);
  }
}

// The lines naming `what` in the folder's information files, the hidden
// ones too when asked.
int lines_naming(const std::string& folder, const std::string& what, bool hidden) {
  std::vector<std::string> infos = files_in(folder, "uid_", ".txt");
  if (hidden) {
    const std::vector<std::string> more = files_in(folder, ".uid_", ".txt");
    infos.insert(infos.end(), more.begin(), more.end());
  }
  int n = 0;
  for (const std::string& info : infos) n += occurrences(read_all(folder + info), what);
  return n;
}

// A mixed session keeps no file of a user's own, yet a note on the user's
// stream is told: each run's note stands in a visible information file of
// that run, named with its time, and no run appends to another's file.
TEST(ServiceInfoFiles, MixedSessionsPublishEachRunsNoteOnAUser) {
  const char* script = R"({"join_delay_ms":20,"stats_interval_ms":500,
    "users":[{"uid":1001,"join_ms":0,"width":160,"height":120,"fps":15},
             {"uid":1002,"join_ms":0,"width":160,"height":120,"fps":15}],
    "events":[{"at_ms":300,"type":"remote_audio_state","uid":1002,"state":4,"reason":8}]})";
  const std::string note = "unsupported audio codec";
  TempDir folder;
  const int runs = 2;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_NO_FATAL_FAILURE(run_session(
        folder, {"--mix", "1", "--mix_resolution", "640,360,15,500"}, script,
        [&] { return lines_naming(folder.path(), note, true) > run; }, "the note"));
  }

  std::vector<std::string> noting;
  for (const std::string& info : files_in(folder.path(), "uid_1002_", ".txt")) {
    const int n = occurrences(read_all(folder.path() + info), note);
    EXPECT_LE(n, 1) << info << " holds the note of more than one run";
    if (n > 0) noting.push_back(info);
  }
  EXPECT_EQ(noting.size(), static_cast<size_t>(runs)) << "information files with the note";
  // An untimed name would be shared by every run and every join.
  EXPECT_FALSE(folder.exists("uid_1002_.txt"));
  EXPECT_FALSE(folder.exists(".uid_1002_.txt"));
}

}  // namespace
}  // namespace service_test
