// The ordered record of calls the kit's fakes receive, shared by the fakes of
// one test.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tavro {
namespace me_test {

struct EngineCallLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  int Count(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
};

}  // namespace me_test
}  // namespace tavro
