// Keeps the standard error of every service program a test starts through
// the library (TAVRO_SERVICE_STDERR) and fails the test during which a
// sanitizer reported there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const char* const kMarkers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                "runtime error:", "WARNING: ThreadSanitizer"};

class ServiceStderrWatch : public ::testing::EmptyTestEventListener {
 public:
  explicit ServiceStderrWatch(std::string path) : path_(std::move(path)) {}

  void OnTestStart(const ::testing::TestInfo&) override { start_ = size(); }

  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::string text = read_from(start_);
    for (const char* marker : kMarkers) {
      const size_t at = text.find(marker);
      if (at == std::string::npos) continue;
      ADD_FAILURE() << "a service started by this test reported (" << path_ << "):\n"
                    << text.substr(at > 200 ? at - 200 : 0, 6000);
      return;
    }
  }

  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (unit.Passed() && !kept_) std::remove(path_.c_str());
  }

  bool kept_ = false;

 private:
  std::streamoff size() const {
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
  }
  std::string read_from(std::streamoff offset) const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return {};
    in.seekg(offset);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string path_;
  std::streamoff start_ = 0;
};

// Before main, so the services a test starts inherit the setting. Test-end
// events reach listeners in reverse order: appended after the result
// printer, the watch's failure is printed with its test.
const bool installed = [] {
  bool kept = false;
  std::string path;
  if (const char* given = std::getenv("TAVRO_SERVICE_STDERR"); given != nullptr && *given) {
    path = given;
    kept = true;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/tavro-service-stderr-" +
           std::to_string(::getpid()) + ".log";
    ::setenv("TAVRO_SERVICE_STDERR", path.c_str(), 1);
  }
  auto* watch = new ServiceStderrWatch(path);
  watch->kept_ = kept;
  ::testing::UnitTest::GetInstance()->listeners().Append(watch);
  return true;
}();

}  // namespace
