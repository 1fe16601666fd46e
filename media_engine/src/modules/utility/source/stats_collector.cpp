#include "modules/utility/interface/stats_collector.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int kTableSize = 450;
constexpr int kSlots = 40;
constexpr int kMergeSlot = 39;
constexpr uint32_t kLocalUid = 4097;

enum Kind : int32_t { kGauge = 0, kCounter = 1 };

// Per-slot bases (key = base + slot).
enum SlotBase : int32_t {
  kUser = 200,
  kSdkRxBig = 240,
  kSdkRxSmall = 280,
  kRxPacks = 320,
  kLost = 360,
  kDecIn = 400,
  kDecOut = 440,
  kRenderOut = 480,
  kRenderSize = 521,
};

enum Key : int32_t {
  kLastTimeHigh = 100,
  kLastTimeLow = 101,
  kReqCameraSize = 120,
  kReqCameraFps = 122,
  kCameraSize = 124,
  kLocalVideoMuted = 132,
  kDisableLocalVidTx = 133,
  kNoListener = 134,
  kMyUid = 135,
  kRenderOutLocal = 520,
  kRenderSizeLocal = 561,
  kPrPFrames = 562,
  kPrPDuration = 563,
  kCamOutFrames = 2500,
  kEncInFrames = 2501,
  kEncOutMaster = 2502,
  kEncOutSmall = 2503,
  kToSendMaster = 2504,
  kToSendSmall = 2505,
  kSentMaster = 2506,
  kSentSmall = 2507,
  kSdkSentMaster = 2508,
  kSdkSentSmall = 2509,
  kVurTimeout = 3000,
};

struct Entry {
  int32_t key;
  char name[32];
  int32_t kind;
  int32_t value;
};

struct State {
  std::recursive_mutex mutex;  // StatsMutex
  Entry table[kTableSize];
  int used = 0;
  bool built = false;
  std::map<uint32_t, uint32_t> last_seq;
};

State& S() {
  static State state;
  return state;
}

// Plain switch read without the lock; atomic so readers see a whole value.
std::atomic<bool> g_collecting{false};

void AddEntry(State& s, int32_t key, const char* name, int32_t kind) {
  if (s.used >= kTableSize) return;
  Entry& e = s.table[s.used++];
  e.key = key;
  std::snprintf(e.name, sizeof(e.name), "%s", name);
  e.kind = kind;
  e.value = 0;
}

void BuildTable(State& s) {
  if (s.built) return;
  s.built = true;
  struct SlotRow {
    int32_t base;
    const char* name;
    int32_t kind;
  };
  static const SlotRow kSlotRows[] = {
      {kUser, "User", kGauge},           {kSdkRxBig, "SdkRxBigVidPacks", kCounter},
      {kSdkRxSmall, "SdkRxSmallVidPacks", kCounter}, {kRxPacks, "RxVidPacks", kCounter},
      {kLost, "RxLost", kCounter},       {kDecIn, "DecIn", kCounter},
      {kDecOut, "DecOut", kCounter},     {kRenderOut, "RenderOut", kCounter},
      {kRenderSize, "RenderSize", kGauge},
  };
  static const SlotRow kRows[] = {
      {kLastTimeHigh, "LastTimeStampHigh", kGauge}, {kLastTimeLow, "LastTimeStampLow", kGauge},
      {kReqCameraSize, "ReqCameraSize", kGauge},   {kReqCameraFps, "ReqCameraFps", kGauge},
      {kCameraSize, "CameraSize", kGauge},         {kLocalVideoMuted, "LocalVideoMuted", kGauge},
      {kDisableLocalVidTx, "DisableLocalVidTx", kGauge}, {kNoListener, "NoListener", kGauge},
      {kMyUid, "myuid", kGauge},                   {kRenderOutLocal, "RenderOutLocal", kCounter},
      {kRenderSizeLocal, "RenderSizeLocal", kGauge}, {kPrPFrames, "PrPFrames", kCounter},
      {kPrPDuration, "PrPDuration", kCounter},     {kCamOutFrames, "CamOutFrames", kCounter},
      {kEncInFrames, "EncInFrames", kCounter},     {kEncOutMaster, "EncOutFramesMaster", kCounter},
      {kEncOutSmall, "EncOutFramesSmall", kCounter}, {kToSendMaster, "ToSendVPacksMaster", kCounter},
      {kToSendSmall, "ToSendVPacksSmall", kCounter}, {kSentMaster, "SentVPacksMaster", kCounter},
      {kSentSmall, "SentVPacksSmall", kCounter},   {kSdkSentMaster, "SdkSentVPacksMaster", kCounter},
      {kSdkSentSmall, "SdkSentVPacksSmall", kCounter}, {kVurTimeout, "vurtimeout", kCounter},
  };
  for (const SlotRow& row : kRows) AddEntry(s, row.base, row.name, row.kind);
  for (const SlotRow& row : kSlotRows) {
    for (int slot = 0; slot < kSlots; ++slot) {
      char name[32];
      std::snprintf(name, sizeof(name), "%s%d", row.name, slot);
      AddEntry(s, row.base + slot, name, row.kind);
    }
  }
}

