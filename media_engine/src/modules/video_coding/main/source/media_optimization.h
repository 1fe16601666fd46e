// The sender's media optimiser: the rate at which pictures arrive for
// encoding, the frame dropper consulted before each encode, and the send-side
// protection state (NACK, FEC or both) with its FEC loss thresholds.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "modules/video_coding/main/source/frame_dropper.h"
#include "modules/video_coding/main/source/generic_encoder.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class Clock;
class VCMProtectionCallback;

namespace media_optimization {

enum ProtectionMode : int32_t {
  kProtectionModeNack = 0,
  kProtectionModeFec = 1,
  kProtectionModeNackFec = 2,
  kProtectionModeNone = 3,
};

// The common face of the protection methods.
class VCMProtectionMethod {
 public:
  virtual ~VCMProtectionMethod() = default;
  virtual ProtectionMode Mode() const = 0;
  // 1 accepted, 0 rejected.
  virtual bool SetFecLossThresholds(int32_t code) = 0;
};

class VCMNackMethod : public VCMProtectionMethod {
 public:
  ProtectionMode Mode() const override { return kProtectionModeNack; }
  bool SetFecLossThresholds(int32_t) override { return true; }
};

class VCMFecMethod : public VCMProtectionMethod {
 public:
  VCMFecMethod();
  ProtectionMode Mode() const override { return kProtectionModeFec; }
  // AABBCCDD: four non-decreasing percentages; 0 restores the defaults.
  bool SetFecLossThresholds(int32_t code) override;
  // Fractions, lowest first.
  void LossThresholds(float out[4]) const;

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  float thresholds_[4];
};

class VCMNackFecMethod : public VCMFecMethod {
 public:
  // -1: no threshold.
  VCMNackFecMethod(int32_t lowRttNackThresholdMs, int32_t highRttNackThresholdMs);
  ProtectionMode Mode() const override { return kProtectionModeNackFec; }
  int32_t LowRttThreshold() const { return lowRttNackMs_; }
  int32_t HighRttThreshold() const { return highRttNackMs_; }

 private:
  int32_t lowRttNackMs_;
  int32_t highRttNackMs_;
};

class ProtectionState {
 public:
  explicit ProtectionState(Clock* clock);

  // Replaces the method unless the mode is unchanged; none removes it.
  void SetMode(ProtectionMode mode, uint32_t maxFecFrames);
  ProtectionMode Mode() const;
  uint32_t MaxFecFrames() const;
  void SetCallback(VCMProtectionCallback* callback);
  VCMProtectionCallback* Callback() const;
  void SetEncodingData(uint16_t width, uint16_t height, int32_t layers, int32_t maxPayloadSize);
  void UpdateFrameSize(uint32_t bytes);
  // Under the protection lock; 1 without a method.
  bool SetFecLossThresholds(int32_t code);
  // The current method's thresholds; false when it keeps none.
  bool LossThresholds(float out[4]) const;

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  Clock* clock_;
  ProtectionMode mode_ = kProtectionModeNone;
  uint32_t maxFecFrames_ = 0;
  std::unique_ptr<VCMProtectionMethod> method_;
  VCMProtectionCallback* callback_ = nullptr;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  int32_t layers_ = 1;
  int32_t maxPayloadSize_ = 1460;
  uint32_t lastFrameSize_ = 0;
};

class MediaOptimizer : public VCMMediaOptimizationSink {
 public:
  static constexpr int kFrameCountHistorySize = 90;
  static constexpr int kFrameHistoryWindowMs = 2000;

  explicit MediaOptimizer(Clock* clock);
  ~MediaOptimizer() override;

  void SetEncodingFigures(uint32_t maxBitrateBps, float frameRate, uint32_t targetBitrateBps,
                          uint16_t width, uint16_t height, int32_t layers, int32_t maxPayloadSize);
  void Reset();
  void SetDropperEnabled(bool enable);
  bool DropperEnabled() const;
  // Records the picture and asks the frame dropper.
  bool DropFrame() override;
  uint32_t IncomingFrameRate();
  void AddEncodedFrame(uint32_t size, uint32_t timestamp, FrameType frameType);
  void UpdateWithEncodedData(uint32_t length, uint32_t timestamp, FrameType frameType) override {
    AddEncodedFrame(length, timestamp, frameType);
  }
  void SetProtection(bool fecOn, bool nackOn, uint32_t maxFecFrames);
  void SetProtectionCallback(VCMProtectionCallback* callback);
  ProtectionState* Protection() { return &protection_; }

  int32_t LayerCount() const;
  size_t EncodedSamples() const;

 private:
  void UpdateIncomingFrameRate(int64_t nowMs);
  void ProcessIncomingFrameRate(int64_t nowMs);

  std::unique_ptr<CriticalSectionWrapper> lock_;
  Clock* clock_;
  uint32_t maxBitrate_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  float frameRate_ = 0.0f;
  VCMFrameDropPolicy frameDropper_;
  uint32_t targetBitrate_ = 0;
  int32_t maxPayloadSize_ = 1460;
  int64_t incomingFrameTimes_[kFrameCountHistorySize];
  float incomingFrameRate_ = 0.0f;
  struct EncodedSample {
    uint32_t size;
    uint32_t timestamp;
    int64_t timeMs;
  };
  std::list<EncodedSample> encodedSamples_;
  int32_t layers_ = 1;
  ProtectionState protection_;
};

}  // namespace media_optimization
}  // namespace TavroRTC
