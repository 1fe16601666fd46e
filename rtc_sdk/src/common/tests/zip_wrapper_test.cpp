// The zip wrapper against libzip's own reader and zlib's own inflater, on
// archives in a temporary folder.
#include "rtc_sdk/src/common/zip_wrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace tavro {
namespace commons {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct Entry {
  std::string bytes;
  int32_t method = -1;
  std::string comment;
};

// Every entry as libzip reads it back, in archive order.
std::vector<std::pair<std::string, Entry>> readArchive(const std::string& path) {
  std::vector<std::pair<std::string, Entry>> out;
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!za) return out;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    Entry e;
    e.method = st.comp_method;
    zip_uint32_t len = 0;
    const char* c = zip_file_get_comment(za, i, &len, 0);
    if (c) e.comment.assign(c, len);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    char buf[4096];
    zip_int64_t r;
    while (f && (r = zip_fread(f, buf, sizeof(buf))) > 0) e.bytes.append(buf, static_cast<size_t>(r));
    if (f) zip_fclose(f);
    out.emplace_back(st.name, e);
  }
  zip_discard(za);
  return out;
}

// Text that deflate shrinks, of any length.
std::string text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of the log\n";
  s.resize(n);
  return s;
}

std::string zlibCompress(const std::string& in) {
  uLongf len = compressBound(in.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(in.data()), in.size(), 6);
  out.resize(len);
  return out;
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zip_wrapper_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    cwd_ = cwd;
    archive_ = dir_ + "/a.zip";
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  std::string dir_, cwd_, archive_;
};

TEST_F(ZipTest, BufferEntryThenAppendedFileEntryBothDeflatedWithTheirBytes) {
  const std::string first = text(5000);
  const std::string second = text(120000) + std::string(3, '\0') + "tail";
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "first.txt", first), 0);
  writeFile(dir_ + "/second.log", second);
  ASSERT_EQ(zip::add_to_zip_from_file(archive_, "second.log", dir_ + "/second.log"), 0);

  const auto entries = readArchive(archive_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "first.txt");
  EXPECT_EQ(entries[0].second.bytes, first);
  EXPECT_EQ(entries[1].first, "second.log");
  EXPECT_EQ(entries[1].second.bytes, second);
  for (const auto& e : entries) {
    EXPECT_EQ(e.second.method, ZIP_CM_DEFLATE) << e.first;
    EXPECT_EQ(e.second.comment, "") << e.first;
  }
  // Deflate at level 9 shrinks repetitive text well below its size.
  EXPECT_LT(readFile(archive_).size(), (first.size() + second.size()) / 4);
}

TEST_F(ZipTest, SameNameAgainReplacesTheEntry) {
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "x", "old"), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "x", "new bytes"), 0);
  const auto entries = readArchive(archive_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second.bytes, "new bytes");
}

TEST_F(ZipTest, RefusedAddsLeaveTheArchiveAsItWas) {
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "kept", "kept bytes"), 0);
  const std::string before = readFile(archive_);
  writeFile(dir_ + "/empty.log", "");
  writeFile(dir_ + "/full.log", "data");
  writeFile(dir_ + "/not_a_zip", "plain text, not an archive");
  struct Case {
    const char* what;
    std::string archive, name, file;
  } cases[] = {
      {"empty file", archive_, "e", dir_ + "/empty.log"},
      {"missing file", archive_, "m", dir_ + "/missing.log"},
      {"a folder as the file", archive_, "d", dir_},
      {"empty file path", archive_, "p", ""},
      {"empty entry name", archive_, "", dir_ + "/full.log"},
      {"empty archive path", "", "n", dir_ + "/full.log"},
      {"archive that is not a zip", dir_ + "/not_a_zip", "z", dir_ + "/full.log"},
      {"archive in a missing folder", dir_ + "/none/a.zip", "f", dir_ + "/full.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zip::add_to_zip_from_file(c.archive, c.name, c.file), -1) << c.what;
    EXPECT_EQ(readFile(archive_), before) << c.what;
  }
  EXPECT_EQ(zip::add_to_zip_from_buffer(archive_, "b", ""), -1);
  EXPECT_EQ(zip::add_to_zip_from_buffer(archive_, "", "x"), -1);
  EXPECT_EQ(zip::add_to_zip_from_buffer("", "b", "x"), -1);
  EXPECT_EQ(readFile(archive_), before);
  EXPECT_EQ(readFile(dir_ + "/not_a_zip"), "plain text, not an archive");
  EXPECT_FALSE(exists(dir_ + "/none"));
  // Refused before the archive is made.
  EXPECT_EQ(zip::add_to_zip_from_file(dir_ + "/new.zip", "e", dir_ + "/empty.log"), -1);
  EXPECT_FALSE(exists(dir_ + "/new.zip"));
}