Entry* Find(State& s, int32_t key) {
  for (int i = 0; i < s.used; ++i) {
    if (s.table[i].key == key) return &s.table[i];
  }
  return nullptr;
}

int32_t Get(State& s, int32_t key) {
  Entry* e = Find(s, key);
  return e ? e->value : -1;
}

void Set(State& s, int32_t key, int32_t value) {
  if (Entry* e = Find(s, key)) e->value = value;
}

void Add(State& s, int32_t key, int32_t delta) {
  if (Entry* e = Find(s, key)) e->value += delta;
}

void ClearSlotCounters(State& s, int slot) {
  for (int32_t base : {kRxPacks, kLost, kDecIn, kDecOut, kRenderOut}) Set(s, base + slot, 0);
}

int SlotOf(State& s, uint32_t uid) {
  for (int slot = 0; slot < kMergeSlot; ++slot) {
    if (static_cast<uint32_t>(Get(s, kUser + slot)) == uid) return slot;
  }
  return kMergeSlot;
}

void RegisterLocked(State& s, uint32_t uid) {
  if (uid == 0 || uid == kLocalUid) return;
  int free_slot = -1;
  for (int slot = 0; slot < kMergeSlot; ++slot) {
    uint32_t holder = static_cast<uint32_t>(Get(s, kUser + slot));
    if (holder == uid) return;
    if (holder == 0 && free_slot < 0) free_slot = slot;
  }
  if (free_slot < 0) return;
  Set(s, kUser + free_slot, static_cast<int32_t>(uid));
  ClearSlotCounters(s, free_slot);
}

void Appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    size_t old = out->size();
    out->resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(&(*out)[old], static_cast<size_t>(n) + 1, format, args);
    out->resize(old + static_cast<size_t>(n));
  }
  va_end(args);
}

int High(int32_t size) { return static_cast<int>((static_cast<uint32_t>(size) >> 16) & 0xffff); }
int Low(int32_t size) { return static_cast<int>(static_cast<uint32_t>(size) & 0xffff); }

bool On() { return g_collecting.load(std::memory_order_relaxed); }

}  // namespace

void StatsCollector::Start() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  BuildTable(s);
  g_collecting = true;
}

void StatsCollector::Stop() { g_collecting = false; }

void StatsCollector::SetValue(int32_t key, int32_t value) {
  if (!On()) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  Set(s, key, value);
}

void StatsCollector::Increment(int32_t key) {
  if (!On()) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  Add(s, key, 1);
}

void StatsCollector::AddPreprocessedFrame(int32_t duration_ms) {
  if (!On()) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  Add(s, kPrPFrames, 1);
  Add(s, kPrPDuration, duration_ms);
}

void StatsCollector::RegisterRemoteUser(uint32_t uid) {
  if (!On()) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  RegisterLocked(s, uid);
}

