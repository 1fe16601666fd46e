#include "core_service/legacy_codec/media_file_helper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/config_manager.h"
#include "cloud_application_library/avcodec/tests/support/test_media.h"
#include "core_service/legacy_codec/media_file_clock.h"
#include "core_service/legacy_codec/media_file_helper_testing.h"
#include "support/legacy_test_support.h"

namespace tavro {
namespace recording {
namespace {

using avcodec::test::TempDir;
using test::FileExists;
using test::ListDir;
using test::ReadText;

void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

TEST(RecordingFileNames, UidThenSeventeenDigitUtcTime) {
  resetRecordingFileNamesForTesting();
  EXPECT_EQ(getRecordingFileName(1234, 1700001000000LL), "1234_20231114223000000");
  EXPECT_EQ(getRecordingFileName(0, 1700001000123LL), "0_20231114223000123");
  EXPECT_EQ(getRecordingFileName(4294967295u, 1700001000000LL), "4294967295_20231114223000000");
  const std::string now = getRecordingFileName(77);
  ASSERT_EQ(now.size(), 3u + 17u);
  EXPECT_EQ(now.substr(0, 3), "77_");
}

TEST(RecordingFileNames, SameMillisecondStillGivesDistinctNamesPerUid) {
  resetRecordingFileNamesForTesting();
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) names.insert(getRecordingFileName(9, 1700001000000LL));
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(*names.begin(), "9_20231114223000000");
  EXPECT_EQ(*names.rbegin(), "9_20231114223000004");
  // A clock that steps back cannot give an earlier name either.
  EXPECT_EQ(getRecordingFileName(9, 1700000999000LL), "9_20231114223000005");
  // Other uids keep their own times.
  EXPECT_EQ(getRecordingFileName(10, 1700001000000LL), "10_20231114223000000");
}

TEST(AccountNames, InformationAndMediaForms) {
  struct Row {
    std::string name, account, uid_form, prefix_form;
  } rows[] = {
      {"/data/rec/uid_1234_20200311083015123.txt", "alice", "uid_alice_20200311083015123.txt",
       "alice_1234_20200311083015123.txt"},
      {"notes.txt", "alice", "alicenotes.txt", "alicenotes.txt"},
      {"1234_20200311083015123.mp4", "alice", "uid_alice_20200311083015123.mp4",
       "alice_20200311083015123.mp4"},
      {"1234.mp4", "alice", "alice1234.mp4", "alice1234.mp4"},
      {"1234_20200311083015123.webm", "bob_smith", "uid_bob_smith_20200311083015123.webm",
       "bob_smith_20200311083015123.webm"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(getUserAccountUidFileName(r.name, r.account), r.uid_form) << r.name;
    EXPECT_EQ(getUserAccountPrefixString(r.name, r.account), r.prefix_form) << r.name;
  }
}

class RenameTest : public ::testing::Test {
 protected:
  std::string dir() const { return tmp_.path() + "/"; }
  TempDir tmp_;
  tavro::base::ConfigManager cfg_;
};

TEST_F(RenameTest, MediaFileAndItsTsTwinTakeTheAccount) {
  cfg_.getUserManager().updateUserInfo(1234, "alice");
  Touch(dir() + "1234_20200311083015123.mp4");
  Touch(dir() + "1234_20200311083015123.ts");
  EXPECT_TRUE(renameRecordingFileName(cfg_, dir(), 1234, "1234_20200311083015123.mp4"));
  EXPECT_EQ(ListDir(tmp_.path()), (std::vector<std::string>{"alice_20200311083015123.mp4",
                                                            "alice_20200311083015123.ts"}));
  // Nothing there: still counts as done.
  EXPECT_TRUE(renameRecordingFileName(cfg_, dir(), 1234, "1234_20200311083015999.mp4"));
  // A WebM or AAC name renames that file only.
  Touch(dir() + "1234_1.webm");
  Touch(dir() + "1234_1.ts");
  EXPECT_TRUE(renameRecordingFileName(cfg_, dir(), 1234, "1234_1.webm"));
  EXPECT_TRUE(FileExists(dir() + "alice_1.webm"));
  EXPECT_TRUE(FileExists(dir() + "1234_1.ts"));
}

TEST_F(RenameTest, NoAccountOrUidZeroLeavesNames) {
  cfg_.getUserManager().updateUserInfo(0, "composed");
  Touch(dir() + "0_1.mp4");
  Touch(dir() + "55_1.mp4");
  EXPECT_FALSE(renameRecordingFileName(cfg_, dir(), 0, "0_1.mp4"));
  EXPECT_FALSE(renameRecordingFileName(cfg_, dir(), 55, "55_1.mp4"));
  renameRecordingUidFileName(cfg_, dir(), 55, dir() + "uid_55_1.txt");
  EXPECT_EQ(ListDir(tmp_.path()), (std::vector<std::string>{"0_1.mp4", "55_1.mp4"}));
}

TEST_F(RenameTest, UnsafeAccountsAreRefused) {
  const std::string accounts[] = {"../x", "a/b", "..", std::string("a\nb"), std::string(200, 'a')};
  for (const std::string& account : accounts) {
    cfg_.getUserManager().updateUserInfo(66, account);
    Touch(dir() + "66_1.mp4");
    Touch(dir() + "uid_66_1.txt");
    EXPECT_FALSE(renameRecordingFileName(cfg_, dir(), 66, "66_1.mp4"));
    renameRecordingUidFileName(cfg_, dir(), 66, dir() + "uid_66_1.txt");
    EXPECT_EQ(ListDir(tmp_.path()), (std::vector<std::string>{"66_1.mp4", "uid_66_1.txt"}))
        << account;
  }
  EXPECT_FALSE(FileExists(tmp_.path() + "/../x_1.mp4"));
}

TEST_F(RenameTest, ExistingTargetsAreNeverReplaced) {
  cfg_.getUserManager().updateUserInfo(1234, "alice");
  Touch(dir() + "1234_1.aac", "new");
  Touch(dir() + "alice_1.aac", "old");
  EXPECT_TRUE(renameRecordingFileName(cfg_, dir(), 1234, "1234_1.aac"));
  EXPECT_EQ(ReadText(dir() + "alice_1.aac"), "old");
  EXPECT_EQ(ReadText(dir() + "1234_1.aac"), "new");

  // A second publication of one information file joins the first.
  Touch(dir() + "uid_1234_1.txt", "0.000 a\n");
  renameRecordingUidFileName(cfg_, dir(), 1234, dir() + "uid_1234_1.txt");
  Touch(dir() + "uid_1234_1.txt", "1.000 b\n");
  renameRecordingUidFileName(cfg_, dir(), 1234, dir() + "uid_1234_1.txt");
  EXPECT_FALSE(FileExists(dir() + "uid_1234_1.txt"));
  EXPECT_EQ(ReadText(dir() + "uid_alice_1.txt"), "0.000 a\n1.000 b\n");

  // A path outside the recording folder is left alone.
  TempDir other;
  Touch(other.path() + "/uid_1234_2.txt");
  renameRecordingUidFileName(cfg_, dir(), 1234, other.path() + "/uid_1234_2.txt");
  EXPECT_TRUE(FileExists(other.path() + "/uid_1234_2.txt"));
}

}  // namespace
}  // namespace recording
}  // namespace tavro
