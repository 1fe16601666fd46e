// The media engine's one log: a reference-counted process singleton whose
// writer thread "Trace" hands queued lines to a callback and/or a file.
#pragma once

#include <cstdint>
#include <functional>

#include "rtc_sdk/src/base/drop_gate.h"

namespace TavroRTC {

enum TraceLevel : uint32_t {
  kTraceNone = 0x0000,
  kTraceStateInfo = 0x0001,   // "INFO    "
  kTraceWarning = 0x0002,     // "WARN    "
  kTraceError = 0x0004,       // "ERROR   "
  kTraceCritical = 0x0008,    // "FATAL   "
  kTraceApiCall = 0x0010,     // "APICALL "
  kTraceModuleCall = 0x0020,  // "MODCALL "
  kTraceQuality = 0x0040,     // "QUALITY "
  kTraceMemory = 0x0100,      // "MEMORY  "
  kTraceTimer = 0x0200,       // "TIMER   "
  kTraceStream = 0x0400,      // "STREAM  "
  kTraceDebug = 0x0800,       // "DEBUG   "
  kTraceInfo = 0x1000,        // "DBGINFO "
  kTraceTerseInfo = 0x2000,   // eight blanks
  kTraceDefault = 0x003f,
  kTraceAll = 0xffff,
};

enum TraceModule : int {
  kTraceUndefined = 0,
  kTraceVoice = 1,
  kTraceVideo = 2,
  kTraceUtility = 3,
  kTraceRtpRtcp = 4,
  kTraceTransport = 5,
  kTraceSrtp = 6,
  kTraceAudioCoding = 7,
  kTraceAudioMixerServer = 8,
  kTraceAudioMixerClient = 9,
  kTraceFile = 10,
  kTraceAudioProcessing = 11,
  kTraceVideoCoding = 16,
  kTraceVideoMixer = 17,
  kTraceAudioDevice = 18,
  kTraceVideoRenderer = 20,
  kTraceVideoCapture = 21,
  kTraceVideoPreocessing = 22,
  kTraceMediaSdk = 256,
  kTraceChatEngine = 257,
};

// Receives every written line; length is the text length plus one.
class TraceCallback {
 public:
  virtual void Print(TraceLevel level, const char* message, int length) = 0;

 protected:
  virtual ~TraceCallback() = default;
};

class Trace {
 public:
  static constexpr int kMaxFileNameSize = 1024;
  static constexpr int kMessageBufferSize = 256;

  static void CreateTrace();
  static void ReleaseTrace();

  // The process-wide level filter (initially kTraceDefault).
  static void set_level_filter(uint32_t filter);
  static uint32_t level_filter();
  static bool ShouldAdd(TraceLevel level) { return (level & level_filter()) != 0; }

  // An instance id of a module id (a uid or an engine id, any 32-bit value)
  // in the high half and a sub-id in the low half: the 32-bit word wraps, so
  // a uid of 65536 or more gives an id, not an overflow.
  static constexpr int32_t InstanceId(uint32_t high, uint32_t low) {
    return static_cast<int32_t>((high << 16) + low);
  }

  static void Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...)
      __attribute__((format(printf, 4, 5)));
  static void AddString(TraceLevel level, TraceModule module, int32_t id, const char* message);

  static int32_t SetTraceFile(const char* file_name, uint32_t file_count, uint32_t max_size);
  // Copies the current file name into a caller buffer of kMaxFileNameSize bytes.
  static int32_t TraceFile(char file_name[kMaxFileNameSize]);
  static int32_t SetTraceFileMaxSize(uint32_t bytes);
  static int32_t SetTraceCallback(TraceCallback* callback);
  static void Flush();
};

// A trace line that outside input can repeat (per packet, per 10 ms pull):
// each event is counted; the first is written, then at most one a second,
// carrying the events left unwritten since the line before ("N more <what>
// since the last line"), as the RTC log's drop lines.
class TraceDropLog {
 public:
  typedef std::function<int64_t()> NowMs;  // monotonic ms
  // Without a clock, the tick clock's milliseconds.
  explicit TraceDropLog(NowMs now = nullptr, const char* what = "dropped");
  void Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...)
      __attribute__((format(printf, 5, 6)));
  uint64_t total() const { return gate_.total(); }

 private:
  NowMs now_;
  const char* what_;
  tavro::commons::drop_gate gate_;
};

}  // namespace TavroRTC

// A trace line of one call site that outside input can repeat: at most one
// a second from that site, whoever's packets cause it, carrying the count
// left unwritten (`what` names them).
#define TAVRO_TRACE_DROPS(what, level, module, id, ...)                    \
  do {                                                                     \
    static ::TavroRTC::TraceDropLog tavro_trace_drops_(nullptr, what);     \
    tavro_trace_drops_.Add(level, module, id, __VA_ARGS__);                \
  } while (0)
