// The video send side's paced sender: records bitrates, pause and resume,
// answers settable queue ages. ScopedFakePacerCreator makes the send side
// create one and keeps a pointer to the last one made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chat_engine/vie/vie_pacer.h"

namespace tavro {
namespace me_test {

class FakeViEPacer : public TavroRTC::ViEPacer {
 public:
  struct Rates {
    int32_t target, maxPadding, padUpTo;
  };
  FakeViEPacer(Callback* cb, int32_t kbps, float m) : callback(cb), start_kbps(kbps), multiplier(m) {}
  int32_t ChangeId(const int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override { return 5; }
  int32_t Process() override { return 0; }
  void UpdateBitrate(int32_t target, int32_t maxPadding, int32_t padUpTo) override {
    rates.push_back({target, maxPadding, padUpTo});
  }
  void Pause() override { paused = true; }
  void Resume() override { paused = false; }
  int64_t QueueInMs() const override { return queue_ms; }
  int64_t ExpectedQueueTimeMs() const override { return expected_queue_ms; }

  Callback* callback;
  int32_t start_kbps;
  float multiplier;
  std::vector<Rates> rates;
  bool paused = false;
  int64_t queue_ms = 0;
  int64_t expected_queue_ms = 0;
};

class ScopedFakePacerCreator {
 public:
  ScopedFakePacerCreator() { TavroRTC::ViEPacer::SetCreator(&Make); }
  ~ScopedFakePacerCreator() {
    TavroRTC::ViEPacer::SetCreator(nullptr);
    last() = nullptr;
  }
  static FakeViEPacer*& last() {
    static FakeViEPacer* pacer = nullptr;
    return pacer;
  }

 private:
  static std::unique_ptr<TavroRTC::ViEPacer> Make(TavroRTC::ViEPacer::Callback* cb, int32_t kbps,
                                                  float m) {
    auto p = std::make_unique<FakeViEPacer>(cb, kbps, m);
    last() = p.get();
    return p;
  }
};

}  // namespace me_test
}  // namespace tavro
