#include "system_wrappers/source/trace_impl.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <cstring>

#include "system_wrappers/interface/leak_parking.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/source/event_posix.h"

namespace TavroRTC {
namespace {

std::atomic<uint32_t> g_level_filter{kTraceDefault};

CriticalSectionWrapper& InstanceLock() {
  static CriticalSectionWrapper* lock = CriticalSectionWrapper::CreateCriticalSection();
  return *lock;  // never destroyed
}

TraceImpl* instance = nullptr;
int64_t instance_count = 0;

constexpr uint32_t kRowsBetweenSizeChecks = 1000;
constexpr char kMissingMessages[] = "WARNING MISSING TRACE MESSAGES\n";

}  // namespace

TraceImpl* TraceImpl::StaticInstance(CountOperation op, TraceLevel level) {
  if (op == kAddRefNoCreate && level != kTraceAll && !Trace::ShouldAdd(level)) return nullptr;
  CriticalSectionWrapper& lock = InstanceLock();
  lock.Enter();
  if (op == kAddRefNoCreate) {
    if (instance_count == 0) {
      lock.Leave();
      return nullptr;
    }
    op = kAddRef;
  }
  if (op == kAddRef) {
    if (++instance_count == 1) {
      instance = CreateInstance();
      instance->Start();
    }
    TraceImpl* result = instance;
    lock.Leave();
    return result;
  }
  if (--instance_count == 0) {
    TraceImpl* old = instance;
    instance = nullptr;
    lock.Leave();
    if (old->StopThread()) {
      delete old;
    } else {
      // The writer still runs on it: leaking is the only safe choice.
      fprintf(stderr, "trace writer thread did not stop; its state is leaked\n");
      old->ReleaseStuckWriter();
      ParkLeaked(old);
    }
    return nullptr;
  }
  lock.Leave();
  return nullptr;
}

TraceImpl* TraceImpl::GetTrace(TraceLevel level) { return StaticInstance(kAddRefNoCreate, level); }

void TraceImpl::ReturnTrace() { StaticInstance(kRelease); }

TraceImpl::TraceImpl()
    : critsect_interface_(CriticalSectionWrapper::CreateCriticalSection()),
      trace_file_(FileWrapper::Create()),
      event_(CreateRealTimeEvent()),
      critsect_array_(CriticalSectionWrapper::CreateCriticalSection()) {
  trace_file_->SetReopenOnDemand();
  thread_.reset(ThreadWrapper::CreateThread(&TraceImpl::Run, this, kLowPriority, "Trace"));
  for (int bank = 0; bank < 2; ++bank) {
    for (int i = 0; i < kTraceBankLines; ++i) {
      level_[bank][i] = kTraceNone;
      length_[bank][i] = 0;
      message_queue_[bank][i] = new char[Trace::kMessageBufferSize];
      message_queue_[bank][i][0] = '\0';
    }
  }
}

void TraceImpl::Start() {
  unsigned int id = 0;
  if (thread_) thread_->Start(id);
}

TraceImpl::~TraceImpl() {
  for (int bank = 0; bank < 2; ++bank) {
    for (int i = 0; i < kTraceBankLines; ++i) delete[] message_queue_[bank][i];
  }
}

bool TraceImpl::StopThread() {
  bool stopped = true;
  if (thread_) {
    event_->Set();
    SleepMs(10);  // lets the writer drain what is queued
    thread_->ClearAlive();
    event_->Set();
    stopped = thread_->Stop();
  }
  CriticalSectionScoped lock(critsect_interface_.get());
  trace_file_->Flush();
  trace_file_->CloseFile();
  return stopped;
}

int32_t TraceImpl::AddLevel(char* sz_message, TraceLevel level) const {
  const char* tag;
  switch (level) {
    case kTraceStateInfo: tag = "INFO    "; break;
    case kTraceWarning: tag = "WARN    "; break;
    case kTraceError: tag = "ERROR   "; break;
    case kTraceCritical: tag = "FATAL   "; break;
    case kTraceApiCall: tag = "APICALL "; break;
    case kTraceModuleCall: tag = "MODCALL "; break;
    case kTraceQuality: tag = "QUALITY "; break;
    case kTraceMemory: tag = "MEMORY  "; break;
    case kTraceTimer: tag = "TIMER   "; break;
    case kTraceStream: tag = "STREAM  "; break;
    case kTraceDebug: tag = "DEBUG   "; break;
    case kTraceInfo: tag = "DBGINFO "; break;
    case kTraceTerseInfo: tag = "        "; break;
    default: return -1;
  }
  memcpy(sz_message, tag, 8);
  return 8;
}

int32_t TraceImpl::AddThreadId(char* trace_message) const {
  return sprintf(trace_message, "%6u; ", ThreadWrapper::GetThreadId());
}

void TraceImpl::AddImpl(TraceLevel level, TraceModule, int32_t, const char* msg) {
  if (!Trace::ShouldAdd(level)) return;
  char line[Trace::kMessageBufferSize];
  int len = AddLevel(line, level);
  if (len < 0) return;
  const int32_t time_len = AddTime(line + len, level);
  if (time_len < 0) return;
  len += time_len;
  len += AddThreadId(line + len);
  const size_t room = len < kTraceMaxLineChars ? static_cast<size_t>(kTraceMaxLineChars - len) : 0;
  const size_t msg_len = strnlen(msg, room);
  memcpy(line + len, msg, msg_len);
  len += static_cast<int>(msg_len);
  line[len] = '\0';
  AddMessageToList(line, static_cast<uint16_t>(len + 1), level);
}

void TraceImpl::AddMessageToList(const char* trace_message, uint16_t length, TraceLevel level) {
  {
    CriticalSectionScoped lock(critsect_array_.get());
    const int bank = active_queue_;
    uint16_t idx = next_free_idx_[bank];
    if (idx >= kTraceBankLines) {
      if (trace_file_->Open() || callback_ != nullptr) return;  // a sink drains soon
      // No sink: keep the newest quarter.
      const int keep = kTraceBankLines / 4;
      for (int n = 0; n < keep; ++n) {
        const int from = kTraceBankLines - keep + n;
        memcpy(message_queue_[bank][n], message_queue_[bank][from], Trace::kMessageBufferSize);
        level_[bank][n] = level_[bank][from];
        length_[bank][n] = length_[bank][from];
      }
      idx = static_cast<uint16_t>(keep);
    }
    memcpy(message_queue_[bank][idx], trace_message, length);
    level_[bank][idx] = level;
    length_[bank][idx] = length;
    ++idx;
    if (idx == kTraceBankLines - 1) {
      memcpy(message_queue_[bank][idx], kMissingMessages, sizeof(kMissingMessages));
      level_[bank][idx] = kTraceWarning;
      length_[bank][idx] = static_cast<uint16_t>(sizeof(kMissingMessages) - 1);
      ++idx;
    }
    next_free_idx_[bank] = idx;
  }
  event_->Set();
}

bool TraceImpl::Run(void* obj) { return static_cast<TraceImpl*>(obj)->Process(); }

bool TraceImpl::Process() {
  if (event_->Wait(1000) == kEventSignaled) {
    CriticalSectionScoped lock(critsect_interface_.get());
    if (trace_file_->Open() || callback_ != nullptr) WriteToFile();
  } else {
    CriticalSectionScoped lock(critsect_interface_.get());
    trace_file_->Flush();
  }
  return true;
}

// Takes the trace lock before swapping banks, so two writers (the thread and
// a Flush caller) never drain one bank while callers refill it.
void TraceImpl::WriteToFile() {
  CriticalSectionScoped trace_lock(critsect_interface_.get());
  int bank;
  uint16_t count;
  {
    CriticalSectionScoped lock(critsect_array_.get());
    bank = active_queue_;
    count = next_free_idx_[bank];
    next_free_idx_[bank] = 0;
    active_queue_ = 1 - active_queue_;
  }
  for (uint16_t i = 0; i < count; ++i) {
    char* line = message_queue_[bank][i];
    const uint16_t length = length_[bank][i];
    if (TraceCallback* callback = callback_.load()) callback->Print(level_[bank][i], line, length);
    if (trace_file_->Open() && !WriteLineToFile(line, length)) return;
  }
}

bool TraceImpl::WriteLineToFile(char* line, uint16_t length) {
  if (row_count_text_ > kRowsBetweenSizeChecks) {
    row_count_text_ = 0;
    trace_file_->Flush();
    if (file_count_text_ == 0 && max_file_size_bytes_ == 0) {
      trace_file_->Rewind();
    } else if (file_count_text_ != 0) {
      if (trace_file_->FileSize() >= max_file_size_bytes_) {
        char new_name[Trace::kMaxFileNameSize];
        const uint32_t next = file_count_text_ >= number_of_files_ ? 1 : file_count_text_ + 1;
        if (!UpdateFileName(new_name, next)) return false;
        trace_file_->CloseFile();
        file_count_text_ = next;
        if (trace_file_->OpenFile(new_name, false, false, true) == -1) return false;
      }
    } else if (trace_file_->FileSize() >= max_file_size_bytes_) {
      char current[Trace::kMaxFileNameSize];
      char backup[Trace::kMaxFileNameSize];
      if (trace_file_->FileName(current, sizeof(current)) != 0) return false;
      NumberedName(current, 1, true, backup);
      trace_file_->CloseFile();
      FileWrapper::Remove(backup);
      FileWrapper::Rename(current, backup);
      if (trace_file_->OpenFile(current, false, false, true) == -1) return false;
    }
  }
  if (row_count_text_ == 0) {
    char header[Trace::kMessageBufferSize];
    if (AddDateTimeInfo(header) > 0) trace_file_->WriteText("%s\n", header);
    if (AddBuildInfo(header) > 0) trace_file_->WriteText("%s\n\n", header);
    row_count_text_ += 3;
  }
  line[length - 1] = '\n';
  trace_file_->Write(line, length);
  line[length - 1] = '\0';
  ++row_count_text_;
  return true;
}

bool TraceImpl::UpdateFileName(char out[Trace::kMaxFileNameSize], uint32_t new_count) const {
  char current[Trace::kMaxFileNameSize];
  if (trace_file_->FileName(current, sizeof(current)) != 0) return false;
  NumberedName(current, new_count, true, out);
  return true;
}

// Only the base name is searched for the '.' and '_' cuts: a dot or an
// underscore in a folder name must never move the file to another folder.
void TraceImpl::NumberedName(const char* name, uint32_t n, bool cut_at_underscore,
                             char out[Trace::kMaxFileNameSize]) {
  const size_t length = strnlen(name, Trace::kMaxFileNameSize - 1);
  const char* base = name;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '/') base = name + i + 1;
  }
  const size_t base_start = static_cast<size_t>(base - name);
  size_t ext = length;
  for (size_t i = length; i > base_start + 1; --i) {
    if (name[i - 1] == '.') {
      ext = i - 1;
      break;
    }
  }
  size_t cut = ext;
  if (cut_at_underscore) {
    for (size_t i = ext; i > base_start + 1; --i) {
      if (name[i - 1] == '_') {
        cut = i - 1;
        break;
      }
    }
  }
  char number[16];
  const int number_len = snprintf(number, sizeof(number), "_%u", n);
  size_t pos = 0;
  const size_t cap = Trace::kMaxFileNameSize - 1;
  const size_t head = cut < cap ? cut : cap;
  memcpy(out, name, head);
  pos = head;
  for (int i = 0; i < number_len && pos < cap; ++i) out[pos++] = number[i];
  for (size_t i = ext; i < length && pos < cap; ++i) out[pos++] = name[i];
  out[pos] = '\0';
}