void StatsCollector::UnregisterRemoteUser(uint32_t uid) {
  if (!On() || uid == 0) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  for (int slot = 0; slot < kMergeSlot; ++slot) {
    if (static_cast<uint32_t>(Get(s, kUser + slot)) == uid) {
      Set(s, kUser + slot, 0);
      ClearSlotCounters(s, slot);
      return;
    }
  }
}

void StatsCollector::CountDecoderInputFrame(uint32_t uid) {
  if (!On()) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  RegisterLocked(s, uid);
  Add(s, kDecIn + SlotOf(s, uid), 1);
}

void StatsCollector::CountDecoderOutputFrame(uint32_t uid) {
  if (!On()) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  RegisterLocked(s, uid);
  Add(s, kDecOut + SlotOf(s, uid), 1);
}

void StatsCollector::CountSdkReceivedVideoPacket(uint32_t uid, bool small) {
  if (!On()) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  RegisterLocked(s, uid);
  Add(s, (small ? kSdkRxSmall : kSdkRxBig) + SlotOf(s, uid), 1);
}

void StatsCollector::SetRenderOutput(uint32_t uid, int32_t width, int32_t height) {
  if (!On()) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(height) |
                                            (static_cast<uint32_t>(width) << 16));
  if (uid == 0 || uid == kLocalUid) {
    Add(s, kRenderOutLocal, 1);
    Set(s, kRenderSizeLocal, size);
    return;
  }
  RegisterLocked(s, uid);
  const int slot = SlotOf(s, uid);
  Add(s, kRenderOut + slot, 1);
  Set(s, kRenderSize + slot, size);
}

void StatsCollector::CountSdkSentVideoPacket(uint32_t uid, bool small) {
  if (!On()) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  RegisterLocked(s, uid);
  Add(s, small ? kSdkSentSmall : kSdkSentMaster, 1);
  Set(s, kMyUid, static_cast<int32_t>(uid));
}

void StatsCollector::CountReceivedVideoPacket(uint32_t uid, const uint8_t* packet, int32_t length) {
  if (!On() || packet == nullptr || length <= 15) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  RegisterLocked(s, uid);
  const uint32_t seq = static_cast<uint32_t>(packet[2]) * 256 + packet[3];
  uint32_t& last = s.last_seq[uid];
  const uint32_t gap = (last != 0 && last + 1 < seq) ? seq - last - 1 : 0;
  last = seq;
  const int slot = SlotOf(s, uid);
  Add(s, kRxPacks + slot, 1);
  Add(s, kLost + slot, static_cast<int32_t>(gap));
}

void StatsCollector::IncrementVurTimeout() { Increment(kVurTimeout); }

