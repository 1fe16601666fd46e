// The trace singleton: two banks of 500 preallocated 256-byte lines filled
// by callers, drained by the writer thread into the callback and the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

constexpr int kTraceBankLines = 500;
constexpr int kTraceMaxLineChars = 253;

class TraceImpl {
 public:
  virtual ~TraceImpl();

  enum CountOperation { kRelease, kAddRef, kAddRefNoCreate };
  static TraceImpl* StaticInstance(CountOperation op, TraceLevel level = kTraceAll);
  // A temporary reference (add without creating); null when there is none.
  static TraceImpl* GetTrace(TraceLevel level = kTraceAll);
  static void ReturnTrace();

  int32_t SetTraceFileImpl(const char* file_name, uint32_t file_count, uint32_t max_size);
  int32_t TraceFileImpl(char file_name[Trace::kMaxFileNameSize]);
  int32_t SetTraceCallbackImpl(TraceCallback* callback);
  void SetMaxFileSize(uint32_t bytes) { max_file_size_bytes_ = bytes; }
  void AddImpl(TraceLevel level, TraceModule module, int32_t id, const char* msg);
  void FlushImpl();
  // Stops the writer; false when it is still running after the thread's limit.
  bool StopThread();
  // After a failed stop: drops the wrapper (its thread detaches and keeps
  // running on this object, which is then never freed).
  void ReleaseStuckWriter() { thread_.reset(); }

  // The name a set member with number `n` gets; exposed for tests.
  static void NumberedName(const char* name, uint32_t n, bool cut_at_underscore,
                           char out[Trace::kMaxFileNameSize]);

 protected:
  TraceImpl();
  static TraceImpl* CreateInstance();

  // The time column; its length, or -1 when the clock cannot be read.
  virtual int32_t AddTime(char* trace_message, TraceLevel level) = 0;
  virtual int32_t AddBuildInfo(char* trace_message) const = 0;
  virtual int32_t AddDateTimeInfo(char* trace_message) const = 0;

 private:
  static bool Run(void* obj);
  bool Process();
  void Start();
  int32_t AddLevel(char* sz_message, TraceLevel level) const;
  int32_t AddThreadId(char* trace_message) const;
  void AddMessageToList(const char* trace_message, uint16_t length, TraceLevel level);
  void WriteToFile();
  bool UpdateFileName(char out[Trace::kMaxFileNameSize], uint32_t new_count) const;
  // Applies the size check and header; false ends the batch.
  bool WriteLineToFile(char* line, uint16_t length);

  std::unique_ptr<CriticalSectionWrapper> critsect_interface_;
  std::atomic<TraceCallback*> callback_{nullptr};  // also read under the queue lock
  uint32_t row_count_text_ = 0;
  uint32_t file_count_text_ = 0;
  uint32_t number_of_files_ = 0;
  std::atomic<uint32_t> max_file_size_bytes_{0};  // read and written without the lock
  std::unique_ptr<FileWrapper> trace_file_;
  std::unique_ptr<ThreadWrapper> thread_;
  std::unique_ptr<EventWrapper> event_;
  std::unique_ptr<CriticalSectionWrapper> critsect_array_;
  uint16_t next_free_idx_[2] = {0, 0};
  TraceLevel level_[2][kTraceBankLines];
  uint16_t length_[2][kTraceBankLines];
  char* message_queue_[2][kTraceBankLines];
  int active_queue_ = 0;
};

}  // namespace TavroRTC
