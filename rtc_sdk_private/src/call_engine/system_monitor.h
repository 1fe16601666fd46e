// The health of the machine and of the media pipeline during one call: CPU,
// cores and load, four quality grades, the SDK's processing times, and ping
// round trips to the gateway and the ZEZI server. The call statistics own it
// and drive it from their 2000 ms tick; all on the default worker, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtc_sdk/src/base/async_queue.h"
#include "rtc_sdk/src/base/network_monitor.h"
#include "rtc_sdk/src/base/sigslot.h"
#include "rtc_sdk/src/call/call_signal_records.h"

namespace tavro {
namespace rtc {

class ICallReporter;
class ICallCounterReporter;

// Quality grades: 0 unknown, 1 excellent ... 6 down.
enum QUALITY_TYPE : int {
  QUALITY_UNKNOWN = 0,
  QUALITY_EXCELLENT = 1,
  QUALITY_GOOD = 2,
  QUALITY_POOR = 3,
  QUALITY_BAD = 4,
  QUALITY_VBAD = 5,
  QUALITY_DOWN = 6,
};
const char* qualityName(int grade);

// The machine's CPU figures.
class ICpuSampler {
 public:
  virtual ~ICpuSampler() = default;
  // Hundredths of a percent; false when no sample could be taken.
  virtual bool usage(unsigned& total, unsigned& app) = 0;
  virtual unsigned cores() = 0;
  virtual unsigned onlineCores() = 0;
  virtual unsigned loadAverage() = 0;
  // 255: unknown.
  virtual unsigned batteryLevel() = 0;
};
// Over /proc.
std::unique_ptr<ICpuSampler> createSystemCpuSampler();

// The pinger: (address, status, rtt ms) arrive on the worker.
class IPingTargets {
 public:
  using Callback = std::function<void(const std::string&, int, int)>;
  virtual ~IPingTargets() = default;
  virtual int add_address(const std::string& host, int interval_ms) = 0;
  virtual int remove_all_addresses() = 0;
};

// The monitor's view of its call.
class ISystemMonitorEnv {
 public:
  virtual ~ISystemMonitorEnv() = default;
  virtual std::unique_ptr<ICpuSampler> createCpuSampler() = 0;
  // Null when the engine's I/O engine cannot ping.
  virtual std::unique_ptr<IPingTargets> createPingClient(IPingTargets::Callback callback, int intervalMs) = 0;
  virtual commons::network::network_info_t networkInfo() = 0;
  // "rtc.ping_interval" and "rtc.ping_gateway".
  virtual int pingInterval() = 0;
  virtual bool pingGateway() = 0;
  // Null without one.
  virtual ICallReporter* reporter() = 0;
  // The same reporter's periodic side; null without a reporter.
  virtual ICallCounterReporter* counterReporter() = 0;
  // The media engine's event record; false when it cannot be had.
  virtual bool engineEvents(uint32_t fields[37]) = 0;
  // The base context's figure reported as counter 59.
  virtual int baseContextFigure() = 0;
  virtual void emitEventProcessing(commons::perf_counter_data& io, commons::perf_counter_data& timer) = 0;
  virtual void emitEngineQuality(const signal::EndpointQualityData& data) = 0;
};

class SystemMonitor : public sigslot::has_slots<sigslot::thread::st> {
 public:
  // The four process-time slots.
  enum Slot : int { kAudioSend = 0, kAudioRecv = 1, kVideoSend = 2, kVideoRecv = 3 };
  struct ProcessTimeData {
    struct Item {
      uint32_t count = 0;
      uint32_t timeSum = 0;
      uint32_t average = 0;
      uint8_t flag = 0;
    };
    Item items[4];
    void add(Slot slot, uint32_t ms) {
      ++items[slot].count;
      items[slot].timeSum += ms;
    }
    // Averages per 50 packets; counts and sums start again.
    void update(uint32_t elapsedMs);
  };
  struct ChatEndineData {
    int32_t recordingRate = 0, playoutRate = 0;
    int32_t audioEncoderTime = 0, audioDecoderTime = 0;
    int32_t videoEncoderTime = 0, videoDecoderTime = 0;
    uint32_t previous[5] = {0, 0, 0, 0, 0};  // event fields 22, 23, 29, 32, 33
  };
  // The two newest grades, newest first.
  struct QualityItem {
    int grades[2] = {0, 0};
    void update(int grade) {
      grades[1] = grades[0];
      grades[0] = grade;
    }
    int getWorstQuality(int n) const;
  };
  struct QualityCollection {
    QualityItem recording, playout, throughput;
    int cpu = 0;
  };

  explicit SystemMonitor(ISystemMonitorEnv& env);
  ~SystemMonitor() override;
  SystemMonitor(const SystemMonitor&) = delete;
  SystemMonitor& operator=(const SystemMonitor&) = delete;

  void onUpdate(uint32_t elapsedMs);
  void onNetworkChanged(bool, int, int);
  void onZeziEvent(const signal::ZeziEventData& event);
  void onPingResult(const std::string& address, int status, int rtt);
  void onDoneReportCounters();
  void addPingAddress(const std::string& address, int intervalMs);

  // Inputs the call manager and the call statistics write.
  ProcessTimeData& processTime() { return processTime_; }
  void setTimerDeviation(int32_t ms) { timerDeviation_ = ms; }
  void setVideoCodecTimes(int32_t encoder, int32_t decoder, uint8_t sendFlag, uint8_t videoFlag);

  unsigned totalCpu() const { return totalCpu_; }
  unsigned appCpu() const { return appCpu_; }
  unsigned maxTotalCpu() const { return maxTotalCpu_; }
  unsigned maxAppCpu() const { return maxAppCpu_; }
  void resetCpuMaxima() { maxTotalCpu_ = maxAppCpu_ = 0; }
  unsigned batteryLevel() const { return battery_; }
  const QualityCollection& quality() const { return quality_; }
  const ChatEndineData& chatEngine() const { return chat_; }
  const std::string& gatewayTarget() const { return gatewayTarget_; }
  const std::string& serverTarget() const { return serverTarget_; }

 private:
  void updateCpuUsage();
  void updateChatEngine(uint32_t elapsedMs);
  void updateQuality();
  void reportCounters();
  void emitEvent();

  ISystemMonitorEnv& env_;
  ChatEndineData chat_;
  ProcessTimeData processTime_;
  uint8_t videoFlag_ = 0;
  unsigned totalCpu_ = 0, appCpu_ = 0, maxTotalCpu_ = 0, maxAppCpu_ = 0;
  unsigned cores_ = 0, onlineCores_ = 0, load_ = 0, battery_ = 255;
  int32_t timerDeviation_ = 0;
  commons::perf_counter_data ioPickup_, timerPickup_;
  QualityCollection quality_;
  bool firstUpdate_ = true;
  std::unique_ptr<ICpuSampler> cpu_;
  std::unique_ptr<IPingTargets> ping_;
  std::string gatewayTarget_, serverTarget_;
};

}  // namespace rtc
}  // namespace tavro