int32_t TraceImpl::SetTraceFileImpl(const char* file_name, uint32_t file_count,
                                    uint32_t max_size) {
  CriticalSectionScoped lock(critsect_interface_.get());
  trace_file_->Flush();
  trace_file_->CloseFile();
  if (file_name == nullptr) return 0;
  if (file_count > 1) {
    char first[Trace::kMaxFileNameSize];
    NumberedName(file_name, 1, false, first);
    number_of_files_ = file_count;
    file_count_text_ = 1;
    max_file_size_bytes_ = 0;
    if (trace_file_->OpenFile(first, false, false, true) == -1) return -1;
  } else {
    number_of_files_ = 1;
    file_count_text_ = 0;
    max_file_size_bytes_ = max_size;
    if (trace_file_->OpenFile(file_name, false, false, true) == -1) return -1;
    if (trace_file_->FileSize() > max_size) {
      trace_file_->CloseFile();
      FileWrapper::Remove(file_name);
      if (trace_file_->OpenFile(file_name, false, false, true) == -1) return -1;
    }
  }
  row_count_text_ = 0;
  return 0;
}

int32_t TraceImpl::TraceFileImpl(char file_name[Trace::kMaxFileNameSize]) {
  CriticalSectionScoped lock(critsect_interface_.get());
  return trace_file_->FileName(file_name, Trace::kMaxFileNameSize);
}

