#include "modules/rtp_rtcp/source/ssrc_database.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/shared_random.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

CriticalSectionWrapper* SlotLock() {
  static CriticalSectionWrapper* const lock = CriticalSectionWrapper::CreateCriticalSection();
  return lock;
}

SSRCDatabase* g_instance = nullptr;
int64_t g_count = 0;

}  // namespace

SSRCDatabase* SSRCDatabase::StaticInstance(CountOperation operation) {
  CriticalSectionScoped cs(SlotLock());
  if (operation == kRelease) {
    if (g_count <= 0) return nullptr;
    if (--g_count == 0) {
      SSRCDatabase* doomed = g_instance;
      g_instance = nullptr;
      // Deleted outside the slot lock: the destructor may take locks.
      SlotLock()->Leave();
      delete doomed;
      SlotLock()->Enter();
      return nullptr;
    }
    return g_instance;
  }
  if (operation == kAddRefNoCreate && g_instance == nullptr) return nullptr;
  if (++g_count == 1) g_instance = new SSRCDatabase();
  return g_instance;
}

SSRCDatabase* SSRCDatabase::GetSSRCDatabase() { return StaticInstance(kAddRef); }

void SSRCDatabase::ReturnSSRCDatabase() { StaticInstance(kRelease); }

SSRCDatabase::SSRCDatabase() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", "SSRCDatabase");
}

SSRCDatabase::~SSRCDatabase() {
  ssrcs_.clear();
  lock_.reset();
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", "~SSRCDatabase");
}

uint32_t SSRCDatabase::GenerateRandom() {
  uint32_t ssrc = 0;
  do {
    const uint32_t high = SharedRandom31();
    ssrc = (high << 16) + SharedRandom31();
  } while (ssrc == 0 || ssrc == 0xFFFFFFFFu);
  return ssrc;
}

uint32_t SSRCDatabase::CreateSSRC() {
  CriticalSectionScoped cs(lock_.get());
  uint32_t ssrc = GenerateRandom();
  while (ssrcs_.count(ssrc) != 0) ssrc = GenerateRandom();
  ssrcs_.insert(ssrc);
  return ssrc;
}

int32_t SSRCDatabase::RegisterSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(lock_.get());
  ssrcs_.insert(ssrc);
  return 0;
}

int32_t SSRCDatabase::ReturnSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(lock_.get());
  ssrcs_.erase(ssrc);
  return 0;
}

}  // namespace TavroRTC
