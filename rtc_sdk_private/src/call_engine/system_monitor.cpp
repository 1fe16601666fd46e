#include "rtc_sdk_private/src/call_engine/system_monitor.h"

#include <algorithm>

#include "rtc_sdk/src/base/cpu_usage.h"
#include "rtc_sdk/src/base/ip_address.h"
#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/call/call_reporter_interface.h"

namespace tavro {
namespace rtc {

namespace {

bool isDottedIpv4(const std::string& text) { return commons::ip::is_ipv4_literal(text); }

// A dotted IPv4 address as it is; an IPv6 one up to its zone; else empty.
std::string normalisedTarget(const std::string& address) {
  if (isDottedIpv4(address)) return address;
  if (address.find(':') != std::string::npos) return address.substr(0, address.find('%'));
  return std::string();
}

bool unpingedNetwork(int type) { return type >= 3 && type <= 5; }

class SystemCpuSampler : public ICpuSampler {
 public:
  bool usage(unsigned& total, unsigned& app) override { return usage_.get_usage(total, app); }
  unsigned cores() override { return commons::cpu_usage::get_cores(); }
  unsigned onlineCores() override { return commons::cpu_usage::get_online_cores(); }
  unsigned loadAverage() override { return commons::cpu_usage::get_load_average(); }
  unsigned batteryLevel() override { return commons::cpu_usage::get_battery_life(); }