int32_t TraceImpl::SetTraceCallbackImpl(TraceCallback* callback) {
  CriticalSectionScoped lock(critsect_interface_.get());
  callback_ = callback;
  return 0;
}

void TraceImpl::FlushImpl() {
  CriticalSectionScoped lock(critsect_interface_.get());
  if (trace_file_->Open() || callback_ != nullptr) WriteToFile();
  trace_file_->Flush();
}

// --- Trace ---

void Trace::CreateTrace() { TraceImpl::StaticInstance(TraceImpl::kAddRef); }

void Trace::ReleaseTrace() { TraceImpl::StaticInstance(TraceImpl::kRelease); }

void Trace::set_level_filter(uint32_t filter) { g_level_filter.store(filter, std::memory_order_relaxed); }

uint32_t Trace::level_filter() { return g_level_filter.load(std::memory_order_relaxed); }

void Trace::Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...) {
  if (!ShouldAdd(level) || msg == nullptr) return;
  TraceImpl* trace = TraceImpl::GetTrace(level);
  if (trace == nullptr) return;
  char buffer[Trace::kMessageBufferSize - 1];
  va_list args;
  va_start(args, msg);
  vsnprintf(buffer, sizeof(buffer), msg, args);
  va_end(args);
  trace->AddImpl(level, module, id, buffer);
  TraceImpl::ReturnTrace();
}

