// Information files of the three writers over scripted sessions on a fake
// clock: which files exist afterwards and exactly what they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/legacy_test_support.h"

namespace tavro {
namespace recording {
namespace {

using test::H264Frames;
using test::Kind;
using test::Rig;
using test::RigOptions;
using test::StampAt;

constexpr uint64_t kT0 = 1000000;  // the fake clock's start

const std::string kStamp0 = StampAt(kT0);
const std::string kMp4 = "1234_" + StampAt(kT0) + ".mp4";
const std::string kAac = "1234_" + StampAt(kT0 + 1) + ".aac";  // same ms as the MP4: next ms
const std::string kInfo = "uid_1234_" + StampAt(kT0) + ".txt";
const std::string kHidden = ".uid_1234_" + StampAt(kT0) + ".txt";

std::string Line(const std::string& secs, const std::string& name, const std::string& event) {
  return secs + " " + name + event + "\n";
}
const std::string kCreate = " create ";
const std::string kClose = " close ";
const std::string kVideoInfo = " info width=64 height=64 rotation=0";
const std::string kMono = " info channels=1";

// Key frame at once, three more frames 40 ms apart, stop 40 ms after the last.
void VideoOnly(Rig& r) {
  const auto& f = H264Frames();
  r.online();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) r.clock().advance(40);
    ASSERT_EQ(r.h264(f[i]), 0);
  }
  r.clock().advance(40);
  r.w().stopVideo();
  r.w().cleanupSession();
}

// Video as above with mono audio every 10 ms for 200 ms; audio stops at 200,
// video at 210.
void VideoAndAudio(Rig& r) {
  const auto& f = H264Frames();
  r.online();
  r.w().startAudio();
  int frame = 0;
  for (int ms = 0; ms < 200; ms += 10) {
    if (ms % 40 == 0) {
      ASSERT_EQ(r.h264(f[frame++]), 0);
    }
    ASSERT_EQ(r.audio(1, ms / 10), 0);
    r.clock().advance(10);
  }
  r.w().stopAudio();
  r.w().releaseAACEncoder();
  r.clock().advance(10);
  r.w().stopVideo();
  r.w().cleanupSession();
}

struct GoldenRow {
  const char* name;
  Kind kind;
  uint32_t trigger_mode;
  std::function<void(Rig&)> script;
  // Visible and hidden .txt files after the script and their exact text.
  std::map<std::string, std::string> files;
};

std::string Join(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

std::vector<GoldenRow> GoldenRows() {
  const std::string video_published = Join(
      {Line("0.000", kMp4, kCreate), Line("0.001", kMp4, kVideoInfo), Line("0.120", kMp4, kClose)});
  const std::string av_published = Join(
      {Line("0.000", kMp4, kCreate), Line("0.001", kMp4, kVideoInfo), Line("0.002", kAac, kCreate),
       Line("0.003", kAac, kMono), Line("0.160", kMp4, kClose), Line("0.190", kAac, kClose)});
  const std::string manual_published =
      Join({"new session started\n", Line("0.500", kMp4, kCreate), Line("0.501", kMp4, kVideoInfo),
            Line("0.620", kMp4, kClose)});
  return {
      // Lines are cached by media time and published sorted; the hidden file
      // has them at once, in arrival order.
      {"VideoAuto",
       Kind::kFirst,
       0,
       VideoOnly,
       {{kInfo, video_published},
        {kHidden, Join({Line("1000.000", kMp4, kCreate), Line("1000.001", kMp4, kVideoInfo),
                        Line("1000.120", kMp4, kClose)})}}},
      {"VideoAuto",
       Kind::kSecond,
       0,
       VideoOnly,
       {{kInfo, video_published},
        {kHidden, Join({Line("0.000", kMp4, kCreate), Line("0.000", kMp4, kVideoInfo),
                        Line("0.160", kMp4, kClose)})}}},
      // The legacy writer counts from its session start by the clock, and
      // its hidden file becomes the information file.
      {"VideoAuto",
       Kind::kLegacy,
       0,
       VideoOnly,
       {{kInfo, Join({Line("0.000", kMp4, kCreate), Line("0.000", kMp4, kVideoInfo),
                      Line("0.160", kMp4, kClose)})}}},

      {"AudioVideoAuto",
       Kind::kFirst,
       0,
       VideoAndAudio,
       {{kInfo, av_published},
        {kHidden, Join({Line("1000.000", kMp4, kCreate), Line("1000.001", kMp4, kVideoInfo),
                        Line("1000.002", kAac, kCreate), Line("1000.003", kAac, kMono),
                        Line("1000.190", kAac, kClose), Line("1000.160", kMp4, kClose)})}}},
      {"AudioVideoAuto",
       Kind::kSecond,
       0,
       VideoAndAudio,
       {{kInfo, av_published},
        {kHidden, Join({Line("0.000", kMp4, kCreate), Line("0.000", kMp4, kVideoInfo),
                        Line("0.000", kAac, kCreate), Line("0.000", kAac, kMono),
                        Line("0.200", kAac, kClose), Line("0.210", kMp4, kClose)})}}},
      {"AudioVideoAuto",
       Kind::kLegacy,
       0,
       VideoAndAudio,
       {{kInfo, Join({Line("0.000", kMp4, kCreate), Line("0.000", kMp4, kVideoInfo),
                      Line("0.000", kAac, kCreate), Line("0.000", kAac, kMono),
                      Line("0.200", kAac, kClose), Line("0.210", kMp4, kClose)})}}},

      // Manual mode: another user fixed the common origin 500 ms earlier.
      {"VideoManual",
       Kind::kFirst,
       1,
       VideoOnly,
       {{kInfo, manual_published},
        {kHidden, Join({"new session started\n", Line("1000.000", kMp4, kCreate),
                        Line("1000.001", kMp4, kVideoInfo), Line("1000.120", kMp4, kClose)})}}},
      {"VideoManual",
       Kind::kSecond,
       1,
       VideoOnly,
       {{kInfo, manual_published},
        {kHidden, Join({"new session started\n", Line("1000.000", kMp4, kCreate),
                        Line("1000.000", kMp4, kVideoInfo), Line("1000.160", kMp4, kClose)})}}},
      {"VideoManual",
       Kind::kLegacy,
       1,
       VideoOnly,
       {{kInfo, Join({"new session started\n", Line("0.500", kMp4, kCreate),
                      Line("0.500", kMp4, kVideoInfo), Line("0.660", kMp4, kClose)})}}},
  };
}

class InformationFileGolden : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(InformationFileGolden, ExactContent) {
  const GoldenRow& row = GetParam();
  RigOptions options;
  options.trigger_mode = row.trigger_mode;
  Rig rig(row.kind, options);
  if (row.trigger_mode != 0) rig.clock().fetchTimeLog(kT0 - 500);
  row.script(rig);
  rig.destroy();
  std::map<std::string, std::string> got;
  for (const std::string& name : rig.files(".txt")) got[name] = test::ReadText(rig.path(name));
  EXPECT_EQ(got, row.files);
}

INSTANTIATE_TEST_SUITE_P(Variants, InformationFileGolden, ::testing::ValuesIn(GoldenRows()),
                         [](const ::testing::TestParamInfo<GoldenRow>& info) {
                           return std::string(info.param.name) + "_" +
                                  test::KindName(info.param.kind);
                         });

// A user who leaves while the video records: the close while offline ends
// the join; the next file opens a second pair of information files.
void OfflineCloseCreate(Rig& r) {
  const auto& f = H264Frames();
  r.online();
  ASSERT_EQ(r.h264(f[0]), 0);
  r.clock().advance(40);
  ASSERT_EQ(r.h264(f[1]), 0);
  r.clock().advance(40);
  ASSERT_EQ(r.h264(f[2]), 0);
  r.clock().advance(20);
  r.offline();
  r.clock().advance(20);
  r.w().stopVideo();
  r.clock().set(kT0 + 1000);
  ASSERT_EQ(r.h264(f[25]), 0);  // next key frame, still offline
  r.clock().advance(40);
  ASSERT_EQ(r.h264(f[26]), 0);
  r.clock().set(kT0 + 1100);
  r.online();
  r.clock().set(kT0 + 1200);
  r.w().stopVideo();
  r.w().cleanupSession();
}

class OfflineJoinTest : public ::testing::TestWithParam<Kind> {};

TEST_P(OfflineJoinTest, SecondPairOfFilesWithNewStamp) {
  Rig rig(GetParam());
  OfflineCloseCreate(rig);
  rig.destroy();
  const std::string mp4_2 = "1234_" + StampAt(kT0 + 1000) + ".mp4";
  const std::string info_2 = "uid_1234_" + StampAt(kT0 + 1000) + ".txt";
  EXPECT_EQ(rig.files(".mp4"), (std::vector<std::string>{kMp4, mp4_2}));
  std::map<std::string, std::string> visible;
  for (const std::string& name : rig.files(".txt")) {
    if (name[0] != '.') visible[name] = test::ReadText(rig.path(name));
  }
  std::map<std::string, std::string> expected;
  if (GetParam() == Kind::kLegacy) {
    expected = {
        {kInfo, Join({Line("0.000", kMp4, kCreate), Line("0.000", kMp4, kVideoInfo),
                      Line("0.120", kMp4, kClose)})},
        {info_2, Join({Line("1.000", mp4_2, kCreate), Line("1.000", mp4_2, kVideoInfo),
                       Line("1.200", mp4_2, kClose)})},
    };
    EXPECT_TRUE(rig.files(".txt").size() == 2u) << "hidden files become the information files";
  } else {
    // The second file counts on the origin kept from the first publication.
    expected = {
        {kInfo, Join({Line("0.000", kMp4, kCreate), Line("0.001", kMp4, kVideoInfo),
                      Line("0.080", kMp4, kClose)})},
        {info_2, Join({Line("1.000", mp4_2, kCreate), Line("1.001", mp4_2, kVideoInfo),
                       Line("1.040", mp4_2, kClose)})},
    };
    EXPECT_EQ(rig.files(".txt").size(), 4u) << "two pairs";
  }
  EXPECT_EQ(visible, expected);
}

INSTANTIATE_TEST_SUITE_P(Variants, OfflineJoinTest,
                         ::testing::Values(Kind::kFirst, Kind::kSecond, Kind::kLegacy),
                         test::KindParamName);

struct AccountRow {
  Kind kind;
  std::string account;
  bool renamed;
};

void PrintTo(const AccountRow& row, std::ostream* os) {
  *os << test::KindName(row.kind) << " account " << row.account;
}

void PrintTo(const GoldenRow& row, std::ostream* os) {
  *os << row.name << " " << test::KindName(row.kind);
}

class AccountRenameTest : public ::testing::TestWithParam<AccountRow> {};

TEST_P(AccountRenameTest, FilesAndLinesTakeASafeAccountOnly) {
  const AccountRow& row = GetParam();
  Rig rig(row.kind);
  rig.cfg().getUserManager().updateUserInfo(1234, row.account);
  VideoAndAudio(rig);
  rig.destroy();
  const std::string who = row.renamed ? row.account : std::string("1234");
  const std::string mp4 = who + "_" + StampAt(kT0) + ".mp4";
  const std::string aac = who + "_" + StampAt(kT0 + 1) + ".aac";
  const std::string info = "uid_" + who + "_" + StampAt(kT0) + ".txt";
  std::vector<std::string> expected = {mp4, aac, info};
  // The hidden file keeps the uid form (the legacy one only with an account).
  if (row.kind != Kind::kLegacy || row.renamed) expected.push_back(kHidden);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::ListDir(rig.dir()), expected);
  const std::string text = test::ReadText(rig.path(info));
  const std::string first = Line("0.000", mp4, kCreate);
  EXPECT_EQ(text.substr(0, first.size()), first);
  EXPECT_NE(text.find(aac + kMono), std::string::npos) << text;
  if (row.renamed) {
    EXPECT_EQ(text.find("1234_"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Accounts, AccountRenameTest,
                         ::testing::Values(AccountRow{Kind::kFirst, "alice", true},
                                           AccountRow{Kind::kSecond, "alice", true},
                                           AccountRow{Kind::kLegacy, "alice", true},
                                           AccountRow{Kind::kFirst, "../x", false},
                                           AccountRow{Kind::kSecond, "../x", false},
                                           AccountRow{Kind::kLegacy, "../x", false}),
                         [](const ::testing::TestParamInfo<AccountRow>& info) {
                           return std::string(test::KindName(info.param.kind)) +
                                  (info.param.renamed ? "_Account" : "_Refused");
                         });

// A sender that answers none of the recorder's key-frame requests: one line
// of the user's information file says so, under the name of its video file,
// or of its audio file while it has no video file (it never sent a key frame).
TEST(InformationFile, AKeyFrameNeverSentIsALineOfTheUsersFile) {
  const std::string said = " no key frame: the sender answered no key-frame request in 12 s";
  for (Kind kind : {Kind::kFirst, Kind::kSecond, Kind::kLegacy}) {
    for (bool video : {true, false}) {
      SCOPED_TRACE(std::string(test::KindName(kind)) + (video ? " with video" : " audio only"));
      Rig rig(kind);
      const auto& f = H264Frames();
      rig.online();
      rig.w().startAudio();
      for (int ms = 0; ms < 200; ms += 10) {
        if (video && ms % 40 == 0) {
          ASSERT_EQ(rig.h264(f[ms / 40]), 0);
        }
        ASSERT_EQ(rig.audio(1, ms / 10), 0);
        if (ms == 100) rig.w().noteUnansweredKeyFrame(12400);
        rig.clock().advance(10);
      }
      rig.w().stopAudio();
      rig.w().releaseAACEncoder();
      rig.w().stopVideo();
      rig.w().cleanupSession();
      rig.destroy();
      std::vector<std::string> lines;
      for (const std::string& name : rig.files(".txt")) {
        if (name[0] == '.') continue;
        std::istringstream in(test::ReadText(rig.path(name)));
        for (std::string line; std::getline(in, line);)
          if (line.find(" no key frame") != std::string::npos) lines.push_back(line);
      }
      ASSERT_EQ(lines.size(), 1u);
      const std::string suffix = (video ? ".mp4" : ".aac") + said;
      ASSERT_GT(lines[0].size(), suffix.size());
      EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix) << lines[0];
      EXPECT_NE(lines[0].find(" 1234_"), std::string::npos) << lines[0];
    }
  }
}

TEST(InformationFile, TypeNoneWritesNothingAndAnUnwritableFolderFails) {
  for (Kind kind : {Kind::kFirst, Kind::kSecond, Kind::kLegacy}) {
    Rig rig(kind);
    EXPECT_EQ(rig.w().WriteFileInfo(INFO_NONE, 0, MEDIA_CODEC_H264), 0);
    EXPECT_TRUE(rig.files().empty()) << test::KindName(kind);
  }
  for (Kind kind : {Kind::kFirst, Kind::kSecond, Kind::kLegacy}) {
    RigOptions options;
    options.recording_dir = "/nonexistent-folder-for-tests/";
    Rig rig(kind, options);
    EXPECT_EQ(rig.w().WriteFileInfo(VIDEO_CREATE, 0, MEDIA_CODEC_H264), -1) << test::KindName(kind);
    EXPECT_EQ(rig.h264(H264Frames()[0]), -1) << "no MP4 file can be made";
    rig.w().startAudio();
    EXPECT_EQ(rig.audio(1, 0), -1) << "no AAC file can be made";
  }
}

}  // namespace
}  // namespace recording
}  // namespace tavro