std::string StatsCollector::GetReport() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  BuildTable(s);
  g_collecting = true;

  const int64_t now = Clock::SystemClockInstance()->TimeInMilliseconds();
  const int32_t last_low = Get(s, kLastTimeLow);
  const int64_t last = (static_cast<int64_t>(Get(s, kLastTimeHigh)) << 32) |
                       static_cast<uint32_t>(last_low);
  std::string out;
  Appendf(&out, "Period: %d ms (%lld - %lld)\n", static_cast<int>(now - last_low),
          static_cast<long long>(last), static_cast<long long>(now));
  Appendf(&out, "uid: %u vurTimeout: %d\n", static_cast<uint32_t>(Get(s, kMyUid)),
          Get(s, kVurTimeout));
  for (int slot = 0; slot < kSlots; ++slot) {
    const uint32_t uid = static_cast<uint32_t>(Get(s, kUser + slot));
    if (slot != kMergeSlot && uid == 0) continue;
    out += "\n";
    if (slot == kMergeSlot) {
      out += "++++++++Remote: merge all unknown users";
    } else {
      Appendf(&out, "++++++++Remote: uid=%u", uid);
    }
    out += "\n";
    const int32_t size = Get(s, kRenderSize + slot);
    Appendf(&out,
            "  sdkRxBig=%d sdkRxSmall=%d Rx=%d lost=%d decInFrms=%d decOutFrms=%d "
            "renderInFrms=%d renderOutSize=%dx%d\n",
            Get(s, kSdkRxBig + slot), Get(s, kSdkRxSmall + slot), Get(s, kRxPacks + slot),
            Get(s, kLost + slot), Get(s, kDecIn + slot), Get(s, kDecOut + slot),
            Get(s, kRenderOut + slot), High(size), Low(size));
  }
  const int32_t req = Get(s, kReqCameraSize);
  const int32_t cam = Get(s, kCameraSize);
  const int32_t local = Get(s, kRenderSizeLocal);
  const int32_t prp_frames = Get(s, kPrPFrames);
  const int32_t prp_duration = Get(s, kPrPDuration);
  const double prp = prp_duration != 0
                         ? static_cast<double>(static_cast<float>(prp_frames) * 1000 /
                                               static_cast<float>(prp_duration))
                         : 0.0;
  out += "\n";
  Appendf(&out,
          "++++++++local:\n  setCam=%dx%d@%dfps camOut=%dx%d videoMuted=%d stopVidSent=%d "
          "camOutFrms=%d\n  encInFrms=%d encOutFrmsMaster=%d encOutFrmsSmall=%d "
          "willTxMaster=%d willTxSmall=%d TxMaster=%d TxSmall=%d sdkTxMaster=%d "
          "sdkTxSmall=%d\n  renderInFrms=%d renderOutSize=%dx%d prp=%.1ffps\n",
          High(req), Low(req), Get(s, kReqCameraFps), High(cam), Low(cam),
          Get(s, kLocalVideoMuted), Get(s, kDisableLocalVidTx), Get(s, kCamOutFrames),
          Get(s, kEncInFrames), Get(s, kEncOutMaster), Get(s, kEncOutSmall),
          Get(s, kToSendMaster), Get(s, kToSendSmall), Get(s, kSentMaster), Get(s, kSentSmall),
          Get(s, kSdkSentMaster), Get(s, kSdkSentSmall), Get(s, kRenderOutLocal), High(local),
          Low(local), prp);
  Appendf(&out, "nolistener=%d\n", Get(s, kNoListener));

  for (int i = 0; i < s.used; ++i) {
    if (s.table[i].kind == kCounter) s.table[i].value = 0;
  }
  Set(s, kLastTimeHigh, static_cast<int32_t>(now >> 32));
  Set(s, kLastTimeLow, static_cast<int32_t>(now & 0xffffffff));
  return out;
}

// --- BitstreamRecorder ---

namespace {
std::mutex g_folder_mutex;
std::string& Folder() {
  static std::string folder = ".";
  return folder;
}
std::atomic<long long> g_recorder_serial{0};
}  // namespace

void BitstreamRecorder::SetDumpFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  Folder() = folder.empty() ? "." : folder;
}

std::string BitstreamRecorder::DumpFolder() {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  return Folder();
}

BitstreamRecorder::BitstreamRecorder(const char* prefix) {
  const std::string folder = DumpFolder();
  const long long serial = ++g_recorder_serial;
  const long long ms = static_cast<long long>(TickTime::MillisecondTimestamp());
  char name[1024];
  if (prefix != nullptr) {
    std::snprintf(name, sizeof(name), "%s/%s_%lld_%lld.vp8", folder.c_str(), prefix, serial, ms);
  } else {
    std::snprintf(name, sizeof(name), "%s/dec_%lld_%lld.vp8", folder.c_str(), serial, ms);
  }
  file_name_ = name;
  file_ = std::fopen(name, "wb");
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Decoder: will record stream to %s", name);
}

BitstreamRecorder::~BitstreamRecorder() {
  if (file_ != nullptr) std::fclose(file_);
}

int32_t BitstreamRecorder::Write(const uint8_t* data, int32_t length) {
  if (file_ == nullptr || data == nullptr || length <= 0) return -1;
  if (std::fwrite(data, 1, static_cast<size_t>(length), file_) == static_cast<size_t>(length)) {
    bytes_ += length;
    return 0;
  }
  Trace::Add(kTraceError, kTraceVideo, -1, "Decoder: failed to record video bitstream");
  std::fclose(file_);
  file_ = nullptr;
  return -1;
}

}  // namespace TavroRTC
