// Records what the receive unpacker hands to the video engine: payloads and
// frames (with the calling thread's name), new FEC decoders, decoder set-up
// and web-stream republishing. Safe to call from several decode threads.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/vie/unpacker_observer.h"

namespace tavro {
namespace me_test {

class RecordingUnpackerObserver : public TavroRTC::UnpackerObserver {
 public:
  struct Payload {
    uint32_t uid;
    std::vector<uint8_t> bytes;
    TavroRTC::TavroRtcRTPHeader header;
    int value;
    std::string thread;
    std::thread::id thread_id;
  };

  int32_t OnReceivePayload(uint32_t uid, const uint8_t* payload, uint16_t size,
                           const TavroRTC::TavroRtcRTPHeader& header, int value) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(mutex_);
    payloads_.push_back({uid, std::vector<uint8_t>(payload, payload + size), header, value, name,
                         std::this_thread::get_id()});
    cv_.notify_all();
    return payload_result;
  }
  void OnUserFecDecoderCreated(uint32_t uid, TavroRTC::BcManager*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    decoders_created_.push_back(uid);
  }
  int32_t OnInitializeDecoder(int32_t, int8_t payload_type, const char[TavroRTC::kRtpPayloadNameSize],
                              int, uint8_t, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    initialized_.push_back(payload_type);
    return 0;
  }
  void OnWebStreamRepublished(uint32_t uid) override {
    std::lock_guard<std::mutex> lock(mutex_);
    republished_.push_back(uid);
  }

  std::vector<Payload> payloads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_;
  }
  std::vector<uint32_t> decoders_created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return decoders_created_;
  }
  std::vector<int8_t> initialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialized_;
  }
  std::vector<uint32_t> republished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return republished_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    payloads_.clear();
  }
  // Waits (real time) until `pred(payloads)` holds.
  template <typename Pred>
  bool WaitFor(Pred pred, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(payloads_); });
  }

  int32_t payload_result = 0;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Payload> payloads_;
  std::vector<uint32_t> decoders_created_;
  std::vector<int8_t> initialized_;
  std::vector<uint32_t> republished_;
};

}  // namespace me_test
}  // namespace tavro
