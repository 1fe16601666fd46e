#include "modules/utility/interface/profiler.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <ctime>

#include "modules/utility/interface/data_recorder.h"
#include "modules/utility/interface/json_text.h"

namespace TavroRTC {
namespace {
constexpr char kDataFile[] = "profiling_data.txt";
constexpr char kConfigFile[] = "profiling_cfg.txt";
constexpr int kSliceMs = 50;
}  // namespace

Profiler::Profiler(DataRecorder* source, bool enable, ProfilerSettings settings)
    : source_(source), settings_(std::move(settings)) {
  DataRecorder::SetEnabled(enable);
  last_dump_ms_ = NowMs();
  last_check_ms_ = last_dump_ms_;
  if (!enable) return;
  const std::string path = PathOf(kDataFile);
  file_ = std::fopen(path.c_str(), "a");
  if (file_ != nullptr) {
    struct stat st;
    written_ = (stat(path.c_str(), &st) == 0) ? static_cast<int64_t>(st.st_size) : 0;
    const time_t now = std::time(nullptr);
    char date[64];
    if (ctime_r(&now, date) == nullptr) date[0] = '\0';
    const int n = std::fprintf(file_, "## Local Date: %s\n", date);
    if (n > 0) written_ += n;
    std::fflush(file_);
  }
  StartThread();
}

Profiler::~Profiler() {
  StopThread();
  CloseFile();
}

int64_t Profiler::NowMs() const {
  return settings_.clock != nullptr ? settings_.clock->TimeInMilliseconds() : WallClockMs();
}

std::string Profiler::PathOf(const char* name) const {
  if (settings_.directory.empty()) return name;
  return settings_.directory + "/" + name;
}

int Profiler::StartThread() {
  thread_.reset(ThreadWrapper::CreateThread(
      [](void* self) { return static_cast<Profiler*>(self)->ThreadStep(); }, this, kLowPriority,
      "ProfilingThread"));
  if (!thread_) return -1;
  stop_ = 0;
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    stop_ = 1;
    thread_.reset();
    return -1;
  }
  return 0;
}

void Profiler::StopThread() {
  stop_ = 1;
  if (thread_) {
    thread_->Stop();
    thread_.reset();
  }
}

void Profiler::CloseFile() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  written_ = 0;
}

void Profiler::CheckConfig() {
  const int64_t now = NowMs();
  if (now - last_check_ms_ <= 1999) return;
  FILE* cfg = std::fopen(PathOf(kConfigFile).c_str(), "r");
  dumping_enabled_ = cfg != nullptr;
  if (cfg != nullptr) std::fclose(cfg);
  last_check_ms_ = now;
}

void Profiler::SleepSlice() { SleepMs(kSliceMs); }

bool Profiler::ThreadStep() {
  if (stop_) return false;
  CheckConfig();
  if (!dumping_enabled_) {
    for (int i = 0; i < 4 && !stop_; ++i) SleepSlice();
    return true;
  }
  const int64_t now = NowMs();
  if (now - last_dump_ms_ > 2999) {
    if (source_ != nullptr) {
      cJSON* record = cJSON_CreateObject();
      cJSON_AddItemToObject(record, "sTimeBegin",
                            cJSON_CreateString(std::to_string(last_dump_ms_).c_str()));
      cJSON_AddItemToObject(record, "sTimeEnd", cJSON_CreateString(std::to_string(now).c_str()));
      AddJsonTextMember(record, "data", source_->ToJson());
      WriteRecord(TakeJsonText(record));
    }
    last_dump_ms_ = now;
  }
  SleepSlice();
  return true;
}

void Profiler::WriteRecord(const std::string& line) {
  if (file_ == nullptr || written_ > kMaxWritten) return;
  std::fputs(line.c_str(), file_);
  std::fputs("\n", file_);
  std::fflush(file_);
  written_ += static_cast<int64_t>(line.size()) + 12;
}

}  // namespace TavroRTC