TraceDropLog::TraceDropLog(NowMs now, const char* what)
    : now_(now ? std::move(now) : NowMs([] { return TickTime::MillisecondTimestamp(); })), what_(what) {}

void TraceDropLog::Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...) {
  uint64_t unwritten = 0;
  if (!gate_.pass(static_cast<uint64_t>(now_()), &unwritten) || !Trace::ShouldAdd(level) || msg == nullptr) return;
  char buffer[Trace::kMessageBufferSize - 1];
  va_list args;
  va_start(args, msg);
  if (vsnprintf(buffer, sizeof(buffer), msg, args) < 0) buffer[0] = '\0';
  va_end(args);
  tavro::commons::drop_gate::append_unwritten(buffer, sizeof(buffer), unwritten, what_);
  Trace::AddString(level, module, id, buffer);
}

void Trace::AddString(TraceLevel level, TraceModule module, int32_t id, const char* message) {
  if (message == nullptr || !ShouldAdd(level)) return;
  TraceImpl* trace = TraceImpl::GetTrace(level);
  if (trace == nullptr) return;
  char buffer[Trace::kMessageBufferSize];
  const size_t length = strnlen(message, Trace::kMessageBufferSize - 1);
  memcpy(buffer, message, length);
  buffer[length] = '\0';
  trace->AddImpl(level, module, id, buffer);
  TraceImpl::ReturnTrace();
}

int32_t Trace::SetTraceFile(const char* file_name, uint32_t file_count, uint32_t max_size) {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return -1;
  const int32_t result = trace->SetTraceFileImpl(file_name, file_count, max_size);
  TraceImpl::ReturnTrace();
  return result;
}

int32_t Trace::TraceFile(char file_name[kMaxFileNameSize]) {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return -1;
  const int32_t result = trace->TraceFileImpl(file_name);
  TraceImpl::ReturnTrace();
  return result;
}

int32_t Trace::SetTraceFileMaxSize(uint32_t bytes) {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return -1;
  trace->SetMaxFileSize(bytes);
  TraceImpl::ReturnTrace();
  return 0;
}

int32_t Trace::SetTraceCallback(TraceCallback* callback) {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return -1;
  const int32_t result = trace->SetTraceCallbackImpl(callback);
  TraceImpl::ReturnTrace();
  return result;
}

void Trace::Flush() {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return;
  trace->FlushImpl();
  TraceImpl::ReturnTrace();
}

}  // namespace TavroRTC
