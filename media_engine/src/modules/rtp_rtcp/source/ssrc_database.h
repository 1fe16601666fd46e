// The process's one register of the SSRCs its RTP senders hold, shared by
// reference count, so a new sender draws an SSRC no other sender holds.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

namespace TavroRTC {

class CriticalSectionWrapper;

class SSRCDatabase {
 public:
  static SSRCDatabase* GetSSRCDatabase();
  static void ReturnSSRCDatabase();

  uint32_t CreateSSRC();
  int32_t RegisterSSRC(uint32_t ssrc);
  int32_t ReturnSSRC(uint32_t ssrc);

 protected:
  SSRCDatabase();
  virtual ~SSRCDatabase();

 private:
  enum CountOperation { kRelease = 0, kAddRef = 1, kAddRefNoCreate = 2 };
  static SSRCDatabase* StaticInstance(CountOperation operation);
  static uint32_t GenerateRandom();

  std::set<uint32_t> ssrcs_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
};

}  // namespace TavroRTC
