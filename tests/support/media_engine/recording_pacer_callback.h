// The paced sender's callback for tests: records every release and padding
// request, answers from settable values.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "modules/rtp_rtcp/source/paced_sender.h"

namespace tavro {
namespace me_test {

class RecordingPacerCallback : public TavroRTC::PacedSender::Callback {
 public:
  struct Released {
    uint32_t ssrc;
    uint16_t sequence_number;
    int64_t capture_time_ms;
  };
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                        int64_t capture_time_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    released_.push_back({ssrc, sequence_number, capture_time_ms});
    return answer_;
  }
  int TimeToSendPadding(int bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    padding_requests_.push_back(bytes);
    return padding_answer_ < 0 ? bytes : padding_answer_;
  }
  void set_answer(bool answer) { answer_ = answer; }
  // -1: report every requested byte as sent.
  void set_padding_answer(int bytes) { padding_answer_ = bytes; }
  std::vector<Released> released() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }
  std::vector<int> padding_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return padding_requests_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_.clear();
    padding_requests_.clear();
  }

 private:
  mutable std::mutex mutex_;
  bool answer_ = true;
  int padding_answer_ = 0;
  std::vector<Released> released_;
  std::vector<int> padding_requests_;
};

}  // namespace me_test
}  // namespace tavro
