// Runs a test's body in a fresh copy of this test binary limited to the
// running case, for rules about the first use of process-wide state that
// other cases of the same binary may already have used.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tavro {
namespace test_support {

inline void RunInAFreshProcess(const std::function<void()>& body) {
  constexpr const char* kMark = "TAVRO_FRESH_PROCESS";
  if (const char* mark = ::getenv(kMark); mark != nullptr && *mark == '1') {
    body();
    return;
  }
  char self[4096] = {0};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string command = std::string(kMark) + "=1 '" + self + "' --gtest_filter=" +
                              info->test_suite_name() + "." + info->name() + " 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, child)) > 0) output.append(buf, got);
  const int status = ::pclose(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace test_support
}  // namespace tavro