 private:
  commons::cpu_usage usage_;
};

int rateGrade(int32_t rate) {
  if (rate > 48) return QUALITY_EXCELLENT;
  if (rate > 44) return QUALITY_GOOD;
  if (rate > 39) return QUALITY_POOR;
  return QUALITY_BAD;
}

}  // namespace

std::unique_ptr<ICpuSampler> createSystemCpuSampler() { return std::unique_ptr<ICpuSampler>(new SystemCpuSampler()); }

const char* qualityName(int grade) {
  switch (grade) {
    case QUALITY_EXCELLENT: return "excellent";
    case QUALITY_GOOD: return "good";
    case QUALITY_POOR: return "poor";
    case QUALITY_BAD: return "bad";
    case QUALITY_VBAD: return "very bad";
    case QUALITY_DOWN: return "down";
    default: return "unknown";
  }
}

int SystemMonitor::QualityItem::getWorstQuality(int n) const {
  int worst = 0;
  for (int i = 0; i < n && i < 2; ++i) worst = std::max(worst, grades[i]);
  return worst;
}

void SystemMonitor::ProcessTimeData::update(uint32_t elapsedMs) {
  uint64_t total = 0;
  for (Item& item : items) {
    item.average = item.count ? item.timeSum * 50 / item.count : 0;
    total += item.timeSum;
  }
  commons::log(commons::LOG_FILTER_DEBUG, "[ep] sdk audio tx/rx time %d/%d video tx/rx time %d/%d ms/50 frames, total %d ms",
      items[0].average, items[1].average, items[2].average, items[3].average,
      elapsedMs ? static_cast<int>(total * 1000 / elapsedMs) : 0);
  for (Item& item : items) item.count = item.timeSum = 0;
}

SystemMonitor::SystemMonitor(ISystemMonitorEnv& env) : env_(env) {
  cpu_ = env_.createCpuSampler();
  if (cpu_) {
    battery_ = cpu_->batteryLevel();
    cores_ = cpu_->cores();
  }
  ping_ = env_.createPingClient(
      [this](const std::string& address, int status, int rtt) { onPingResult(address, status, rtt); },
      env_.pingInterval());
  const commons::network::network_info_t info = env_.networkInfo();
  if (env_.pingGateway()) {
    gatewayTarget_ = normalisedTarget(info.ipv6_only() ? info.ipv6_gateway : info.ipv4_gateway);
    if (!gatewayTarget_.empty()) addPingAddress(gatewayTarget_, env_.pingInterval());
  }
  emitEvent();
}

SystemMonitor::~SystemMonitor() = default;

void SystemMonitor::addPingAddress(const std::string& address, int intervalMs) {
  if (ping_ && isDottedIpv4(address)) ping_->add_address(address, intervalMs);
}

void SystemMonitor::onNetworkChanged(bool, int, int) {
  if (!ping_) return;
  ping_->remove_all_addresses();
  gatewayTarget_.clear();
  serverTarget_.clear();
  const commons::network::network_info_t info = env_.networkInfo();
  if (unpingedNetwork(info.network_type) || !env_.pingGateway()) return;

  const std::string& local = info.ipv4;
  bool ipv6Rule = true;
  std::string candidate;
  if (isDottedIpv4(local) && local.compare(0, 8, "127.0.0.") != 0 && local.compare(0, 8, "169.254.") != 0) {
    bool privateRange = local.compare(0, 8, "192.168.") == 0 || local.compare(0, 7, "10.0.0.") == 0;
    if (local.compare(0, 7, "172.16.") == 0) {
      // The third number decides.
      privateRange = std::atoi(local.c_str() + 7) < 16;
    }
    if (!privateRange || isDottedIpv4(info.ipv4_gateway)) {
      candidate = info.ipv4_gateway;
      ipv6Rule = false;
    }
  }
  if (ipv6Rule) {
    const bool global = !info.ipv6.empty() && commons::ip::is_global_ipv6(info.ipv6);
    const bool wired = info.network_type == 1 || info.network_type == 2;
    candidate = global && wired && (!info.ipv6_gateway.empty() || local.empty()) ? info.ipv6_gateway
                                                                                  : info.ipv4_gateway;
  }
  candidate = normalisedTarget(candidate);
  if (candidate != gatewayTarget_) {
    gatewayTarget_ = candidate;
    addPingAddress(candidate, env_.pingInterval());
  }
}

void SystemMonitor::onZeziEvent(const signal::ZeziEventData& event) {
  if (event.code != 0 || !ping_ || !event.server) return;
  std::string address = commons::ip::to_string(*event.server);
  // Drop the port (and an IPv6 literal's brackets).
  if (!address.empty() && address[0] == '[') {
    address = address.substr(1, address.find(']') - 1);
  } else if (address.find(':') != std::string::npos) {
    address = address.substr(0, address.rfind(':'));
  }
  if (!isDottedIpv4(address) && address.find(':') == std::string::npos) return;
  if (address == serverTarget_ || unpingedNetwork(env_.networkInfo().network_type)) return;
  serverTarget_ = address;
  addPingAddress(address, env_.pingInterval());
}

void SystemMonitor::onPingResult(const std::string& address, int status, int rtt) {
  if (status != 0) return;
  ICallCounterReporter* reporter = env_.counterReporter();
  if (!reporter) return;
  if (!gatewayTarget_.empty() && address == gatewayTarget_) {
    reporter->addGatewayRtt(rtt);
  } else if (!serverTarget_.empty() && address == serverTarget_) {
    reporter->addServerRtt(rtt);
  }
}

void SystemMonitor::setVideoCodecTimes(int32_t encoder, int32_t decoder, uint8_t sendFlag, uint8_t videoFlag) {
  chat_.videoEncoderTime = encoder;
  chat_.videoDecoderTime = decoder;
  processTime_.items[kVideoSend].flag = sendFlag;
  videoFlag_ = videoFlag;
}

void SystemMonitor::updateCpuUsage() {
  if (!cpu_) {
    totalCpu_ = appCpu_ = 0;
    return;
  }
  onlineCores_ = cpu_->onlineCores();
  unsigned total = 0, app = 0;
  if (!cpu_->usage(total, app)) total = app = 0;
  totalCpu_ = total;
  appCpu_ = app;
  maxTotalCpu_ = std::max(maxTotalCpu_, total);
  maxAppCpu_ = std::max(maxAppCpu_, app);
  load_ = cpu_->loadAverage();
  battery_ = cpu_->batteryLevel();
}

void SystemMonitor::updateChatEngine(uint32_t elapsedMs) {
  uint32_t f[37] = {};
  if (!env_.engineEvents(f) || elapsedMs == 0) return;
  uint32_t* prev = chat_.previous;
  chat_.recordingRate = static_cast<int32_t>(static_cast<int64_t>(f[22] - prev[0]) * 1000 / elapsedMs);
  chat_.playoutRate = static_cast<int32_t>(static_cast<int64_t>(f[23] - prev[1]) * 1000 / elapsedMs);
  if (f[29] != prev[2]) {
    const uint32_t frames = f[29] - prev[2];
    chat_.audioEncoderTime = static_cast<int32_t>(static_cast<uint64_t>(f[32] - prev[3]) * 50 / frames);
    chat_.audioDecoderTime = static_cast<int32_t>(static_cast<uint64_t>(f[33] - prev[4]) * 50 / frames);
  } else {
    chat_.audioEncoderTime = chat_.audioDecoderTime = 0;
  }
  commons::log(commons::LOG_FILTER_DEBUG, "[ep] audio encoder/decoder %d/%d ms/50 frames", chat_.audioEncoderTime, chat_.audioDecoderTime);
  prev[0] = f[22];
  prev[1] = f[23];
  prev[2] = f[29];
  prev[3] = f[32];
  prev[4] = f[33];
}

void SystemMonitor::updateQuality() {
  quality_.recording.update(rateGrade(chat_.recordingRate));
  quality_.playout.update(rateGrade(chat_.playoutRate));
  const uint32_t io = ioPickup_.max_wait_ms, timer = timerPickup_.max_wait_ms;
  commons::log(commons::LOG_FILTER_DEBUG, "[ep] pickup i/o %d/%d timer %d", static_cast<int>(io), static_cast<int>(timer), timerDeviation_);
  const uint32_t m = std::max(io, timer);
  int g = m < 11 ? 1 : m < 21 ? 2 : m < 101 ? 3 : 4;
  const int32_t t = timerDeviation_;
  if (t < 21) {
    g = std::max(g, 1);
  } else if (t < 31) {
    g = std::max(g, 2);
  } else if (t > 100) {
    g = 4;
  } else {
    g = std::max(g, 3);
  }
  quality_.throughput.update(g);
  const unsigned c = totalCpu_;
  quality_.cpu = c > 9999 ? 5 : c > 8499 ? 4 : c > 6999 ? 3 : c >= 5000 ? 2 : 1;
}

void SystemMonitor::reportCounters() {
  ICallReporter* r = env_.reporter();
  ICallCounterReporter* counters = env_.counterReporter();
  if (!r || !counters) return;
  const int size = counters->eventCounterCount();
  auto setMax = [r, counters, size](int id, int value) {
    if (id < size) r->setEventCounter(id, std::max(counters->eventCounter(id), value));
  };
  auto set = [r](int id, int value) { r->setEventCounter(id, static_cast<unsigned>(value)); };
  setMax(43, static_cast<int>(appCpu_ / 100));
  setMax(44, static_cast<int>(totalCpu_ / 100));
  set(131, static_cast<int>(load_));
  setMax(46, static_cast<int>(cores_));
  setMax(47, static_cast<int>(onlineCores_));
  setMax(45, quality_.cpu * 50);
  if (battery_ != 255) set(49, static_cast<int>(battery_));
  r->incEventCounter(50, static_cast<int>(ioPickup_.taken));
  setMax(51, static_cast<int>(ioPickup_.max_wait_ms));
  setMax(52, static_cast<int>(ioPickup_.waiting));
  setMax(53, timerDeviation_);
  set(54, static_cast<int>(processTime_.items[kAudioSend].average));
  set(55, static_cast<int>(processTime_.items[kAudioRecv].average));
  set(56, static_cast<int>(processTime_.items[kVideoSend].average));
  set(57, static_cast<int>(processTime_.items[kVideoRecv].average));
  setMax(59, env_.baseContextFigure());
}

void SystemMonitor::onUpdate(uint32_t elapsedMs) {
  updateCpuUsage();
  updateChatEngine(elapsedMs);
  processTime_.update(elapsedMs);
  updateQuality();
  // Nothing fills these between updates: they go out as zeros.
  ioPickup_ = commons::perf_counter_data();
  timerPickup_ = commons::perf_counter_data();
  env_.emitEventProcessing(ioPickup_, timerPickup_);
  reportCounters();
  if (firstUpdate_) {
    firstUpdate_ = false;
    return;
  }
  emitEvent();
}

void SystemMonitor::onDoneReportCounters() {
  ICallReporter* r = env_.reporter();
  if (!r) return;
  for (int id : {43, 44, 46, 47, 45, 50, 51, 52, 53, 54, 55, 56, 57, 73, 74}) r->setEventCounter(id, 0u);
}

void SystemMonitor::emitEvent() {
  signal::EndpointQualityData d;
  d.recordingQuality = quality_.recording.getWorstQuality(1);
  d.playoutQuality = quality_.playout.getWorstQuality(1);
  d.throughputQuality = quality_.throughput.getWorstQuality(1);
  d.cpuQuality = quality_.cpu;
  d.sdkAudioSendTime = static_cast<int32_t>(processTime_.items[kAudioSend].average);
  d.sdkAudioRecvTime = static_cast<int32_t>(processTime_.items[kAudioRecv].average);
  d.sdkVideoSendTime = static_cast<int32_t>(processTime_.items[kVideoSend].average);
  d.sdkVideoRecvTime = static_cast<int32_t>(processTime_.items[kVideoRecv].average);
  d.sdkVideoSendFlag = processTime_.items[kVideoSend].flag;
  d.videoFlag = videoFlag_;
  commons::log(commons::LOG_FILTER_DEBUG, "[ep] A/recoding %s A/playout %s S/CPU %s S/throughput %s", qualityName(d.recordingQuality),
      qualityName(d.playoutQuality), qualityName(d.cpuQuality), qualityName(d.throughputQuality));
  env_.emitEngineQuality(d);
}

}  // namespace rtc
}  // namespace tavro
