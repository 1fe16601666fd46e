// Signs of life on the pipe while the session's end is worked on (engine
// leave, closing and repairing files). The loop no longer runs then, so a
// named thread of its own becomes the pipe's one writer: it sends what was
// still queued, then a pulse at every interval, until stopped.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavro {
namespace base {
class router;
}

namespace recording {

class session_pulse {
 public:
  static constexpr int kIntervalMs = 500;

  explicit session_pulse(base::router* router) : router_(router) {}
  ~session_pulse() { stop(); }
  session_pulse(const session_pulse&) = delete;
  session_pulse& operator=(const session_pulse&) = delete;

  // Nobody else may write the router's pipe from now until stop().
  void start();
  void stop();

 private:
  void run();

  base::router* router_;  // not owned
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace recording
}  // namespace tavro