TEST_F(ZipTest, UnzipToBufferReplacesEarlierOutputAndRefusesWhatIsNotThere) {
  const std::string bytes = text(70000) + std::string(1, '\0');
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "log.txt", bytes), 0);
  std::string out = "earlier output that must go";
  ASSERT_EQ(zip::unzip_to_buffer(archive_, "log.txt", out), 0);
  EXPECT_EQ(out, bytes);

  writeFile(dir_ + "/not_a_zip", "nope");
  struct Case {
    const char* what;
    std::string archive, name;
  } cases[] = {
      {"missing entry", archive_, "other.txt"},
      {"missing archive", dir_ + "/none.zip", "log.txt"},
      {"not an archive", dir_ + "/not_a_zip", "log.txt"},
      {"empty name", archive_, ""},
      {"empty archive path", "", "log.txt"},
  };
  for (const Case& c : cases) {
    std::string kept = "unchanged";
    EXPECT_EQ(zip::unzip_to_buffer(c.archive, c.name, kept), -1) << c.what;
    EXPECT_EQ(kept, "unchanged") << c.what;
  }
}

TEST_F(ZipTest, UnzipToFileWritesTheEntryInTheWorkingFolderOnly) {
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "out.txt", "entry bytes"), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "sub/evil.txt", "x"), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "..", "x"), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "a..b", "x"), 0);
  ASSERT_EQ(mkdir((dir_ + "/work").c_str(), 0700), 0);
  ASSERT_EQ(chdir((dir_ + "/work").c_str()), 0);

  EXPECT_EQ(zip::unzip_to_file(archive_, "out.txt"), 0);
  EXPECT_EQ(readFile(dir_ + "/work/out.txt"), "entry bytes");

  struct Case {
    const char* what;
    std::string archive, name;
  } cases[] = {
      {"missing entry", archive_, "missing.txt"},
      {"name with a slash", archive_, "sub/evil.txt"},
      {"parent name", archive_, ".."},
      {"name with two dots", archive_, "a..b"},
      {"empty name", archive_, ""},
      {"empty archive", "", "out.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(zip::unzip_to_file(c.archive, c.name), -1) << c.what;
  EXPECT_FALSE(exists(dir_ + "/work/missing.txt"));
  EXPECT_FALSE(exists(dir_ + "/work/sub"));
  EXPECT_FALSE(exists(dir_ + "/work/a..b"));

  // A file that cannot be written: a folder of that name stands in the way.
  ASSERT_EQ(mkdir((dir_ + "/work/blocked").c_str(), 0700), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive_, "blocked", "x"), 0);
  EXPECT_EQ(zip::unzip_to_file(archive_, "blocked"), -1);
}

TEST(ZipStringTest, CompressedBytesInflateBackAndLongOutputIsRefused) {
  std::mt19937 rng(7);
  std::string noise(30000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string cases[] = {"abc", std::string(1, '\0'), text(65536), noise};
  for (const std::string& in : cases) {
    std::string packed;
    ASSERT_EQ(zip::compress_to_buffer(in, packed), 0) << in.size();
    EXPECT_LE(packed.size(), zip::compress_bound(in.size()));
    // A zlib stream: zlib's own inflater reads it.
    std::string back(in.size(), '\0');
    uLongf len = back.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&back[0]), &len, reinterpret_cast<const Bytef*>(packed.data()),
                         packed.size()),
              Z_OK);
    EXPECT_EQ(len, in.size());
    std::string out = "earlier";
    ASSERT_EQ(zip::uncompress_to_buffer(packed, out), 0) << in.size();
    EXPECT_EQ(out, in);
    out = "earlier";
    ASSERT_EQ(zip::uncompress_to_buffer(packed.data(), packed.size(), out), 0);
    EXPECT_EQ(out, in);
  }

  struct Bad {
    const char* what;
    std::string in;
  } bad[] = {
      {"70000 inflated bytes", zlibCompress(text(70000))},
      {"one byte past the buffer", zlibCompress(text(65537))},
      {"not a zlib stream", "plain text"},
      {"cut stream", zlibCompress(text(1000)).substr(0, 10)},
      {"empty input", ""},
  };
  for (const Bad& b : bad) {
    std::string out = "kept";
    EXPECT_EQ(zip::uncompress_to_buffer(b.in, out), -1) << b.what;
    EXPECT_EQ(out, "kept") << b.what;
  }
  std::string out = "kept";
  EXPECT_EQ(zip::uncompress_to_buffer(nullptr, 4, out), -1);
  EXPECT_EQ(zip::uncompress_to_buffer("abcd", 0, out), -1);
  EXPECT_EQ(zip::compress_to_buffer("", out), -1);
  EXPECT_EQ(out, "kept");
}

TEST(ZipStringTest, VectorFormKeepsTheHeaderAndEndsAtTheStreamsEnd) {
  // An input whose stream ends in a zero byte (the checksum's low byte).
  std::string zeroEnd;
  for (int i = 0; i < 100000 && zeroEnd.empty(); ++i) {
    const std::string candidate = "abc" + std::to_string(i);
    if ((adler32(1, reinterpret_cast<const Bytef*>(candidate.data()), candidate.size()) & 0xFF) == 0)
      zeroEnd = candidate;
  }
  ASSERT_FALSE(zeroEnd.empty());
  const std::string inputs[] = {"abc", text(3000), std::string(200, '\0'), zeroEnd};
  for (const std::string& in : inputs) {
    std::vector<char> vec = {'H', 'D', 'R', '!'};
    ASSERT_EQ(zip::compress_to_buffer(in, vec, 4), 0);
    ASSERT_GT(vec.size(), 4u);
    EXPECT_EQ(std::string(vec.data(), 4), "HDR!");
    std::string stream;
    ASSERT_EQ(zip::compress_to_buffer(in, stream), 0);
    EXPECT_EQ(std::string(vec.data() + 4, vec.size() - 4), stream) << in.size();
    if (in == zeroEnd) {
      EXPECT_EQ(vec.back(), '\0');
    }
    std::string out;
    ASSERT_EQ(zip::uncompress_to_buffer(vec.data() + 4, vec.size() - 4, out), 0);
    EXPECT_EQ(out, in);
  }
  // A longer vector is cut at the stream's end; a shorter one grows.
  std::vector<char> longer(100, 'x');
  ASSERT_EQ(zip::compress_to_buffer("abc", longer, 2), 0);
  std::string stream;
  zip::compress_to_buffer("abc", stream);
  EXPECT_EQ(longer.size(), 2 + stream.size());
  EXPECT_EQ(std::string(longer.data(), 2), "xx");
  std::vector<char> shorter;
  ASSERT_EQ(zip::compress_to_buffer("abc", shorter, 3), 0);
  EXPECT_EQ(std::string(shorter.data(), 3), std::string(3, '\0'));
  EXPECT_EQ(shorter.size(), 3 + stream.size());

  std::vector<char> untouched = {'a'};
  EXPECT_EQ(zip::compress_to_buffer("", untouched, 0), -1);
  EXPECT_EQ(zip::compress_to_buffer("abc", untouched, -1), -1);
  EXPECT_EQ(untouched, std::vector<char>{'a'});
}

TEST(ZipStringTest, BoundIsZlibs) {
  for (uint64_t n : {0ull, 1ull, 3ull, 65536ull, 1ull << 32})
    EXPECT_EQ(zip::compress_bound(n), compressBound(static_cast<uLong>(n))) << n;
}

}  // namespace
}  // namespace commons
}  // namespace tavro
